/*
 * Looks at one path with stat and then a trial open. The first obstacle met becomes a Portuguese
 * log line, and the descriptor is closed at once, since only being able to open the file matters.
 * checkAnnouncement logs that line as a failure; a good file leaves none.
 */
#include "host/AnnouncementCheck.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "passthrough/InboundRelay.h"

namespace kelthar {

namespace {

constexpr const char* kConsequence = " — as chamadas serão atendidas sem mensagem";

std::string line(std::string_view what, const std::string& path, std::string_view detail = {}) {
    std::string text = std::string(passthrough::kAnnouncementFile) + " " + std::string(what) + ": " + path;
    if (!detail.empty()) text.append(" (").append(detail).append(")");
    return text.append(kConsequence);
}

}  // namespace

std::optional<std::string> announcementProblem(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return errno == ENOENT ? line("não encontrado", path)
                               : line("inacessível", path, std::strerror(errno));
    // stat follows links, so a link to a regular file passes.
    if (!S_ISREG(info.st_mode)) return line("não é um arquivo comum", path);
    // A regular file, so opening it cannot wait; O_NONBLOCK all the same in case it is swapped meanwhile.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return line("não pode ser lido", path, std::strerror(errno));
    ::close(fd);
    return std::nullopt;
}

void checkAnnouncement(passthrough::Context& ctx) {
    // Folder and file name are joined with nothing between them, so the separator has to come with
    // programFolder.
    if (const auto problem =
            announcementProblem(ctx.programFolder + std::string(passthrough::kAnnouncementFile)))
        passthrough::GravaLog(ctx, 0, *problem, telephony::LineOrigin::Failure);
}

}  // namespace kelthar
