/*
 * Ties each running program to one socket file, PID.sock, so that the program that listens and the
 * one that asks work out the same path from a process id, and sockets left by ended processes can
 * be recognised and removed.
 */
#include "app/StatusFolder.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "host/RuntimeFolder.h"

namespace kelthar {

namespace {

constexpr const char* kSocketSuffix = ".sock";

}  // namespace

std::vector<std::string> statusFolders() {
    std::vector<std::string> folders{runtimeFolderPath()};
    if (folders.front() != kServiceFolder) folders.emplace_back(kServiceFolder);
    return folders;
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
        // Nine digits at most: 999999999 still fits a 32-bit pid_t, so neither strtol nor the cast
        // can overflow.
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
    // Signal 0 delivers nothing and just probes. EPERM means the process exists but belongs to
    // another user, so ESRCH alone counts as ended.
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

void removeEndedSockets(const std::string& folder) {
    for (const pid_t pid : statusSocketPids(folder))
        if (processEnded(pid)) ::unlink(statusSocketPath(folder, pid).c_str());
}

}  // namespace kelthar
