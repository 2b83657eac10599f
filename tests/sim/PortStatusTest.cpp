// The port status as the real program builds it on the simulated card, in virtual time: each row stops a
// call at a moment and checks what the status shows of both ports of the pair; then the spans' alarms.
#include <gtest/gtest.h>

#include <functional>

#include "host/PortStatus.h"
#include "platform/sim/FarEnd.h"
#include "host/StatusTable.h"
#include "telephony/Alarms.h"
#include "tests/sim/support/SimHarness.h"
#include "tests/sim/support/SimProgram.h"
#include "tests/support/ShownPort.h"

namespace kelthar::sim::testing {
namespace {

using kelthar::testing::ShownPort;
using kelthar::testing::expectShows;

using telephony::Ev;

std::string joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const auto& line : lines) all += line + "\n";
    return all;
}

struct Moment {
    const char* name;
    std::function<void(SimHarness&)> place;  // the plans and the call
    std::function<bool(SimHarness&)> when;   // checked after each event the program handled
    std::vector<ShownPort> shown;
};

void PrintTo(const Moment& moment, std::ostream* out) {
    *out << moment.name;
}

bool has(SimHarness& h, Ev event, int port, int value = -1) {
    for (const int v : h.values(event, port))
        if (value < 0 || v == value) return true;
    return false;
}
bool hasEvent(SimHarness& h, Ev event, int port) {
    return !h.all(event, port).empty();
}

void relayedCall(SimHarness& h, CallPlan::Answer answer = CallPlan::Answer::AfterRings) {
    CallPlan pabx;
    pabx.answer = answer;
    pabx.rings = 2;
    h.world().setPlan(Side::Pabx, "2000", pabx);
    CallPlan caller;
    caller.clearAfterMs = 20'000;  // past the announcement and the rings
    ASSERT_TRUE(h.world().farEnd(5).call("1133334444", "2000", caller));
}

void passedThroughCall(SimHarness& h) {
    CallPlan network;
    network.rings = 1;
    h.world().setPlan(Side::Network, "1133335555", network);
    CallPlan pabx;
    pabx.clearAfterMs = 5000;
    ASSERT_TRUE(h.world().farEnd(31).call("2001", "1133335555", pabx));
}

class PortStatusMoment : public ::testing::TestWithParam<Moment> {};

TEST_P(PortStatusMoment, ShowsBothPortsOfThePair) {
    const Moment& moment = GetParam();
    SimHarness h;
    TempWav announcement(700, 2000);
    SimProgram program(h, announcement);
    program.start();
    moment.place(h);
    ASSERT_TRUE(h.run([&] { return moment.when(h); })) << joined(program.log) << h.report.str();

    for (const ShownPort& want : moment.shown) expectShows(program.status(), want, joined(program.log));
}

using S = PortState;
INSTANTIATE_TEST_SUITE_P(
    Calls, PortStatusMoment,
    ::testing::Values(
        Moment{"RelayedCallHearsTheAnnouncement",
               [](SimHarness& h) { relayedCall(h); },
               [](SimHarness& h) { return hasEvent(h, Ev::OnAfterPickup, 5); },
               {{5, S::Announcement, true, false, "0001", "1101", "1133334444", "2000", 0},
                {35, S::Idle, true, false, "-", "1001", "", "", 0}}},
        Moment{"RelayedCallRingsAtThePabx",
               [](SimHarness& h) { relayedCall(h); },
               [](SimHarness& h) { return hasEvent(h, Ev::OnCalling, 35); },
               {{5, S::Forwarding, true, false, "0001", "0101", "1133334444", "2000", 0},
                {35, S::Ringing, true, false, "1101", "0001", "1133334444", "2000", 0, 1}}},
        Moment{"RelayedCallIsAnsweredAndBridged",
               [](SimHarness& h) { relayedCall(h); },
               [](SimHarness& h) { return has(h, Ev::OnAfterMakeCall, 35); },
               {{5, S::Talking, true, false, "0001", "0101", "1133334444", "2000", 35},
                {35, S::Talking, true, false, "0101", "0001", "1133334444", "2000", 5, 2}}},
        Moment{"RelayedCallEndsWithThePairIdle",
               [](SimHarness& h) { relayedCall(h); },
               [](SimHarness& h) { return has(h, Ev::OnAfterMakeCall, 35) && h.world().quiescent(); },
               {{5, S::Idle, true, false, "1001", "1001", "", "", 0},
                {35, S::Idle, true, false, "1001", "1001", "", "", 0, 2}}},  // the tables keep the count
        Moment{"PabxBusyHangsUpAndClears",
               [](SimHarness& h) { relayedCall(h, CallPlan::Answer::Busy); },
               [](SimHarness& h) { return hasEvent(h, Ev::OnBusyDetected, 35); },
               {{5, S::Clearing, true, false, "0001", "0101", "1133334444", "2000", 0},
                {35, S::Clearing, true, false, "1101", "0001", "1133334444", "2000", 0}}},
        Moment{"PabxCallPassesThrough",
               [](SimHarness& h) { passedThroughCall(h); },
               [](SimHarness& h) { return h.world().farEnd(1).state() == FarEnd::State::Talking; },
               // The numbers as the card read them off the bridge, on both ports.
               {{31, S::PassingThrough, false, true, "0001", "0101", "2001", "1133335555", 1},
                {1, S::PassingThrough, false, true, "0101", "0001", "2001", "1133335555", 31}}},
        Moment{"PassedThroughCallEndsWithBothPortsBackToTheCard",
               [](SimHarness& h) { passedThroughCall(h); },
               [](SimHarness& h) {
                   return h.world().farEnd(1).last().answered && h.world().quiescent();
               },
               {{31, S::Idle, true, false, "1001", "1001", "", "", 0},
                {1, S::Idle, true, false, "1001", "1001", "", "", 0}}}),
    [](const ::testing::TestParamInfo<Moment>& info) { return std::string(info.param.name); });

// A call the card's R2 stack drops leaves its reason on the port, in the status and in --status's table.
TEST(PortStatusDrop, ShowsWhyTheCardDroppedTheCall) {
    SimHarness h;
    TempWav announcement(700, 500);
    SimProgram program(h, announcement);
    program.start();
    h.world().farEnd(35).setInService(false);
    CallPlan caller;
    caller.clearAfterMs = 60'000;
    ASSERT_TRUE(h.world().farEnd(5).call("1133334444", "2000", caller));
    // Until the card has put the port's line back to idle.
    ASSERT_TRUE(h.run([&] {
        return has(h, Ev::OnAfterMakeCall, 35) && program.status().port(35).abcdSent == telephony::R2_IDLE;
    })) << joined(program.log);

    const kelthar::PortView view = program.status().port(35);
    EXPECT_EQ(view.dropReason, "a confirmação da ocupação não veio a tempo (Seize Timeout)");
    EXPECT_EQ(view.state, PortState::Idle);
    EXPECT_EQ(abcdCell(view.abcdSent), "1001 livre");
    EXPECT_TRUE(program.status().port(34).dropReason.empty());
    EXPECT_NE(statusTable(program.status())
                  .find("Porta 35, última chamada derrubada pelo R2: a confirmação da ocupação não veio a tempo "
                        "(Seize Timeout)\n"),
              std::string::npos);
}

// The PABX leg of a relayed call ends unanswered while the caller, answered by the announcement, stays on.
// By default the network port stays held; once the caller clears forward, the card's R2 handling takes the
// line back to idle and the status shows the port free. With the setting on, the program releases it at once.
struct LegEnd {
    const char* name;
    bool release;
};
void PrintTo(const LegEnd& c, std::ostream* out) {
    *out << c.name;
}
class NetworkPortAfterThePabxLeg : public ::testing::TestWithParam<LegEnd> {};

TEST_P(NetworkPortAfterThePabxLeg, IsFreeOnceTheCallerClearsOrAtOnceWhenSet) {
    SimHarness h;
    TempWav announcement(700, 500);
    SimProgram program(h, announcement);
    program.context().releaseNetworkAfterPabxLeg = GetParam().release;
    program.start();
    CallPlan pabx;
    pabx.answer = CallPlan::Answer::Never;
    h.world().setPlan(Side::Pabx, "2000", pabx);
    ASSERT_TRUE(h.world().farEnd(5).call("1133334444", "2000", CallPlan{}));
    ASSERT_TRUE(h.run([&] { return has(h, Ev::OnCallStateChange, 35, 10); })) << joined(program.log);
    h.world().farEnd(35).clear();  // the PABX gives up before answering
    ASSERT_TRUE(h.run([&] { return has(h, Ev::OnAfterMakeCall, 35); })) << joined(program.log);
    h.runFor(2000);

    const auto free = [&] {
        return program.status().port(5).state == PortState::Idle &&
               program.status().port(5).abcdSent == telephony::R2_IDLE &&
               h.world().card().port(5).state() == CardPort::State::Idle &&
               h.world().farEnd(5).state() == FarEnd::State::Idle;
    };
    if (GetParam().release) {
        EXPECT_TRUE(free()) << joined(program.log);
        EXPECT_NE(joined(program.log).find(
                      "(Porta 5) - Ligação no PABX terminou sem atendimento: liberando a porta da rede\n"),
                  std::string::npos)
            << joined(program.log);
        return;
    }
    EXPECT_EQ(program.status().port(5).state, PortState::Forwarding);  // held, as the call left it
    EXPECT_EQ(h.world().card().port(5).state(), CardPort::State::Answered);
    h.world().farEnd(5).clear();  // the caller clears forward, with no busy tone first
    EXPECT_TRUE(h.run(free)) << joined(program.log);
    h.runFor(2000);
    EXPECT_TRUE(free()) << "the port stays free";
}

INSTANTIATE_TEST_SUITE_P(Settings, NetworkPortAfterThePabxLeg,
                         ::testing::Values(LegEnd{"HeldUntilTheCallerClears", false},
                                           LegEnd{"ReleasedWhenSet", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The caller of an answered relayed call clears forward with no busy tone first, as a real exchange's trunk
// does: the card clears the PABX leg forward in turn and undoes the bridge, so that both ports are free for
// the next call and the status no longer shows a conversation.
TEST(PortStatusCallerClears, FreesThePabxLegOfAnAnsweredRelayedCall) {
    SimHarness h;
    TempWav announcement(700, 500);
    SimProgram program(h, announcement);
    program.start();
    CallPlan pabx;
    pabx.rings = 1;
    h.world().setPlan(Side::Pabx, "2000", pabx);  // answers and never clears by itself
    ASSERT_TRUE(h.world().farEnd(5).call("1133334444", "2000", CallPlan{}));
    ASSERT_TRUE(h.run([&] { return has(h, Ev::OnAfterMakeCall, 35, 5); })) << joined(program.log);
    h.runFor(2000);
    ASSERT_EQ(program.status().port(35).state, PortState::Talking) << joined(program.log);

    h.world().farEnd(5).clear();
    const auto free = [&] {
        for (const int port : {5, 35})
            if (program.status().port(port).state != PortState::Idle ||
                program.status().port(port).abcdSent != telephony::R2_IDLE ||
                h.world().card().port(port).state() != CardPort::State::Idle ||
                h.world().farEnd(port).state() != FarEnd::State::Idle)
                return false;
        return true;
    };
    EXPECT_TRUE(h.run(free)) << joined(program.log) << h.report.str();
    EXPECT_EQ(h.world().card().port(35).bridge(), nullptr);
    EXPECT_NE(joined(program.log).find("(Porta 35) - R2_IDLE\n"), std::string::npos) << joined(program.log);
    h.runFor(2000);
    EXPECT_TRUE(free()) << "the pair stays free";
}

// Alarms come and go per span, by the card that raises them; the table names those on now.
TEST(PortStatusAlarms, FollowEachSpansAlarmsOnAndOff) {
    SimHarness h;
    TempWav announcement(700, 500);
    SimProgram program(h, announcement);
    program.start();
    const auto alarmEvents = [&] { return h.all(Ev::OnE1Alarm).size(); };
    const auto settle = [&](std::size_t events) {
        ASSERT_TRUE(h.run([&] { return alarmEvents() >= events; })) << joined(program.log);
    };

    h.world().setAlarm(2, 16, true);
    h.world().setAlarm(2, 2, true);
    h.world().setAlarm(1, 1, true);
    settle(3);
    EXPECT_EQ(program.status().alarms(1), 1);
    EXPECT_EQ(program.status().alarms(2), 16 | 2);
    EXPECT_EQ(spanLine(program.status(), 1),
              "Span 1 (portas 1-30), alarmes: Escorregamento (problema de sincronismo)");
    EXPECT_EQ(spanLine(program.status(), 2), "Span 2 (portas 31-60), alarmes: Alarme remoto, Perda de sinal");

    h.world().setAlarm(2, 16, false);
    h.world().setAlarm(1, 1, false);
    settle(5);
    EXPECT_EQ(spanLine(program.status(), 1), "Span 1 (portas 1-30), alarmes: nenhum");
    EXPECT_EQ(spanLine(program.status(), 2), "Span 2 (portas 31-60), alarmes: Alarme remoto");
}

}  // namespace
}  // namespace kelthar::sim::testing
