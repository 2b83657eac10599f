#include "host/SpanLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kelthar {

namespace {

std::string pairName(int first, int second) {
    return std::to_string(first) + " e " + std::to_string(second);
}

// The pid the holder wrote, or nothing readable.
std::string holderOf(int fd) {
    char text[32] = {};
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    std::string pid(text, n > 0 ? static_cast<std::size_t>(n) : 0);
    while (!pid.empty() && (pid.back() == '\n' || pid.back() == ' ')) pid.pop_back();
    return pid.find_first_not_of("0123456789") == std::string::npos ? pid : std::string();
}

}  // namespace

SpanLock::SpanLock(int first, int second, const std::string& folder)
    : path_(folder + "/kelthar-spans-" + std::to_string(first) + "-" + std::to_string(second) + ".lock") {
    // Readable by all, so that another user's program can still lock it and name its holder. O_NOFOLLOW: a
    // link planted in the shared folder cannot make the program write elsewhere.
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0644);
    if (fd_ < 0 && errno == EACCES) fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
    if (fd_ < 0)
        throw SpanLockError("não foi possível criar a trava das spans " + pairName(first, second) + " em " +
                            path_ + ": " + std::strerror(errno));
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        const std::string holder = holderOf(fd_);
        ::close(fd_);
        if (error == EWOULDBLOCK)
            throw SpanLockError("as spans " + pairName(first, second) + " já estão em uso por outro kelthar" +
                                (holder.empty() ? std::string() : " (pid " + holder + ")") + "; trava: " + path_);
        throw SpanLockError("não foi possível travar as spans " + pairName(first, second) + " (" + path_ +
                            "): " + std::strerror(error));
    }
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd_, 0) == 0) (void)!::pwrite(fd_, pid.data(), pid.size(), 0);  // the pid is only a courtesy
}

SpanLock::~SpanLock() {
    if (fd_ >= 0) ::close(fd_);  // closing lets the lock go; the file stays for the next holder
}

}  // namespace kelthar
