#include "host/RuntimeFolder.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace kelthar {

namespace {

// An absolute path from the environment, or nothing.
const char* absoluteVariable(const char* name) {
    const char* value = std::getenv(name);
    return value && value[0] == '/' ? value : nullptr;
}

// The login manager's runtime folder for this user, when it exists: a real folder, the user's own, that no one
// else can enter. Only root can create in /run/user, so no one can have made it in the user's place.
std::optional<std::string> loginRuntimeFolder() {
    const std::string folder = "/run/user/" + std::to_string(::geteuid());
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() ||
        (info.st_mode & 077) != 0)
        return std::nullopt;
    return folder;
}

// The user's home: $HOME, else the password database's; empty when there is none.
std::string homeFolder() {
    if (const char* home = absoluteVariable("HOME")) return home;
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir ||
        found->pw_dir[0] != '/')
        return {};
    return found->pw_dir;
}

}  // namespace

std::string runtimeFolderPath() {
    // The service manager may list several folders, separated by colons: ours is the first.
    if (const char* service = absoluteVariable("RUNTIME_DIRECTORY")) {
        const std::string folders = service;
        return folders.substr(0, folders.find(':'));
    }
    if (const char* runtime = absoluteVariable("XDG_RUNTIME_DIR")) return std::string(runtime) + "/kelthar";
    if (const auto login = loginRuntimeFolder()) return *login + "/kelthar";
    const std::string home = homeFolder();
    struct stat info {};
    if (!home.empty() && ::stat(home.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        return (home.back() == '/' ? home : home + "/") + ".kelthar";
    // A system user with neither a login session nor a home (useradd -M): the shared folder, as before. It is
    // refused there if another user made it first, so this user then sets XDG_RUNTIME_DIR.
    return "/tmp/kelthar-" + std::to_string(::geteuid());
}

std::string lockFolderPath() {
    return ::geteuid() == 0 ? std::string(kServiceFolder) : runtimeFolderPath();
}

std::optional<std::string> runtimeFolderProblem(const std::string& folder, bool& missing) {
    missing = false;
    if (folder.empty()) {
        missing = true;
        return std::string("o usuário não tem pasta de execução (XDG_RUNTIME_DIR) nem pasta pessoal (HOME)");
    }
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) {
        missing = errno == ENOENT;
        return folder + ": " + std::strerror(errno);
    }
    if (S_ISLNK(info.st_mode)) return folder + " é um link simbólico";
    if (!S_ISDIR(info.st_mode)) return folder + " não é uma pasta";
    if (info.st_uid != ::geteuid()) return folder + " pertence a outro usuário";
    if ((info.st_mode & 077) != 0) return folder + " pode ser acessada por outros usuários";
    return std::nullopt;
}

std::string prepareRuntimeFolder(const std::string& folder) {
    if (folder.empty()) {
        bool missing = false;
        throw std::runtime_error(*runtimeFolderProblem(folder, missing));
    }
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        throw std::runtime_error("não foi possível criar " + folder + ": " + std::strerror(errno));
    bool missing = false;
    if (const auto problem = runtimeFolderProblem(folder, missing)) throw std::runtime_error(*problem);
    return folder;
}

}  // namespace kelthar
