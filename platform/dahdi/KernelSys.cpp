/*
 * Hands the line's system calls straight to libc, so results and errno, EINTR included, reach the
 * caller unchanged. Two methods do more: one gathers a text file into the caller's buffer over
 * several reads, the other turns a pthread error into the -1 and errno form the rest use. Nothing
 * is kept between calls.
 */
#include "platform/dahdi/KernelSys.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

namespace kelthar::dahdi {

int KernelSys::open(const char* path, int flags) {
    // The leading :: picks libc's function; the bare name would find this method again. No mode is
    // passed, so flags must not ask for a file to be created.
    return ::open(path, flags);
}

int KernelSys::close(int fd) {
    return ::close(fd);
}

int KernelSys::ioctl(int fd, unsigned long request, void* arg) {
    return ::ioctl(fd, request, arg);
}

ssize_t KernelSys::read(int fd, void* buffer, std::size_t size) {
    return ::read(fd, buffer, size);
}

ssize_t KernelSys::write(int fd, const void* buffer, std::size_t size) {
    return ::write(fd, buffer, size);
}

int KernelSys::poll(pollfd* fds, nfds_t nfds, int timeoutMs) {
    return ::poll(fds, nfds, timeoutMs);
}

int KernelSys::eventfd(unsigned int initval, int flags) {
    return ::eventfd(initval, flags);
}

// Reads until the end or a full buffer: a /proc file may hand out its text in several pieces.
ssize_t KernelSys::readText(const char* path, char* buffer, std::size_t size) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    std::size_t total = 0;
    while (total < size) {
        const ssize_t n = ::read(fd, buffer + total, size - total);
        // A signal arrived before any data did: the same read is tried again with the total
        // unchanged.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // close may overwrite errno, so the read's own error is kept across it.
            const int readErrno = errno;
            ::close(fd);
            errno = readErrno;
            return -1;
        }
        if (n == 0) break;
        total += static_cast<std::size_t>(n);
    }
    ::close(fd);
    // A text longer than the buffer is cut at size without an error, and no ending zero is added.
    return static_cast<ssize_t>(total);
}

// pthread_setschedparam answers its error instead of setting errno.
int KernelSys::setRealtimePriority(int priority) {
    sched_param param{};
    param.sched_priority = priority;
    const int error = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
    if (error == 0) return 0;
    errno = error;
    return -1;
}

}  // namespace kelthar::dahdi
