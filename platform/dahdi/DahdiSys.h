#pragma once
// The system calls the real line makes, as one table: the line never calls libc directly, so the same code
// runs against the kernel (KernelSys, in production) and against an in-process fake of DAHDI (FakeDahdi, for
// the dahdi-sim component and the tests). Each call keeps libc's conventions: -1 with errno set on failure.
//
// Calls come from the thread that starts and stops the line (open, close, the channels' set-up, the wake
// descriptor), from the I/O thread while it runs (everything), and from a thread whose operation waits for
// the I/O thread (a write to the wake descriptor). An implementation must be safe to call from several
// threads at once. The I/O loop's wake
// descriptor comes from this table too (`eventfd`), so that the fake's `poll` can wait on it alongside the
// channel descriptors; `read` and `write` of 8 bytes work on it as on a kernel eventfd.
#include <poll.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>

namespace kelthar::dahdi {

class DahdiSys {
public:
    virtual ~DahdiSys() = default;

    virtual int open(const char* path, int flags) = 0;
    virtual int close(int fd) = 0;
    virtual int ioctl(int fd, unsigned long request, void* arg) = 0;
    virtual ssize_t read(int fd, void* buffer, std::size_t size) = 0;
    virtual ssize_t write(int fd, const void* buffer, std::size_t size) = 0;
    virtual int poll(pollfd* fds, nfds_t nfds, int timeoutMs) = 0;
    virtual int eventfd(unsigned int initval, int flags) = 0;

    // Up to `size` bytes from the start of a small text file such as /proc/dahdi/N (where DAHDI reports a
    // span's "Timing slips"): the number of bytes read, or -1 with errno.
    virtual ssize_t readText(const char* path, char* buffer, std::size_t size) = 0;

    // Puts the calling thread under SCHED_FIFO at `priority` (1-99): 0, or -1 with errno (EPERM for a process
    // with neither the privilege nor an RLIMIT_RTPRIO that allows it). A table that cannot refuses: ENOSYS.
    virtual int setRealtimePriority(int /*priority*/) {
        errno = ENOSYS;
        return -1;
    }
};

}  // namespace kelthar::dahdi
