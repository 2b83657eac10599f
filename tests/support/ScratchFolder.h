#pragma once
// Where the tests put the files they make: a folder of their own in the temporary folder ($TMPDIR, else /tmp),
// removed with all it holds when the object goes, so that a run leaves nothing behind, whether its checks
// passed or failed.
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

namespace kelthar::testing {

class ScratchFolder {
public:
    // A new folder, kelthar-NAME-XXXXXX, readable by its owner only.
    explicit ScratchFolder(std::string_view name = "test") {
        std::string pattern =
            (std::filesystem::temp_directory_path() / ("kelthar-" + std::string(name) + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::filesystem::filesystem_error("mkdtemp", pattern, std::error_code(errno, std::generic_category()));
        path_ = pattern;
    }
    ~ScratchFolder() {
        // A child forked from the test that ends through exit() leaves the folder to its parent.
        if (::getpid() != owner_) return;
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string string() const { return path_.string(); }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

    // The file `name` in the folder, holding `text` (replaced if it was there).
    std::filesystem::path write(std::string_view name, std::string_view text = {}) const {
        const std::filesystem::path file = path_ / name;
        std::ofstream(file, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
        return file;
    }

private:
    std::filesystem::path path_;
    pid_t owner_ = ::getpid();
};

// The test process's own scratch folder, made at the first call and removed when the process ends: for helpers
// that hand out paths rather than objects. A failed assertion ends a test, not the process, so the folder goes
// all the same; CTest runs each test in a process of its own.
inline const ScratchFolder& processScratch() {
    static const ScratchFolder folder("tests");
    return folder;
}

}  // namespace kelthar::testing
