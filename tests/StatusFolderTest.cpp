// Where --status looks for running programs: the user's own runtime folder first, then the service's fixed
// folder under /run, so that a root login (which sets XDG_RUNTIME_DIR) still reaches the service; and where a
// program under the service manager listens. Each case sets the environment as that login or unit would.
// Without XDG_RUNTIME_DIR the folder is the user's home, never a fixed name in /tmp, which any user could take
// first; only a user with no home at all falls back to that name.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/StatusFolder.h"
#include "host/RuntimeFolder.h"
#include "tests/support/ScratchFolder.h"

namespace kelthar::testing {
namespace {

// Sets or unsets one variable for the test's lifetime.
class EnvironmentVariable {
public:
    EnvironmentVariable(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* before = std::getenv(name)) before_ = before;
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }
    ~EnvironmentVariable() {
        if (before_) ::setenv(name_, before_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> before_;
};

struct FolderCase {
    const char* name;
    std::optional<std::string> runtimeDirectory;  // RUNTIME_DIRECTORY, as the unit's RuntimeDirectory= sets it
    std::optional<std::string> xdgRuntimeDir;     // XDG_RUNTIME_DIR, as a login sets it
    std::optional<std::string> home;              // HOME
    std::string listensIn;                        // the program's own folder
    std::vector<std::string> asked;               // what --status asks, in order
};

void PrintTo(const FolderCase& c, std::ostream* out) {
    *out << c.name;
}

// A user's home, which exists (in the test's scratch folder).
const std::string kHome = [] {
    const std::filesystem::path home = processScratch() / "operador";
    std::filesystem::create_directories(home);
    return home.string();
}();
// Where a user without XDG_RUNTIME_DIR keeps its folder when the login manager made none for it: its home.
const std::string kHomeFolder = kHome + "/.kelthar";
// And where, with no home either (a system user made without one), as before: the shared folder.
const std::string kSharedFolder = "/tmp/kelthar-" + std::to_string(::geteuid());

bool loginManagersFolder() {
    return std::filesystem::exists("/run/user/" + std::to_string(::geteuid()));
}

class StatusLookup : public ::testing::TestWithParam<FolderCase> {};

TEST_P(StatusLookup, AsksTheUsersFolderThenTheServices) {
    const FolderCase& c = GetParam();
    if ((c.listensIn == kHomeFolder || c.listensIn == kSharedFolder) && loginManagersFolder())
        GTEST_SKIP() << "the login manager made this user's folder: it is used instead of the home";
    EnvironmentVariable unit("RUNTIME_DIRECTORY", c.runtimeDirectory);
    EnvironmentVariable login("XDG_RUNTIME_DIR", c.xdgRuntimeDir);
    EnvironmentVariable home("HOME", c.home.value_or(kHome));
    EXPECT_EQ(runtimeFolderPath(), c.listensIn);
    EXPECT_EQ(statusFolders(), c.asked);
}

INSTANTIATE_TEST_SUITE_P(
    Environments, StatusLookup,
    ::testing::Values(
        FolderCase{"RootLogin", std::nullopt, "/run/user/0", std::nullopt, "/run/user/0/kelthar",
                   {"/run/user/0/kelthar", "/run/kelthar"}},
        FolderCase{"NoLoginFolder", std::nullopt, std::nullopt, std::nullopt, kHomeFolder,
                   {kHomeFolder, "/run/kelthar"}},
        FolderCase{"EmptyLoginFolderIsNone", std::nullopt, "", std::nullopt, kHomeFolder,
                   {kHomeFolder, "/run/kelthar"}},
        FolderCase{"RelativeLoginFolderIgnored", std::nullopt, "run", std::nullopt, kHomeFolder,
                   {kHomeFolder, "/run/kelthar"}},
        FolderCase{"HomeWithATrailingSlash", std::nullopt, std::nullopt, kHome + "/", kHomeFolder,
                   {kHomeFolder, "/run/kelthar"}},
        FolderCase{"NoHomeIsTheSharedFolder", std::nullopt, std::nullopt, "/nonexistent", kSharedFolder,
                   {kSharedFolder, "/run/kelthar"}},
        FolderCase{"TheService", "/run/kelthar", "/run/user/0", std::nullopt, "/run/kelthar", {"/run/kelthar"}},
        FolderCase{"TheServiceWithSeveralFolders", "/run/kelthar:/run/other", std::nullopt, std::nullopt,
                   "/run/kelthar", {"/run/kelthar"}},
        FolderCase{"RelativeServiceFolderIgnored", "kelthar", "/run/user/0", std::nullopt, "/run/user/0/kelthar",
                   {"/run/user/0/kelthar", "/run/kelthar"}}),
    [](const ::testing::TestParamInfo<FolderCase>& info) { return std::string(info.param.name); });

// The service's socket is where a root login's --status looks, and its span locks where a program started by
// hand as root looks for them.
TEST(StatusLookup, TheServicesSocketIsAmongTheFoldersAnyLoginAsks) {
    std::string serviceSocket;
    {
        EnvironmentVariable unit("RUNTIME_DIRECTORY", "/run/kelthar");
        EnvironmentVariable login("XDG_RUNTIME_DIR", std::nullopt);
        serviceSocket = statusSocketPath(runtimeFolderPath(), 4321);
    }
    EXPECT_EQ(serviceSocket, "/run/kelthar/4321.sock");
    EXPECT_EQ(std::string(kServiceFolder), "/run/kelthar");
    for (const std::optional<std::string>& login : {std::optional<std::string>("/run/user/0"),
                                                   std::optional<std::string>("/run/user/1000"),
                                                   std::optional<std::string>()}) {
        EnvironmentVariable unit("RUNTIME_DIRECTORY", std::nullopt);
        EnvironmentVariable xdg("XDG_RUNTIME_DIR", login);
        const std::vector<std::string> asked = statusFolders();
        EXPECT_THAT(asked, ::testing::Contains("/run/kelthar")) << login.value_or("(none)");
        EXPECT_EQ(asked.back(), "/run/kelthar") << "the user's own programs come first";
    }
}

}  // namespace
}  // namespace kelthar::testing
