/*
 * Keeps two programs off the same span by holding an flock on one file per span for as long as the
 * object lives. The constructor readies the folder, then calls take for each span; take opens the
 * file, locks it without waiting and writes the pid, which a refused program reads back for its
 * message. The open descriptors in fds_ are the locks themselves, and -1 marks a slot that holds
 * none.
 */
#include "host/SpanLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/RuntimeFolder.h"

namespace kelthar {

namespace {

// The pid the holder wrote, or nothing readable.
std::string holderOf(int fd) {
    char text[32] = {};
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    std::string pid(text, n > 0 ? static_cast<std::size_t>(n) : 0);
    while (!pid.empty() && (pid.back() == '\n' || pid.back() == ' ')) pid.pop_back();
    return pid.find_first_not_of("0123456789") == std::string::npos ? pid : std::string();
}

}  // namespace

std::string SpanLock::pathOf(const std::string& folder, int span) {
    return folder + "/span-" + std::to_string(span) + ".lock";
}

SpanLock::SpanLock(int first, int second) : SpanLock(first, second, lockFolderPath()) {}

SpanLock::SpanLock(int first, int second, const std::string& folder) {
    try {
        prepareRuntimeFolder(folder);
    } catch (const std::runtime_error& failure) {
        throw SpanLockError("não foi possível usar a pasta das travas das spans: " + std::string(failure.what()));
    }
    take(folder, first, fds_[0]);
    // flock belongs to the open file, not to the process: opening the same span's file a second
    // time would be refused as if another program held it, so one lock stands for both.
    if (second == first) return;
    // A constructor that throws never gets its destructor run, so the first lock must be closed
    // here by hand.
    try {
        take(folder, second, fds_[1]);
    } catch (...) {
        ::close(fds_[0]);
        throw;
    }
}

void SpanLock::take(const std::string& folder, int span, int& fd) {
    const std::string path = pathOf(folder, span);
    const std::string name = "a span " + std::to_string(span);
    // O_NOFOLLOW: a link in the folder (the folder is the user's own; this is a second guard) is refused.
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK, 0600);
    if (fd < 0)
        throw SpanLockError("não foi possível criar a trava d" + name + " em " + path + ": " +
                            std::strerror(errno));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Kept before pread and close, either of which may change errno.
        const int error = errno;
        const std::string holder = holderOf(fd);
        ::close(fd);
        fd = -1;
        if (error == EWOULDBLOCK)
            throw SpanLockError(name + " já está em uso por outro kelthar" +
                                (holder.empty() ? std::string() : " (pid " + holder + ")") + "; trava: " + path);
        throw SpanLockError("não foi possível travar " + name + " (" + path + "): " + std::strerror(error));
    }
    const std::string pid = std::to_string(::getpid()) + "\n";
    // Emptied first: "99\n" written over "12345\n" would leave "99\n45\n", which holderOf rejects
    // for the newline among the digits.
    if (::ftruncate(fd, 0) == 0) (void)!::pwrite(fd, pid.data(), pid.size(), 0);  // the pid is only a courtesy
}

SpanLock::~SpanLock() {
    for (const int fd : fds_)
        if (fd >= 0) ::close(fd);  // closing lets the lock go; the file stays for the next holder
}

}  // namespace kelthar
