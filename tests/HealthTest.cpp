// The program's health as monitors see it, through the real start-up and handlers on the scripted component:
// which ports a call can use, the verdict and its exit code, and the one-line summaries. Also the watchdog's
// ping interval for limits a timer cannot hold.
#include <gtest/gtest.h>

#include <cstdio>

#include "host/Health.h"
#include "host/Program.h"
#include "tests/support/ScriptedProgram.h"
#include "host/ServiceManager.h"

namespace kelthar::testing {
namespace {

struct HealthCase {
    const char* name;
    std::string script;  // answers for the start-up, then events
    Health health;
    int usable;
    std::string reason;
    std::string statusLine;
};

void PrintTo(const HealthCase& c, std::ostream* out) {
    *out << c.name;
}

class HealthOfAStart : public ::testing::TestWithParam<HealthCase> {};

TEST_P(HealthOfAStart, CountsUsablePortsApartAndGivesTheVerdict) {
    const HealthCase& c = GetParam();
    ScriptedProgram run(c.script);
    Program& program = run.program;

    const HealthSummary summary = summarize(program.status);
    EXPECT_EQ(summary.health, c.health);
    EXPECT_EQ(summary.usablePorts, c.usable);
    EXPECT_EQ(summary.unusablePorts, 60 - c.usable);
    EXPECT_EQ(healthReason(summary), c.reason);
    EXPECT_EQ(serviceStatusLine(summary), c.statusLine);
    // A port no call can use shows so, whatever it was doing.
    for (std::int32_t p = 1; p <= 60; ++p)
        EXPECT_EQ(program.status.port(p).state == PortState::Unusable, !program.status.usable(p)) << p;
}

INSTANTIATE_TEST_SUITE_P(
    Starts, HealthOfAStart,
    ::testing::Values(
        HealthCase{"AllWell", "", Health::Ok, 60, "normal",
                   "chamadas: 0; portas utilizáveis: 60 de 60; spans em alarme: nenhuma"},
        HealthCase{"RefusedStart", "result StartOmbrelLib 9\n", Health::Down, 0,
                   "Nenhuma porta utilizável: a biblioteca não foi iniciada",
                   "chamadas: 0; portas utilizáveis: 0 de 60; spans em alarme: nenhuma (Nenhuma porta utilizável: "
                   "a biblioteca não foi iniciada)"},
        HealthCase{"NoThreadCreated", "result CreateE1Thread 7\n", Health::Down, 0,
                   "Nenhuma porta utilizável: nenhuma thread E1 foi criada",
                   "chamadas: 0; portas utilizáveis: 0 de 60; spans em alarme: nenhuma (Nenhuma porta utilizável: "
                   "nenhuma thread E1 foi criada)"},
        HealthCase{"TwoThreadsRefusedAndASpanInAlarm",
                   "result CreateE1Thread 2 7\nresult CreateE1Thread 40 7\nevent OnE1Alarm 2 2 16 1\n",
                   Health::Degraded, 58, "2 portas inutilizáveis; Span 2 em alarme",
                   "chamadas: 0; portas utilizáveis: 58 de 60; spans em alarme: 2"},
        // A slip is counted, not a state: it puts no span in alarm. A call up counts once, on its network port.
        HealthCase{"ASlipAndACallInProgress",
                   "event OnE1Alarm 1 1 1 1\nbnumber 5 \"2000\"\nevent OnE1StateChange 5 4109\n"
                   "event OnRingDetected 5\n",
                   Health::Ok, 60, "normal", "chamadas: 1; portas utilizáveis: 60 de 60; spans em alarme: nenhuma"},
        HealthCase{"AnAlarmThatClearedLeavesNothing", "event OnE1Alarm 1 1 4 1\nevent OnE1Alarm 1 1 4 0\n",
                   Health::Ok, 60, "normal",
                   "chamadas: 0; portas utilizáveis: 60 de 60; spans em alarme: nenhuma"}),
    [](const ::testing::TestParamInfo<HealthCase>& info) { return std::string(info.param.name); });

// Half the limit, kept within what a timer can wait: neither a huge limit nor a tiny one wraps around.
TEST(ServiceWatchdog, PingsAtHalfTheLimitWithinWhatATimerHolds) {
    using std::chrono::microseconds;
    using std::chrono::milliseconds;
    const struct {
        microseconds limit;
        milliseconds every;
    } cases[] = {
        {microseconds(30'000'000), milliseconds(15'000)},
        {microseconds(200'000), milliseconds(100)},
        {microseconds(1), milliseconds(1)},
        {microseconds(0), milliseconds(1)},
        // 2^32 ms and more: an int of milliseconds would wrap to 0 or to a few milliseconds.
        {microseconds(std::int64_t{1} << 43), milliseconds(std::numeric_limits<int>::max())},
        {microseconds::max(), milliseconds(std::numeric_limits<int>::max())},
    };
    for (const auto& c : cases) EXPECT_EQ(watchdogPingInterval(c.limit), c.every) << c.limit.count();
}

}  // namespace
}  // namespace kelthar::testing
