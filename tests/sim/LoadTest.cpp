// Many mixed calls on all 30 pairs at once: every one ends, and leaves every port, line and bridge idle.
#include <gtest/gtest.h>

#include <string>

#include "platform/sim/CardNames.h"
#include "platform/sim/FarEnd.h"
#include "platform/sim/Traffic.h"
#include "telephony/Values.h"
#include "tests/sim/support/SimHarness.h"
#include "tests/sim/support/SimProgram.h"

namespace kelthar::sim::testing {
namespace {

// The card started as the program starts it, the program's handlers in place, and traffic under way.
struct LoadRun {
    explicit LoadRun(const Traffic::Options& options) : traffic(h.world(), options) {
        program.start();
        traffic.start();
    }
    SimHarness h;
    TempWav announcement{700, 3000};
    SimProgram program{h, announcement};
    Traffic traffic;
};

TEST(LoadTest, MixedCallsOnAllPairsAllEndAndLeaveEverythingIdle) {
    constexpr std::int64_t kCalls = 200;
    LoadRun run(Traffic::Options{11, 0, kCalls});
    SimHarness& h = run.h;
    Traffic& traffic = run.traffic;
    SimProgram& program = run.program;

    ASSERT_TRUE(
        h.run([&] { return traffic.placed() == kCalls && h.world().quiescent(); }, 24LL * 3600 * 1000));
    std::uint64_t placedEnded = 0;
    for (int p = 1; p <= World::kPorts; ++p) {
        const CardPort& port = h.world().port(p);
        EXPECT_EQ(port.state(), CardPort::State::Idle) << p;
        EXPECT_EQ(port.bridge(), nullptr) << p;
        EXPECT_EQ(port.lineTxBits(), telephony::R2_IDLE) << p;
        EXPECT_EQ(port.lineRxBits(), telephony::R2_IDLE) << p;
        EXPECT_FALSE(port.playing()) << p;
        EXPECT_TRUE(h.world().farEnd(p).last().error.empty())
            << p << ": " << h.world().farEnd(p).last().error;
        placedEnded += h.world().farEnd(p).placedCallsEnded();
    }
    EXPECT_EQ(placedEnded, static_cast<std::uint64_t>(kCalls));
    EXPECT_TRUE(program.flagsClear());
    // Every relayed call was answered, refused or given up; the program's outcomes say which.
    EXPECT_FALSE(h.all(telephony::Ev::OnAfterMakeCall).empty());
    EXPECT_FALSE(h.all(telephony::Ev::OnBusyDetected).empty());
    EXPECT_FALSE(h.all(telephony::Ev::OnFaxDetected).empty());
}

// Random alarms belong to the traffic: once its last call is placed no new one is raised, those raised are
// cleared, and the run comes to an end by itself.
TEST(LoadTest, AlarmsStopOnceTheTrafficHasPlacedItsLastCall) {
    constexpr std::int64_t kCalls = 20;
    LoadRun run(Traffic::Options{3, 20, kCalls, 600});
    SimHarness& h = run.h;

    constexpr std::int64_t kCapMs = 6LL * 3600 * 1000;
    h.run([] { return false; }, kCapMs);
    EXPECT_LT(h.world().clock().nowMs(), kCapMs);
    EXPECT_FALSE(h.world().scheduler().nextDueUs().has_value());
    EXPECT_FALSE(h.world().lineDown(1));
    EXPECT_FALSE(h.world().lineDown(2));
    const std::string report = h.report.str();
    const auto last = report.find("tráfego: " + std::to_string(kCalls) + " chamadas feitas");
    ASSERT_NE(last, std::string::npos);
    EXPECT_NE(report.rfind(" ativo\n", last), std::string::npos) << "alarms were raised during the traffic";
    EXPECT_EQ(report.find(" ativo\n", last), std::string::npos) << "an alarm was raised after the last call";
}

// Line-down alarms in the middle of calls (far ends hanging up, set-ups timing out while nothing crosses)
// leave nothing stuck: every call the traffic placed reaches the program and ends, and every port, line
// and bridge is idle at the end, as without alarms.
class LoadWithAlarmsTest : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(LoadWithAlarmsTest, EveryCallEndsAndEveryPortIsFreeAfterTheOutages) {
    constexpr std::int64_t kCalls = 300;
    LoadRun run(Traffic::Options{GetParam(), 0, kCalls, 60});
    SimHarness& h = run.h;
    const Traffic& traffic = run.traffic;
    const SimProgram& program = run.program;

    h.run([] { return false; }, 3LL * 3600 * 1000);
    ASSERT_EQ(traffic.placed(), kCalls);
    EXPECT_FALSE(h.world().scheduler().nextDueUs().has_value());
    std::uint64_t placedEnded = 0;
    for (int p = 1; p <= World::kPorts; ++p) {
        const CardPort& port = h.world().port(p);
        EXPECT_EQ(port.state(), CardPort::State::Idle) << p;
        EXPECT_TRUE(port.threadActive()) << p;
        EXPECT_EQ(port.bridge(), nullptr) << p;
        EXPECT_EQ(port.lineTxBits(), telephony::R2_IDLE) << p;
        EXPECT_EQ(port.lineRxBits(), telephony::R2_IDLE) << p;
        EXPECT_EQ(h.world().farEnd(p).state(), FarEnd::State::Idle) << p;
        placedEnded += h.world().farEnd(p).placedCallsEnded();
    }
    EXPECT_EQ(placedEnded, static_cast<std::uint64_t>(kCalls));
    EXPECT_TRUE(program.flagsClear());
    // The program learns of every call, even one whose set-up the outage cut: it sees each seizure.
    std::int64_t seen = 0;
    for (const auto& e : h.all(telephony::Ev::OnR2Received))
        if (i16(e, 1) == 1) ++seen;
    EXPECT_EQ(seen, kCalls);
}

INSTANTIATE_TEST_SUITE_P(Seeds, LoadWithAlarmsTest, ::testing::Values(7U, 21U, 1234U));

}  // namespace
}  // namespace kelthar::sim::testing
