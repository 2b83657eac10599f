// The program on the relay's thread: a script's trace reads as it did when the window's thread ran the
// handlers (dumps in their place among the component's lines), the window gets every line through the feed
// without the relay waiting for it, and the relay's loop runs tasks in order, hands back results and
// failures, and gives the program back when it ends.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/ProgramThread.h"
#include "passthrough/PortTables.h"
#include "platform/ScriptComponent.h"
#include "platform/ScriptParser.h"
#include "telephony/TextBuffer.h"

namespace kelthar {
namespace {

using ::testing::ElementsAre;

// "<12:00:00> - text" gives "text", in trace lines too ("view <...> - text").
std::string withoutTime(const std::string& line) {
    const auto open = line.find('<');
    const auto close = line.find("> - ");
    if (open == std::string::npos || close == std::string::npos) return line;
    return line.substr(0, open) + line.substr(close + 4);
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t eol = text.find('\n', pos);
        lines.push_back(withoutTime(text.substr(pos, eol - pos)));
        pos = eol == std::string::npos ? text.size() : eol + 1;
    }
    return lines;
}

// A scripted component run on the relay's thread to its `close`, as the headless host or the window runs it.
struct ScriptedRelay {
    explicit ScriptedRelay(std::string_view script, LogFeed::Options feed = {})
        : trace(open_memstream(&traceText, &traceSize)),
          component(platform::parseScript(script, "roteiro"), trace),
          program(component, ports, szRetorno, "/opt/kelthar/", feed, trace,
                  ProgramThread::Hooks{[this] { ++notices; },
                                       [this](std::string message) {
                                           std::lock_guard lock(mutex);
                                           failures.push_back(message);
                                       },
                                       [this] { closed.set_value(); }}) {}
    ~ScriptedRelay() {
        program.stop();
        std::fclose(trace);
        std::free(traceText);
    }
    // Runs the script to its close; the trace so far, without time stamps.
    std::vector<std::string> run() {
        program.create("1140040000");
        program.startDelivery();
        closed.get_future().wait();
        std::fflush(trace);
        return linesOf(std::string(traceText, traceSize));
    }

    char* traceText = nullptr;
    std::size_t traceSize = 0;
    std::FILE* trace;
    passthrough::PortTables ports;
    telephony::TextBuffer szRetorno;
    platform::ScriptComponent component;
    std::atomic<int> notices{0};
    std::mutex mutex;
    std::vector<std::string> failures;
    std::promise<void> closed;
    ProgramThread program;
};

TEST(Relay, ADumpComesInItsPlaceAmongTheComponentsLines) {
    ScriptedRelay relay(
        "click btnLimpaLog\n"
        "event OnCallStateChange 35 8\n"
        "dump\n"
        "event OnCallStateChange 36 8\n"
        "click btnLimpaLog\n"
        "event OnCallStateChange 37 8\n"
        "dump\n"
        "close\n",
        LogFeed::Options{false, false, kDefaultLogBound});
    const std::vector<std::string> trace = relay.run();
    const auto from = std::find(trace.begin(), trace.end(), "ev OnCallStateChange(35, 8)");
    ASSERT_LT(from + 7, trace.end());
    EXPECT_THAT(std::vector<std::string>(from, from + 7),
                ElementsAre("ev OnCallStateChange(35, 8)",
                            "view (Porta 35) - OnCallStateChange - Esperando tom de discagem...", "view end",
                            "ev OnCallStateChange(36, 8)", "ev OnCallStateChange(37, 8)",
                            "view (Porta 37) - OnCallStateChange - Esperando tom de discagem...", "view end"));
    EXPECT_EQ(from[7].rfind("op ", 0), 0u) << "the close's operations follow";
}

// The window's side: every line logged reaches it through the feed, in order, a script's Limpa Log empties
// it at its place, and the feed tells the window once until it takes what waits.
TEST(Relay, TheWindowTakesEveryLineThroughTheFeed) {
    ScriptedRelay relay(
        "event OnCallStateChange 35 8\n"
        "click btnLimpaLog\n"
        "event OnCallStateChange 36 8\n"
        "event OnCallStateChange 37 8\n"
        "close\n");
    relay.run();
    LogFeed::Batch batch = relay.program.feed().take(1000);
    EXPECT_TRUE(batch.cleared);
    EXPECT_FALSE(batch.more);
    std::vector<std::string> lines;
    for (const auto& line : batch.lines) lines.push_back(withoutTime(line));
    ASSERT_GE(lines.size(), 3u);
    EXPECT_THAT(std::vector<std::string>(lines.begin(), lines.begin() + 2),
                ElementsAre("(Porta 36) - OnCallStateChange - Esperando tom de discagem...",
                            "(Porta 37) - OnCallStateChange - Esperando tom de discagem..."));
    EXPECT_EQ(lines.back(), "ShutDownOmbrelLib - Finalizou OmbrelLib - Sucesso");
    EXPECT_EQ(relay.notices.load(), 1);  // the window never took anything: told once
}

TEST(Relay, AWindowThatDoesNotTakeItsLinesCostsAtMostTheBound) {
    int told = 0;
    LogFeed feed({true, false, 3}, [&] { ++told; });
    for (int i = 0; i < 10; ++i) feed.appendLine("linha " + std::to_string(i));
    LogFeed::Batch batch = feed.take(2);
    EXPECT_EQ(batch.dropped, 7u);
    EXPECT_THAT(batch.lines, ElementsAre("linha 7", "linha 8"));
    EXPECT_TRUE(batch.more);
    feed.appendLine("linha 10");
    EXPECT_EQ(told, 1);  // more waited: the window comes back on its own
    batch = feed.take(10);
    EXPECT_EQ(batch.dropped, 0u);
    EXPECT_THAT(batch.lines, ElementsAre("linha 9", "linha 10"));
    EXPECT_FALSE(batch.more);
    feed.appendLine("linha 11");
    feed.clearLines();  // what waits goes with the clear
    feed.appendLine("linha 12");
    EXPECT_EQ(told, 2);
    batch = feed.take(10);
    EXPECT_TRUE(batch.cleared);
    EXPECT_THAT(batch.lines, ElementsAre("linha 12"));
}

// Lines the window has not taken yet when the relay clears the log go with the clear, though a take began on
// them; the lines after the clear come alone.
TEST(Relay, AClearDropsTheLinesAWindowHasNotTakenYet) {
    LogFeed feed({true, false, 100}, [] {});
    for (int i = 0; i < 5; ++i) feed.appendLine("linha " + std::to_string(i));
    LogFeed::Batch batch = feed.take(2);
    EXPECT_THAT(batch.lines, ElementsAre("linha 0", "linha 1"));
    ASSERT_TRUE(batch.more);
    feed.clearLines();
    feed.appendLine("linha 5");
    batch = feed.take(10);
    EXPECT_TRUE(batch.cleared);
    EXPECT_THAT(batch.lines, ElementsAre("linha 5"));
    EXPECT_FALSE(batch.more);
}

// The loop itself: tasks from several threads run one at a time, each thread's in its order; call() hands
// back the result or the failure; once the thread has ended, tasks run on the caller's thread.
TEST(Relay, TasksRunInOrderAndCallsAnswer) {
    ScriptedRelay relay("close\n", LogFeed::Options{false, false, 10});
    std::vector<std::pair<int, int>> ran;  // relay's thread only
    std::vector<std::thread> posters;
    for (int t = 0; t < 3; ++t)
        posters.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) relay.program.post([&ran, t, i](Program&) { ran.emplace_back(t, i); });
        });
    for (auto& poster : posters) poster.join();
    EXPECT_EQ(relay.program.call([&](Program&) { return ran.size(); }), 600u);
    for (int t = 0; t < 3; ++t) {
        int last = -1;
        for (const auto& [thread, i] : ran)
            if (thread == t) {
                EXPECT_EQ(i, ++last);
            }
    }
    EXPECT_THROW(relay.program.call([](Program&) -> int { throw std::runtime_error("falhou"); }),
                 std::runtime_error);

    const auto relayThread = relay.program.call([](Program&) { return std::this_thread::get_id(); });
    EXPECT_NE(relayThread, std::this_thread::get_id());
    relay.program.stop();
    EXPECT_EQ(relay.program.call([](Program&) { return std::this_thread::get_id(); }), std::this_thread::get_id());
    // The program is this thread's now: it logs here without complaint.
    relay.program.call([](Program& program) { program.log.GravaLog(0, "depois do fim"); });
}

}  // namespace
}  // namespace kelthar
