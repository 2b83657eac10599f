#include "platform/InputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace kelthar::platform {

namespace {

// What a file that is not a regular one is, in the words of the message.
struct FileKind {
    mode_t type;
    std::string_view name;
};

constexpr std::array<FileKind, 5> kOtherKinds{{
    {S_IFDIR, "uma pasta"},
    {S_IFIFO, "um FIFO (pipe)"},
    {S_IFCHR, "um dispositivo"},
    {S_IFBLK, "um dispositivo"},
    {S_IFSOCK, "um socket"},
}};

std::string_view kindOf(mode_t mode) {
    for (const FileKind& kind : kOtherKinds)
        if ((mode & S_IFMT) == kind.type) return kind.name;
    return "de um tipo especial";
}

// Closes the descriptor on every way out.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

std::string sizeText(std::size_t bytes) {
    if (bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    return std::to_string(bytes) + " bytes";
}

std::string readInputFile(const std::string& path, std::size_t limit, std::string_view what) {
    const std::string kind(what);
    const auto notRegular = [&](mode_t mode) {
        return InputFileError(path + ": " + kind + " precisa ser um arquivo comum, e este é " +
                              std::string(kindOf(mode)));
    };
    const auto tooBig = [&] {
        return InputFileError(path + ": " + kind + " passa do limite de " + sizeText(limit));
    };
    // A device is not even opened (opening one can act on it); the check is made again on the descriptor,
    // since the name may be given to another file in between.
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) throw notRegular(info.st_mode);
    // Non-blocking, so that opening a FIFO with no writer returns at once instead of waiting for one.
    const Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0)
        throw InputFileError(path + ": não foi possível abrir " + kind + ": " + std::strerror(errno));
    if (!S_ISREG(info.st_mode)) throw notRegular(info.st_mode);
    if (static_cast<std::uintmax_t>(info.st_size) > limit) throw tooBig();

    // One byte more than the size given: a file that grew since shows itself, and is read on up to the limit.
    std::string content(static_cast<std::size_t>(info.st_size) + 1, '\0');
    std::size_t used = 0;
    while (true) {
        if (used == content.size()) {
            if (used > limit) throw tooBig();
            content.resize(std::min(limit + 1, used * 2));
        }
        const ssize_t n = ::read(fd.get(), content.data() + used, content.size() - used);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw InputFileError(path + ": erro ao ler " + kind);
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    content.resize(used);
    return content;
}

}  // namespace kelthar::platform
