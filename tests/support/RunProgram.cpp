#include "tests/support/RunProgram.h"

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

namespace kelthar::testing {

namespace {

std::string uniqueTempFile(const std::string& name) {
    std::string path = (std::filesystem::temp_directory_path() / ("kelthar-" + name + "-XXXXXX")).string();
    const int fd = mkstemp(path.data());
    if (fd >= 0) close(fd);
    return path;
}

}  // namespace

std::string writeScript(const std::string& name, const std::string& text) {
    const std::string path = uniqueTempFile(name);
    std::ofstream(path) << text;
    return path;
}

Result runProgram(const std::string& args, int timeoutSeconds) {
    const std::string errPath = uniqueTempFile("stderr");
    const std::string cmd = "QT_QPA_PLATFORM=offscreen timeout " + std::to_string(timeoutSeconds) +
                            " " KELTHAR_EXE " " + args + " 2>" + errPath;
    Result r;
    std::FILE* pipe = popen(cmd.c_str(), "r");
    std::string all;
    std::array<char, 65536> buf;
    while (std::size_t n = std::fread(buf.data(), 1, buf.size(), pipe)) all.append(buf.data(), n);
    const int status = pclose(pipe);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    const std::regex stamp(R"(^(view )?<\d\d:\d\d:\d\d> - )");
    std::size_t pos = 0;
    while (pos < all.size()) {
        const std::size_t eol = all.find('\n', pos);
        r.out.push_back(std::regex_replace(all.substr(pos, eol - pos), stamp, "$1<T> - "));
        pos = eol == std::string::npos ? all.size() : eol + 1;
    }
    std::ifstream err(errPath);
    r.err.assign(std::istreambuf_iterator<char>(err), {});
    std::filesystem::remove(errPath);
    return r;
}

}  // namespace kelthar::testing
