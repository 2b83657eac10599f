#include "host/AppendFile.h"

#include <fcntl.h>
#include <sys/stat.h>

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

}  // namespace kelthar
