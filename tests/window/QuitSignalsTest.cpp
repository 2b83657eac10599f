// A signal from the session or a terminal reaches the event loop as a Qt signal.
#include <gtest/gtest.h>
#include <QSignalSpy>
#include <QTest>
#include <csignal>

#include "app/QuitSignals.h"

namespace kelthar {
namespace {

TEST(QuitSignals, ReachesTheEventLoopAsItsNumber) {
    QuitSignals quit({SIGUSR1, SIGUSR2});
    QSignalSpy received(&quit, &QuitSignals::received);
    std::raise(SIGUSR2);
    std::raise(SIGUSR1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return received.size() == 2; }, 5000)) << received.size();
    EXPECT_EQ(received.at(0).at(0).toInt(), SIGUSR2);
    EXPECT_EQ(received.at(1).at(0).toInt(), SIGUSR1);
}

}  // namespace
}  // namespace kelthar
