#include "host/RuntimeFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace kelthar {

std::string runtimeFolderPath() {
    // The service manager may list several folders, separated by colons: ours is the first.
    if (const char* service = std::getenv("RUNTIME_DIRECTORY"); service && service[0] == '/') {
        const std::string folders = service;
        return folders.substr(0, folders.find(':'));
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/') return std::string(runtime) + "/kelthar";
    return "/tmp/kelthar-" + std::to_string(::getuid());
}

std::string lockFolderPath() {
    return ::geteuid() == 0 ? std::string(kServiceFolder) : runtimeFolderPath();
}

std::optional<std::string> runtimeFolderProblem(const std::string& folder, bool& missing) {
    missing = false;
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
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        throw std::runtime_error("não foi possível criar " + folder + ": " + std::strerror(errno));
    bool missing = false;
    if (const auto problem = runtimeFolderProblem(folder, missing)) throw std::runtime_error(*problem);
    return folder;
}

}  // namespace kelthar
