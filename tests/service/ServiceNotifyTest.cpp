// The program under a service manager: started with the unit's own command line, it tells a notification
// socket the test owns that it is ready, feeds the watchdog from the event loop that runs the handlers (so a
// hung handler silences it), and says when it is stopping. The window does the same.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/RunProgram.h"
#include "tests/support/ScratchFolder.h"

namespace kelthar::testing {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The watchdog limit the test asks for; the program pings at half of it, as it does for the unit's 30 s.
constexpr milliseconds kWatchdogLimit{200};
constexpr milliseconds kPingEvery = kWatchdogLimit / 2;
// How long the script holds the handlers' thread, and keeps it free before and after.
constexpr int kFreezeMs = 1500;
constexpr int kFreeMs = 1000;

// The unit's ExecStart= with the installed program's path taken off: what follows it, as shell words.
std::string unitArguments() {
    std::ifstream unit(KELTHAR_UNIT);
    std::string line;
    while (std::getline(unit, line)) {
        if (line.rfind("ExecStart=", 0) != 0) continue;
        std::istringstream words(line.substr(std::string("ExecStart=").size()));
        std::string program;
        words >> program;
        EXPECT_EQ(program, "/usr/bin/kelthar");
        std::string rest;
        std::getline(words, rest);
        return rest;
    }
    ADD_FAILURE() << "no ExecStart= in " << KELTHAR_UNIT;
    return {};
}

// A datagram socket bound in a folder of its own, as a service manager's NOTIFY_SOCKET is.
class NotifySocket {
public:
    NotifySocket() {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path_.copy(address.sun_path, sizeof address.sun_path - 1);
        bound_ = ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~NotifySocket() { ::close(fd_); }
    bool bound() const { return bound_; }
    const std::string& path() const { return path_; }

    // The next message, or nothing once `deadline` has passed.
    std::optional<std::string> receive(Clock::time_point deadline) {
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
        pollfd ready{fd_, POLLIN, 0};
        if (left <= 0 || ::poll(&ready, 1, static_cast<int>(left)) <= 0) return std::nullopt;
        char buffer[4096];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n < 0) return std::nullopt;
        return std::string(buffer, static_cast<std::size_t>(n));
    }

private:
    const ScratchFolder folder_{"notify"};
    const std::string path_ = (folder_ / "notify").string();
    int fd_ = -1;
    bool bound_ = false;
};

// Variables set in this test's environment for as long as it lives, and so in the program's, which inherits
// it; an empty value removes the variable. The values before are put back at the end.
class ScopedEnvironment {
public:
    explicit ScopedEnvironment(std::vector<std::pair<std::string, std::string>> values) {
        for (const auto& [name, value] : values) {
            const char* before = std::getenv(name.c_str());
            saved_.emplace_back(name, before ? std::optional<std::string>(before) : std::nullopt);
            set(name, value.empty() ? std::nullopt : std::optional<std::string>(value));
        }
    }
    ~ScopedEnvironment() {
        for (const auto& [name, value] : saved_) set(name, value);
    }

private:
    static void set(const std::string& name, const std::optional<std::string>& value) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

struct Message {
    std::string text;
    Clock::time_point at;
};

struct HostCase {
    const char* name;
    bool window;  // the unit's command without --headless, on the offscreen platform
};

void PrintTo(const HostCase& c, std::ostream* os) {
    *os << c.name;
}

class ServiceNotify : public ::testing::TestWithParam<HostCase> {};

TEST_P(ServiceNotify, ReadyThenWatchdogThatAHungHandlerSilencesThenStopping) {
    NotifySocket socket;
    ASSERT_TRUE(socket.bound()) << socket.path();
    std::string args = unitArguments();
    ASSERT_NE(args.find("--headless"), std::string::npos);
    if (GetParam().window) args.replace(args.find("--headless"), std::string("--headless").size(), "");
    const std::string script =
        writeScript("service", "wait " + std::to_string(kFreeMs) + "\nfreeze " + std::to_string(kFreezeMs) +
                                   "\nwait " + std::to_string(kFreeMs) + "\nclose\n");
    const ScopedEnvironment serviceManager(
        {{"NOTIFY_SOCKET", socket.path()},
         {"WATCHDOG_USEC", std::to_string(std::chrono::microseconds(kWatchdogLimit).count())},
         {"WATCHDOG_PID", ""}});
    ProgramRun::Launch launch;
    launch.args = args + " --component script:" + script;
    ProgramRun run(launch);

    std::vector<Message> messages;
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (messages.empty() || messages.back().text != "STOPPING=1") {
        auto text = socket.receive(deadline);
        if (!text) break;
        messages.push_back({*text, Clock::now()});
    }
    const Result result = run.finish(std::chrono::seconds(60));
    std::filesystem::remove(script);
    EXPECT_EQ(result.exitCode, 0) << result.err;

    // The health goes on STATUS= once ready, and again only when it changes: here nothing changes.
    const auto statuses = std::count_if(messages.begin(), messages.end(),
                                        [](const Message& m) { return m.text.starts_with("STATUS="); });
    EXPECT_EQ(statuses, 1);
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages[1].text, "STATUS=chamadas: 0; portas utilizáveis: 60 de 60; spans em alarme: nenhuma");
    std::erase_if(messages, [](const Message& m) { return m.text.starts_with("STATUS="); });
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages.front().text, "READY=1");
    EXPECT_EQ(messages.back().text, "STOPPING=1");
    std::vector<Clock::time_point> pings;
    for (std::size_t i = 1; i + 1 < messages.size(); ++i) {
        EXPECT_EQ(messages[i].text, "WATCHDOG=1") << "message " << i;
        pings.push_back(messages[i].at);
    }
    ASSERT_GE(pings.size(), 6u);

    // One long silence, while the handlers' thread is held; steady pings before and after it.
    std::vector<milliseconds> gaps;
    for (std::size_t i = 1; i < pings.size(); ++i)
        gaps.push_back(std::chrono::duration_cast<milliseconds>(pings[i] - pings[i - 1]));
    const auto longest = std::max_element(gaps.begin(), gaps.end());
    EXPECT_GE(longest->count(), kFreezeMs - 100);
    const auto before = longest - gaps.begin();
    const auto after = gaps.end() - longest - 1;
    EXPECT_GE(before, 3) << "pings before the freeze";
    EXPECT_GE(after, 3) << "pings after the freeze";
    for (auto gap = gaps.begin(); gap != gaps.end(); ++gap) {
        if (gap != longest) {
            EXPECT_LT(gap->count(), kFreezeMs / 2) << "a second silence, ping " << gap - gaps.begin();
        }
    }

    // The rate: the typical gap is half the watchdog's limit (the middle gap, so that a late turn of a loaded
    // machine does not count).
    gaps.erase(longest);
    std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 2, gaps.end());
    const milliseconds typical = gaps[gaps.size() / 2];
    EXPECT_GE(typical, kPingEvery * 3 / 4);
    EXPECT_LE(typical, kPingEvery * 3 / 2);
}

INSTANTIATE_TEST_SUITE_P(Hosts, ServiceNotify,
                         ::testing::Values(HostCase{"Headless", false}, HostCase{"Window", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A start that leaves no port usable (here every E1 thread is refused) is not ready: the service manager
// hears why on STATUS=, never READY=1, and the program runs its close steps and ends as a failed start, so
// that the unit fails and is started again. Without a service manager the same start runs on (the window
// still opens).
TEST_P(ServiceNotify, AStartWithNoUsablePortFailsTheServiceAndSaysWhy) {
    NotifySocket socket;
    ASSERT_TRUE(socket.bound()) << socket.path();
    std::string args = unitArguments();
    if (GetParam().window) args.replace(args.find("--headless"), std::string("--headless").size(), "");
    const std::string script = writeScript("service-none", "result CreateE1Thread 7\nwait 60000\n");
    Result result;
    std::vector<std::string> messages;
    {
        const ScopedEnvironment serviceManager({{"NOTIFY_SOCKET", socket.path()}, {"WATCHDOG_USEC", "30000000"}});
        ProgramRun::Launch launch;
        launch.args = args + " --component script:" + script;
        ProgramRun run(launch);
        result = run.finish(std::chrono::seconds(60));
    }
    while (auto text = socket.receive(Clock::now() + milliseconds(200))) messages.push_back(*text);
    std::filesystem::remove(script);
    EXPECT_FALSE(result.hung);
    EXPECT_EQ(result.exitCode, 1) << result.err;
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "READY=1"), 0);
    EXPECT_NE(std::find(messages.begin(), messages.end(),
                        "STATUS=chamadas: 0; portas utilizáveis: 0 de 60; spans em alarme: nenhuma (Nenhuma porta "
                        "utilizável: nenhuma thread E1 foi criada); o serviço termina e será iniciado de novo"),
              messages.end());
    // The close steps ran: every port was released.
    EXPECT_NE(std::find(messages.begin(), messages.end(), "STOPPING=1"), messages.end());
}

}  // namespace
}  // namespace kelthar::testing
