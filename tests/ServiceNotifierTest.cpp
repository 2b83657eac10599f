// The notices for the service manager go from a thread of their own: whoever says one never waits, not even
// on a manager whose socket is full, and what waits for room keeps only the newest of each kind.
#include "host/ServiceNotifier.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "tests/support/NotifySocket.h"

namespace kelthar {
namespace {

using testing::NotifySocket;
using Clock = std::chrono::steady_clock;

// Everything the socket holds and gets until nothing more comes for half a second.
std::vector<std::string> receiveAll(NotifySocket& socket) {
    std::vector<std::string> got;
    while (auto text = socket.receive(Clock::now() + std::chrono::milliseconds(500))) got.push_back(*text);
    return got;
}

TEST(ServiceNotifier, AFullSocketHoldsNoOneUpAndTheNewestOfEachGoesOnceThereIsRoom) {
    NotifySocket socket;
    ASSERT_TRUE(socket.bound());
    const int filled = socket.fill();  // a manager that stopped reading
    ASSERT_GT(filled, 0);
    ServiceNotifier notifier(socket.path());
    constexpr int kStatuses = 500;
    // A sender that waited for room would stay here.
    auto saying = std::async(std::launch::async, [&] {
        notifier.ready();
        for (int n = 0; n < kStatuses; ++n) {
            notifier.status("saúde " + std::to_string(n));
            notifier.alive();
        }
    });
    const bool returned = saying.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    // The manager reads again (which would also let a waiting sender go).
    std::vector<std::string> got = receiveAll(socket);
    ASSERT_TRUE(returned) << "a notice waited for the manager";
    ASSERT_GE(got.size(), static_cast<std::size_t>(filled));
    got.erase(got.begin(), got.begin() + filled);
    // Each kind once, in the order first said, the status the newest.
    EXPECT_EQ(got, (std::vector<std::string>{"READY=1", "STATUS=saúde " + std::to_string(kStatuses - 1),
                                             "WATCHDOG=1"}));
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
