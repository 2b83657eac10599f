/*
 * Names the folder the announcement is read from: the one stored in a function-local string if
 * set, otherwise the directory /proc/self/exe points into.
 */
#include "host/ProgramFolder.h"

#include <filesystem>
#include <system_error>

namespace kelthar {

namespace {
std::string& announcementFolder() {
    static std::string folder;
    return folder;
}
}  // namespace

void setAnnouncementFolder(std::string folder) {
    if (!folder.empty() && folder.back() != '/') folder += '/';
    announcementFolder() = std::move(folder);
}

std::string programFolder() {
    if (!announcementFolder().empty()) return announcementFolder();
    std::error_code error;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return {};
    std::string folder = exe.parent_path().string();
    // An executable directly under the root has "/" as its parent, which must not become "//".
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

}  // namespace kelthar
