// Whole calls through the component interface, with the program's handlers run by the real program, in
// virtual time: the inbound relay, the pass-through and every way a relayed call can end.
#include <gtest/gtest.h>

#include "platform/sim/CardNames.h"
#include "platform/sim/FarEnd.h"
#include "telephony/Values.h"
#include "tests/sim/support/SimHarness.h"
#include "tests/sim/support/SimProgram.h"

namespace kelthar::sim::testing {
namespace {

using telephony::Ev;

std::string joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const auto& line : lines) all += line + "\n";
    return all;
}

// Fixture for calls that need a full program behind them. Pair p is network port p and PABX port p
// + 30, so a call arriving at 5 leaves by 35, and one arriving at 31 leaves by 1.
class CallFlowTest : public ::testing::Test {
protected:
    CallFlowTest() : announcement(700, 2000), program(h, announcement) {
        program.start();
        // One frequency per source, so that toneMs tells who was heard: 700 Hz is the
        // announcement, 1000 Hz the party on the network side and 1400 Hz the one at the PABX. The
        // tests look up these same three.
        h.world().listenFor(700);
        h.world().listenFor(1000);
        h.world().listenFor(1400);
    }

    // Every port and both far ends of pair (p, p+30) idle, nothing left running.
    void expectPairIdle(int p) {
        // The limit is two minutes of virtual time, in milliseconds. EXPECT rather than ASSERT
        // lets the port checks below still run after a timeout and name the port that is stuck.
        EXPECT_TRUE(h.run([&] { return h.world().quiescent(); }, 120'000))
            << joined(program.log) << h.report.str();
        for (int port : {p, p + 30}) {
            EXPECT_EQ(h.world().port(port).state(), CardPort::State::Idle) << port;
            EXPECT_EQ(h.world().farEnd(port).state(), FarEnd::State::Idle) << port;
            // Both directions are checked: idle bits sent alone would not show that the far end
            // has released the line too.
            EXPECT_EQ(h.world().port(port).lineTxBits(), telephony::R2_IDLE) << port;
            EXPECT_EQ(h.world().port(port).lineRxBits(), telephony::R2_IDLE) << port;
        }
    }

    // Members are built in the order declared. The program takes references to the harness and the
    // announcement, so both must stand before it; they are then also destroyed after it.
    SimHarness h;
    TempWav announcement;
    SimProgram program;
};

TEST_F(CallFlowTest, InboundCallHearsTheAnnouncementIsRelayedAndBridgedBothWays) {
    CallPlan pabx;
    pabx.rings = 2;
    pabx.speech.toneHz = 1400;
    // The plan says how the PABX answers extension 2000 and must be in place before the program
    // relays the call there. The caller's own behaviour travels with call() instead.
    h.world().setPlan(Side::Pabx, "2000", pabx);
    CallPlan caller;
    caller.speech.toneHz = 1000;
    caller.clearAfterMs = 12'000;  // talks well past the bridge, then hangs up
    ASSERT_TRUE(h.world().farEnd(5).call("1133334444", "2000", caller));

    // Stops as soon as the relayed leg has its outcome, while the call is still up. The checks up
    // to the next wait therefore see the pair mid-call.
    ASSERT_TRUE(h.run([&] { return !h.values(Ev::OnAfterMakeCall, 35).empty(); })) << joined(program.log);
    EXPECT_EQ(program.ports.sNumeroB[5], "2000");
    EXPECT_EQ(program.ports.sNumeroA[5], "1133334444");
    // 0 is the reason given when a recording plays to its end, so the announcement was not cut
    // short.
    EXPECT_EQ(h.values(Ev::OnPlayStop, 5), std::vector<int>{0});
    // 5 is the outcome of an answered relay. The whole list is compared, so a second outcome on
    // the port would fail as well.
    EXPECT_EQ(h.values(Ev::OnAfterMakeCall, 35), std::vector<int>{5});
    EXPECT_EQ(h.world().farEnd(35).last().dnis, "2000");
    EXPECT_EQ(h.world().farEnd(35).last().ani, "1133334444");

    expectPairIdle(5);
    // last() still holds the record of the finished call, so tone totals are read once the pair is
    // idle and can no longer grow.
    const auto& caller5 = h.world().farEnd(5).last();
    const auto& pabx35 = h.world().farEnd(35).last();
    // The recording lasts 2000 ms, so between 1900 and 2100 ms of 700 Hz must have arrived. The
    // voices below get only a lower bound, because their length depends on when the bridge came
    // up.
    EXPECT_NEAR(caller5.toneMs.at(700), 2000, 100) << "the announcement reached the caller";
    EXPECT_GT(caller5.toneMs.at(1400), 1000) << "the PABX's voice crossed the bridge";
    EXPECT_GT(pabx35.toneMs.at(1000), 1000) << "the caller's voice crossed the bridge";
    // No port is given, so this counts both legs: one detection in all, not one for each port.
    EXPECT_EQ(h.all(Ev::OnBusyDetected).size(), 1u) << "the caller's clearing tone tears the pair down";
}

TEST_F(CallFlowTest, PabxCallPassesThroughToTheNetworkAndBothPortsComeBackToTheCard) {
    CallPlan network;
    network.rings = 1;
    network.speech.toneHz = 1000;
    h.world().setPlan(Side::Network, "1133334444", network);
    CallPlan pabx;
    pabx.speech.toneHz = 1400;
    pabx.clearAfterMs = 5000;
    ASSERT_TRUE(h.world().farEnd(31).call("2001", "1133334444", pabx));

    // The outgoing flags are expected to be 1 only while the call passes through, so the run stops
    // at the conversation and they are read before the pair is torn down.
    ASSERT_TRUE(h.run([&] { return h.world().farEnd(1).state() == FarEnd::State::Talking; }))
        << joined(program.log) << h.report.str();
    EXPECT_EQ(h.world().farEnd(1).last().dnis, "1133334444");
    EXPECT_EQ(h.world().farEnd(1).last().ani, "2001");
    EXPECT_EQ(program.ports.nFlagSaida[1], 1);
    EXPECT_EQ(program.ports.nFlagSaida[31], 1);

    expectPairIdle(1);
    // Read after the pair is idle: the two flags that were 1 during the conversation must have
    // been reset by the program's own clean-up.
    EXPECT_TRUE(program.flagsClear()) << joined(program.log);
    EXPECT_TRUE(h.world().farEnd(31).last().answered);
    EXPECT_GT(h.world().farEnd(31).last().toneMs.at(1000), 1000) << "network voice reached the PABX";
    EXPECT_GT(h.world().farEnd(1).last().toneMs.at(1400), 1000) << "PABX voice reached the network";
    // Both E1 threads are back: the card refuses to send line signals over them.
    EXPECT_EQ(h.olib->SendR2Signal(1, 9), code(Result::ThreadEnabled));
    EXPECT_EQ(h.olib->SendR2Signal(31, 9), code(Result::ThreadEnabled));
    // Nothing may be left waiting for delivery, since a late event could act on a pair that is
    // already free.
    EXPECT_TRUE(h.host.queue.empty());
}

TEST_F(CallFlowTest, PassThroughEndsCleanlyWhenTheNetworkSideHangsUpFirst) {
    CallPlan network;
    network.rings = 1;
    network.clearAfterMs = 4000;
    h.world().setPlan(Side::Network, "1133334444", network);
    // The PABX caller gets a default plan with no clearing time set, which leaves the 4000 ms on
    // the network side as the one hang-up the test asks for.
    ASSERT_TRUE(h.world().farEnd(31).call("2001", "1133334444", CallPlan{}));
    ASSERT_TRUE(h.run([&] { return h.world().farEnd(1).state() == FarEnd::State::Talking; }));
    expectPairIdle(1);
    EXPECT_TRUE(program.flagsClear()) << joined(program.log);
    // clearedHere tells the two ends apart: true where the hang-up began, false at the end that
    // was cleared by the other. That second end must also finish without a signalling error.
    EXPECT_TRUE(h.world().farEnd(1).last().clearedHere);
    EXPECT_FALSE(h.world().farEnd(31).last().clearedHere);
    EXPECT_TRUE(h.world().farEnd(31).last().error.empty()) << h.world().farEnd(31).last().error;
    EXPECT_EQ(h.olib->SendR2Signal(1, 9), code(Result::ThreadEnabled));
    EXPECT_EQ(h.olib->SendR2Signal(31, 9), code(Result::ThreadEnabled));
}

// One way for a relayed call to end. The table below fills the fields by position, so their order
// here must match it.
struct Ending {
    const char* name;
    CallPlan pabx;
    CallPlan caller;
    int announcementMs;
    Ev expected;  // the event that tells the program what happened
    // 5 when the event comes from the caller's leg, 35 when it comes from the PABX's.
    int expectedPort;
    // Empty when the call ends before the relay has an outcome, as when the caller clears during
    // the announcement.
    std::vector<int> outcome;  // OnAfterMakeCall on port 35
};

// GoogleTest finds this by argument-dependent lookup and shows the row's name in failures instead
// of its raw bytes.
void PrintTo(const Ending& ending, std::ostream* out) {
    *out << ending.name;
}

// Does not build on CallFlowTest, whose announcement is fixed at 2000 ms: here each row brings its
// own length, so the test body builds the harness and program itself.
class CallEndingTest : public ::testing::TestWithParam<Ending> {};

// Shortens the rows of the table. Fields not set here, such as rings and speech, keep CallPlan's
// defaults.
CallPlan plan(CallPlan::Answer answer, int clearAfterMs = -1, bool faxCaller = false) {
    CallPlan p;
    p.answer = answer;
    p.clearAfterMs = clearAfterMs;
    p.faxCaller = faxCaller;
    return p;
}

TEST_P(CallEndingTest, EndsWithThePairIdle) {
    const Ending& ending = GetParam();
    SimHarness h;
    TempWav announcement(700, ending.announcementMs);
    SimProgram program(h, announcement);
    program.start();
    h.world().setPlan(Side::Pabx, "2000", ending.pabx);
    ASSERT_TRUE(h.world().farEnd(5).call("1133334444", "2000", ending.caller));

    // Waits for the event itself, not just for silence, so a call that ended for some other reason
    // is noticed. The checks go on after a timeout, and the outcome below then helps to explain
    // it.
    EXPECT_TRUE(h.run([&] { return !h.all(ending.expected, ending.expectedPort).empty(); }))
        << joined(program.log) << h.report.str();
    EXPECT_TRUE(h.run([&] { return h.world().quiescent(); }, 120'000))
        << joined(program.log) << h.report.str();
    for (int port : {5, 35}) {
        EXPECT_EQ(h.world().port(port).state(), CardPort::State::Idle) << port;
        EXPECT_EQ(h.world().farEnd(port).state(), FarEnd::State::Idle) << port;
    }
    // Compared once everything is quiet, so a late second outcome would show. An empty list
    // demands that none was raised.
    EXPECT_EQ(h.values(Ev::OnAfterMakeCall, 35), ending.outcome) << joined(program.log);
}

// Outcomes are 3 for no answer, 4 for busy or refused and 5 for answered, by voice or by fax. The
// times decide which ending comes first: a caller clearing at 500 ms falls well inside an 8000 ms
// announcement, while callers given 60,000 ms stay on long enough for the PABX's side to end the
// attempt.
INSTANTIATE_TEST_SUITE_P(Endings, CallEndingTest,
                         ::testing::Values(Ending{"PabxBusy",
                                                  plan(CallPlan::Answer::Busy),
                                                  plan(CallPlan::Answer::AfterRings, 60'000),
                                                  1000,
                                                  Ev::OnBusyDetected,
                                                  35,
                                                  {4}},
                                           Ending{"PabxRefusesWithR2Busy",
                                                  plan(CallPlan::Answer::Reject),
                                                  plan(CallPlan::Answer::AfterRings, 8000),
                                                  1000,
                                                  Ev::OnBusyDetected,
                                                  5,
                                                  {4}},
                                           Ending{"PabxNeverAnswers",
                                                  plan(CallPlan::Answer::Never),
                                                  plan(CallPlan::Answer::AfterRings, 60'000),
                                                  1000,
                                                  Ev::OnCalling,
                                                  35,
                                                  {3}},
                                           Ending{"FaxFromTheCallerDuringTheAnnouncement",
                                                  plan(CallPlan::Answer::AfterRings),
                                                  plan(CallPlan::Answer::AfterRings, -1, true),
                                                  5000,
                                                  Ev::OnFaxDetected,
                                                  5,
                                                  {}},
                                           Ending{"CallerClearsDuringTheAnnouncement",
                                                  plan(CallPlan::Answer::AfterRings),
                                                  plan(CallPlan::Answer::AfterRings, 500),
                                                  8000,
                                                  Ev::OnBusyDetected,
                                                  5,
                                                  {}},
                                           Ending{"PabxAnswersWithFax",
                                                  plan(CallPlan::Answer::Fax),
                                                  plan(CallPlan::Answer::AfterRings, 60'000),
                                                  1000,
                                                  Ev::OnFaxDetected,
                                                  35,
                                                  {5}}),
                         [](const ::testing::TestParamInfo<Ending>& info) {
                             // The name becomes part of the test's name, where GoogleTest accepts
                             // only letters, digits and underscores, and it must be unique in the
                             // table.
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace kelthar::sim::testing
