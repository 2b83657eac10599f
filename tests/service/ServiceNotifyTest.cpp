// The program under a service manager: started with the unit's own command line, it tells a notification
// socket the test owns that it is ready, feeds the watchdog from the event loop that runs the handlers (so a
// hung handler silences it), and says when it is stopping. The window does the same.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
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

#include "tests/support/NotifySocket.h"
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

// A service manager that stops reading its socket (its queue full, as systemd's is when it hangs) holds
// nothing up: the watchdog's pings and the health's updates find no room, yet the handlers run on, the log
// goes on, and SIGTERM ends the program at once, with every close step.
TEST(ServiceManagerThatDoesNotRead, HoldsUpNeitherTheHandlersNorTheEnd) {
    NotifySocket socket;
    ASSERT_TRUE(socket.bound()) << socket.path();
    // Never read: the pings, ten a second, fill its queue (ten datagrams) within the first second.
    const std::string script = writeScript("service-unread", "wait 2500\ndump\nwait 60000\n");
    const ScopedEnvironment serviceManager(
        {{"NOTIFY_SOCKET", socket.path()},
         {"WATCHDOG_USEC", std::to_string(std::chrono::microseconds(kWatchdogLimit).count())},
         {"WATCHDOG_PID", ""}});
    ProgramRun::Launch launch;
    launch.args = unitArguments() + " --component script:" + script;
    ProgramRun run(launch);
    // The handlers took the script's line well after the pings found the socket full.
    const bool handled = run.waitFor("view end", std::chrono::seconds(60));
    run.signal(SIGTERM);
    const auto signalled = Clock::now();
    const Result result = run.finish(std::chrono::seconds(30));
    const auto ending = Clock::now() - signalled;
    std::filesystem::remove(script);
    EXPECT_TRUE(handled) << result.err;
    EXPECT_FALSE(result.hung);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // Well within the manager's own stop timeout: the end gives up on the socket after a second.
    EXPECT_LT(ending, std::chrono::seconds(15));
    EXPECT_NE(std::find(result.out.begin(), result.out.end(), "<T> - (Porta 60) - DestroyE1Thread - Sucesso"),
              result.out.end())
        << "the close steps ran";
}

}  // namespace
}  // namespace kelthar::testing
