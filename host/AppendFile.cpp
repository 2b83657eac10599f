/*
 * Opens files for appending and checks, through the open descriptor, who else can reach them and
 * whether their last line is whole. A caller opens first, hands the descriptor to keepToOwner, and
 * goes on only if refused is empty. Closing the descriptor is left to the caller, after a refusal
 * too.
 */
#include "host/AppendFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kelthar {

namespace {

std::string octal(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode));
    return text;
}

}  // namespace

int openForAppend(const std::string& path) {
    constexpr int kFlags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW;
    // O_EXCL tells a file made here from one already there: only the former gets its mode set, and
    // EEXIST leads to a second open without O_CREAT.
    const int fd = ::open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0640);
    if (fd >= 0) {
        ::fchmod(fd, 0640);
        return fd;
    }
    if (errno != EEXIST) return -1;
    return ::open(path.c_str(), kFlags);
}

Privacy keepToOwner(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return {std::strerror(errno), {}};
    if (!S_ISREG(info.st_mode)) return {};
    if (info.st_uid != ::geteuid() && info.st_uid != 0)
        return {"pertence a outro usuário (uid " + std::to_string(info.st_uid) + ")", {}};
    constexpr mode_t kOthers = S_IWGRP | S_IRWXO;  // what 0640 does not give
    const mode_t mode = info.st_mode & 07777;
    if ((mode & kOthers) == 0) return {};
    // Only the excess bits go: 0666 loses 0026 and becomes 0640, while 0600 has already returned.
    const mode_t kept = mode & ~kOthers;
    if (::fchmod(fd, kept) != 0)
        return {"está aberto a outros usuários (modo " + octal(mode) +
                    ") e não foi possível fechá-lo: " + std::strerror(errno),
                {}};
    return {{}, "estava aberto a outros usuários (modo " + octal(mode) + "); agora é " + octal(kept)};
}

bool endsInsideALine(int fd, const std::string& path) {
    struct stat open {};
    if (::fstat(fd, &open) != 0 || !S_ISREG(open.st_mode) || open.st_size == 0) return false;
    const int reader = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK);
    if (reader < 0) return false;
    struct stat named {};
    char last = '\n';
    // Device and inode must match, or the byte would come from another file put at the path since.
    const bool inside = ::fstat(reader, &named) == 0 && named.st_dev == open.st_dev &&
                        named.st_ino == open.st_ino && ::pread(reader, &last, 1, open.st_size - 1) == 1 &&
                        last != '\n';
    ::close(reader);
    return inside;
}

}  // namespace kelthar
