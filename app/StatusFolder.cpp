#include "app/StatusFolder.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace kelthar {

namespace {

constexpr const char* kSocketSuffix = ".sock";

}  // namespace

std::string statusFolderPath() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/') return std::string(runtime) + "/kelthar";
    return "/tmp/kelthar-" + std::to_string(::getuid());
}

std::optional<std::string> statusFolderProblem(const std::string& folder, bool& missing) {
    missing = false;
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) {
        missing = errno == ENOENT;
        return folder + ": " + std::strerror(errno);
    }
    if (S_ISLNK(info.st_mode)) return folder + " é um link simbólico";
    if (!S_ISDIR(info.st_mode)) return folder + " não é uma pasta";
    if (info.st_uid != ::getuid()) return folder + " pertence a outro usuário";
    if ((info.st_mode & 077) != 0) return folder + " pode ser acessada por outros usuários";
    return std::nullopt;
}

std::string prepareStatusFolder() {
    const std::string folder = statusFolderPath();
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        throw std::runtime_error("não foi possível criar " + folder + ": " + std::strerror(errno));
    bool missing = false;
    if (const auto problem = statusFolderProblem(folder, missing)) throw std::runtime_error(*problem);
    return folder;
}

std::string statusSocketPath(const std::string& folder, pid_t pid) {
    return folder + "/" + std::to_string(pid) + kSocketSuffix;
}

std::vector<pid_t> statusSocketPids(const std::string& folder) {
    std::vector<pid_t> pids;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return pids;
    const std::size_t suffix = std::strlen(kSocketSuffix);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() <= suffix || name.compare(name.size() - suffix, suffix, kSocketSuffix) != 0) continue;
        const std::string digits = name.substr(0, name.size() - suffix);
        if (digits.size() > 9 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        const long pid = std::strtol(digits.c_str(), nullptr, 10);
        if (pid > 0) pids.push_back(static_cast<pid_t>(pid));
    }
    ::closedir(dir);
    std::sort(pids.begin(), pids.end());
    return pids;
}

bool processEnded(pid_t pid) {
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

void removeEndedSockets(const std::string& folder) {
    for (const pid_t pid : statusSocketPids(folder))
        if (processEnded(pid)) ::unlink(statusSocketPath(folder, pid).c_str());
}

}  // namespace kelthar
