#include "host/AppendFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kelthar {

int openForAppend(const std::string& path) {
    constexpr int kFlags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW;
    const int fd = ::open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0640);
    if (fd >= 0) {
        ::fchmod(fd, 0640);
        return fd;
    }
    if (errno != EEXIST) return -1;
    return ::open(path.c_str(), kFlags);
}

bool endsInsideALine(int fd, const std::string& path) {
    struct stat open {};
    if (::fstat(fd, &open) != 0 || !S_ISREG(open.st_mode) || open.st_size == 0) return false;
    const int reader = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK);
    if (reader < 0) return false;
    struct stat named {};
    char last = '\n';
    const bool inside = ::fstat(reader, &named) == 0 && named.st_dev == open.st_dev &&
                        named.st_ino == open.st_ino && ::pread(reader, &last, 1, open.st_size - 1) == 1 &&
                        last != '\n';
    ::close(reader);
    return inside;
}

}  // namespace kelthar
