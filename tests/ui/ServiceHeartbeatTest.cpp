// The heartbeat at the end of a run under a service manager: the entry stops it on the main thread while a
// STATUS= it handed to the relay's thread has not run yet. That one still runs, on its own copy of the
// summary, and no timer hands anything over afterwards. The QApplication is LogViewTest.cpp's.
#include "app/ServiceHeartbeat.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <chrono>
#include <functional>
#include <vector>

#include "tests/support/NotifySocket.h"

namespace kelthar {
namespace {

TEST(ServiceHeartbeat, AStatusOnItsWayWhenTheHeartbeatStopsStillRunsAndNothingFollows) {
    testing::NotifySocket socket;
    ASSERT_TRUE(socket.bound());
    const testing::ScopedEnvironment serviceManager(
        {{"NOTIFY_SOCKET", socket.path()}, {"WATCHDOG_USEC", "200000"}, {"WATCHDOG_PID", ""}});
    ServiceHeartbeat heartbeat;
    HealthSummary health;
    health.libraryStarted = true;
    health.usablePorts = 60;
    health.health = Health::Ok;
    heartbeat.setSummary([health] { return health; });
    // The relay's thread, as a queue this test runs when it chooses.
    std::vector<std::function<void()>> handedOver;
    heartbeat.pingThrough([&](std::function<void()> work) { handedOver.push_back(std::move(work)); });
    ASSERT_TRUE(heartbeat.started());
    ASSERT_EQ(handedOver.size(), 2u) << "the first STATUS= and the first ping";

    heartbeat.stop();  // as the entry's detach() does, on the main thread
    for (const auto& work : handedOver) EXPECT_NO_THROW(work());
    // Nothing more, however long the timers would have run.
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 1500) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(handedOver.size(), 2u);

    std::vector<std::string> got;
    while (auto text = socket.receive(std::chrono::steady_clock::now() + std::chrono::seconds(2))) {
        got.push_back(*text);
        if (got.size() == 3) break;
    }
    EXPECT_EQ(got, (std::vector<std::string>{"READY=1",
                                             "STATUS=chamadas: 0; portas utilizáveis: 60 de 60; spans em alarme: nenhuma",
                                             "WATCHDOG=1"}));
}

}  // namespace
}  // namespace kelthar
