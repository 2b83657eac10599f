// The notices for the service manager go from a thread of their own: whoever says one never waits, not even
// on a manager whose socket is full, and what waits for room keeps only the newest of each kind.
#include "host/ServiceNotifier.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "tests/support/NotifySocket.h"

namespace kelthar {
namespace {

using testing::NotifySocket;
using Clock = std::chrono::steady_clock;

// Everything the socket holds and gets until `last` arrives (or a few seconds have passed).
std::vector<std::string> receiveUntil(NotifySocket& socket, const std::string& last) {
    std::vector<std::string> got;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (got.empty() || got.back() != last) {
        auto text = socket.receive(deadline);
        if (!text) break;
        got.push_back(*text);
    }
    return got;
}

TEST(ServiceNotifier, AFullSocketHoldsNoOneUpAndTheNewestStatusGoesOnceThereIsRoom) {
    NotifySocket socket;
    ASSERT_TRUE(socket.bound());
    ServiceNotifier notifier(socket.path());
    constexpr int kStatuses = 500;
    // Far more than the socket's queue holds (ten by default): a sender that waited for room would stay here.
    auto saying = std::async(std::launch::async, [&] {
        notifier.ready();
        for (int n = 0; n < kStatuses; ++n) {
            notifier.status("saúde " + std::to_string(n));
            notifier.alive();
        }
    });
    const bool returned = saying.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    // The manager reads again (which would also let a waiting sender go).
    const std::vector<std::string> got = receiveUntil(socket, "STATUS=saúde " + std::to_string(kStatuses - 1));
    ASSERT_TRUE(returned) << "a notice waited for the manager";
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.front(), "READY=1");
    EXPECT_EQ(got.back(), "STATUS=saúde " + std::to_string(kStatuses - 1));
    // The statuses that went are in order, and far fewer than were said: each one waiting was replaced.
    std::vector<int> statuses;
    for (const std::string& text : got)
        if (text.starts_with("STATUS=saúde ")) statuses.push_back(std::stoi(text.substr(text.rfind(' ') + 1)));
    EXPECT_TRUE(std::is_sorted(statuses.begin(), statuses.end()));
    EXPECT_LT(statuses.size(), static_cast<std::size_t>(kStatuses / 2));
    EXPECT_NE(std::find(got.begin(), got.end(), "WATCHDOG=1"), got.end());
    EXPECT_TRUE(notifier.close());
}

// The end waits for a manager that reads, and gives up on one that does not.
TEST(ServiceNotifier, TheEndSendsWhatWaitsUnlessTheSocketTakesNothing) {
    NotifySocket reading;
    ASSERT_TRUE(reading.bound());
    ServiceNotifier toReading(reading.path());
    toReading.stopping();
    EXPECT_TRUE(toReading.close());
    EXPECT_EQ(reading.receive(Clock::now() + std::chrono::seconds(5)), "STOPPING=1");

    NotifySocket full;
    ASSERT_TRUE(full.bound());
    const int filled = full.fill();
    ASSERT_GT(filled, 0);
    ServiceNotifier toFull(full.path());
    toFull.stopping();
    EXPECT_FALSE(toFull.close(std::chrono::milliseconds(200)));
    // Said after the end: never sent.
    toFull.status("tarde demais");
    std::vector<std::string> got;
    while (auto text = full.receive(Clock::now() + std::chrono::milliseconds(300))) got.push_back(*text);
    EXPECT_EQ(got, std::vector<std::string>(static_cast<std::size_t>(filled), "X"));
}

// No address (no service manager), or one that is not a socket's: nothing is sent and nothing waits.
TEST(ServiceNotifier, WithoutAManagerNothingIsSent) {
    for (const char* address : {"", "relative/path", "@"}) {
        ServiceNotifier notifier(address);
        notifier.ready();
        notifier.status("nada");
        EXPECT_TRUE(notifier.close()) << address;
    }
}

}  // namespace
}  // namespace kelthar
