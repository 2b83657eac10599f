// The card's R2 against the far ends, in virtual time, below the component interface.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <vector>

#include "platform/sim/CardNames.h"
#include "platform/sim/FarEnd.h"
#include "platform/sim/World.h"
#include "telephony/TextCodec.h"
#include "telephony/Values.h"

namespace kelthar::sim {
namespace {

using telephony::Ev;

// Keeps events in posting order and never clears them, so counts accumulate over a whole test. A
// wait for "count > 0" therefore works once per event and port.
struct Recorder : EventSink {
    std::vector<telephony::Event> events;
    void post(telephony::Event event) override { events.push_back(std::move(event)); }

    // The events of `id` on `port`, as their second argument (or 0 when they have one argument only).
    std::vector<int> values(Ev id, int port) const {
        // The id is compared first, so the port is read only from events of the wanted kind;
        // std::get would throw if such an event's first argument were not a 16-bit integer. A
        // second argument of another type, such as the text of OnCallerID, also gives 0, which
        // keeps one entry per matching event and lets count() rely on the size.
        std::vector<int> out;
        for (const auto& e : events)
            if (e.dispId == static_cast<std::int16_t>(id) && std::get<std::int16_t>(e.args[0]) == port)
                out.push_back(e.argc > 1 && std::holds_alternative<std::int16_t>(e.args[1])
                                  ? std::get<std::int16_t>(e.args[1])
                                  : 0);
        return out;
    }
    std::size_t count(Ev id, int port) const { return values(id, port).size(); }
};

class WorldTest : public ::testing::Test {
protected:
    // The library is marked started and every port gets its thread before the first tick, so a
    // test can use any port straight away.
    WorldTest() {
        world.setStarted(true);
        for (int p = 1; p <= World::kPorts; ++p) world.port(p).createThread();
    }

    // Ticks before it asks, so at least one tick passes even when `done` already holds. It gives
    // up with false after `maxMs` of virtual time; callers wrap it in ASSERT_TRUE so that a
    // stalled call ends the test there.
    bool runUntil(const std::function<bool()>& done, int maxMs = 60'000) {
        for (int ms = 0; ms < maxMs; ms += kTickMs) {
            world.tick();
            if (done()) return true;
        }
        return false;
    }
    // The condition never holds, so the full time always passes and the false result means nothing
    // here.
    void runMs(int ms) {
        runUntil([] { return false; }, ms);
    }
    bool allIdle() { return world.quiescent(); }

    // `world` is built with references to the recorder and the report, so both must stay declared
    // before it: they are then constructed earlier and destroyed later.
    Recorder recorder;
    std::ostringstream report;
    World world{recorder, &report};
};

TEST_F(WorldTest, NetworkCallArrivesWithItsNumbersAndRingsUntilPickedUp) {
    // Port 5 is on the public network's side, so the far end starts this call and the card
    // receives it.
    ASSERT_TRUE(world.farEnd(5).call("1133334444", "2000", CallPlan{}));
    ASSERT_TRUE(runUntil([&] { return recorder.count(Ev::OnRingDetected, 5) > 0; }));
    EXPECT_EQ(recorder.values(Ev::OnE1StateChange, 5), std::vector<int>{4109});
    EXPECT_EQ(world.port(5).bNumber(), "2000");
    ASSERT_EQ(recorder.count(Ev::OnCallerID, 5), 1u);
    for (const auto& e : recorder.events) {
        if (e.dispId == static_cast<std::int16_t>(Ev::OnCallerID)) {
            EXPECT_EQ(telephony::toNarrow(std::get<std::u16string>(e.args[1])), "1133334444");
        }
    }

    runMs(5000);  // an unanswered call keeps ringing
    // The total includes the ring waited for above, so exactly one more may come in these 5000 ms.
    EXPECT_EQ(recorder.count(Ev::OnRingDetected, 5), 2u);

    EXPECT_EQ(world.port(5).pickup(), Result::Ok);
    // No tick runs between pickup() and this check, so the event has to be posted from within the
    // call itself.
    EXPECT_EQ(recorder.count(Ev::OnAfterPickup, 5), 1u);
    ASSERT_TRUE(runUntil([&] { return world.farEnd(5).state() == FarEnd::State::Talking; }));
    EXPECT_EQ(world.port(5).lineTxBits(), 0x5);  // answered

    world.farEnd(5).clear();
    ASSERT_TRUE(runUntil([&] { return allIdle(); }));
    EXPECT_EQ(world.port(5).state(), CardPort::State::Idle);
    // last() is read after everything has gone idle, so the record of the call must survive its
    // clearing.
    EXPECT_TRUE(world.farEnd(5).last().answered);
}

TEST_F(WorldTest, CardCallReachesThePabxWithItsNumbersAndReportsProgress) {
    // The caller's number has to be set before makeCall(), and it comes back below as the far
    // end's `ani`.
    world.port(35).setANumber("1133334444");
    ASSERT_EQ(world.port(35).makeCall("2000"), Result::Ok);
    ASSERT_TRUE(runUntil([&] { return recorder.count(Ev::OnAfterMakeCall, 35) > 0; }));
    // The whole list is compared, so a state that is missing, repeated or out of order fails the
    // test.
    EXPECT_EQ(recorder.values(Ev::OnCallStateChange, 35), (std::vector<int>{8, 9, 10}));
    EXPECT_EQ(recorder.count(Ev::OnCalling, 35), 2u);  // the PABX answers after two rings
    EXPECT_EQ(recorder.values(Ev::OnAfterMakeCall, 35), std::vector<int>{5});
    EXPECT_EQ(world.farEnd(35).last().dnis, "2000");
    EXPECT_EQ(world.farEnd(35).last().ani, "1133334444");

    EXPECT_EQ(world.port(35).hangup(), Result::Ok);
    ASSERT_TRUE(runUntil([&] { return allIdle(); }));
    EXPECT_EQ(world.farEnd(35).state(), FarEnd::State::Idle);
    EXPECT_NE(report.str().find("pabx 35: chamada recebida de 1133334444 para 2000"), std::string::npos)
        << report.str();
}

// Each side keeps its own call plans and its own number length: a number known on one side is unknown on
// the other, and the public network waits for ten digits where the PABX takes four.
TEST_F(WorldTest, EachSideAnswersByItsOwnPlansAndNumberLength) {
    // Each side knows one number and rejects all others by default. "1133334444" is answered on
    // the network and busy on the PABX, while "2000" is the other way round.
    CallPlan answers;
    answers.rings = 1;
    CallPlan rejects;
    rejects.answer = CallPlan::Answer::Reject;
    world.setPlan(Side::Network, "1133334444", answers);
    world.setDefaultPlan(Side::Network, rejects);
    world.setPlan(Side::Pabx, "2000", answers);
    world.setDefaultPlan(Side::Pabx, rejects);

    struct Case {
        int port;
        const char* number;
        telephony::CallOutcome outcome;
    };
    // Every row uses a port of its own because the recorder keeps old events: on a reused port the
    // wait for OnAfterMakeCall would end at once on the previous call's result.
    for (const Case& c :
         {Case{5, "1133334444", telephony::CallOutcome::Answered},
          Case{6, "2000", telephony::CallOutcome::Busy}, Case{35, "2000", telephony::CallOutcome::Answered},
          Case{36, "1133334444", telephony::CallOutcome::Busy}}) {
        SCOPED_TRACE(c.port);
        ASSERT_EQ(world.port(c.port).makeCall(c.number), Result::Ok);
        ASSERT_TRUE(runUntil([&] { return recorder.count(Ev::OnAfterMakeCall, c.port) > 0; }));
        EXPECT_EQ(recorder.values(Ev::OnAfterMakeCall, c.port),
                  std::vector<int>{static_cast<int>(c.outcome)});
        // An answered call stays up until the test hangs up. A rejected one must return to idle
        // without any hangup from here.
        if (c.outcome == telephony::CallOutcome::Answered) {
            EXPECT_EQ(world.farEnd(c.port).last().dnis, c.number);
            EXPECT_EQ(world.port(c.port).hangup(), Result::Ok);
        }
        // Waits for the whole world to settle, so that no row starts while the previous call is
        // still clearing.
        ASSERT_TRUE(runUntil([&] { return allIdle(); }));
    }
}

}  // namespace
}  // namespace kelthar::sim
