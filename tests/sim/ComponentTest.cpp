// The simulated card's operations one by one: answers, result codes and texts, argument checks, line
// signals under and outside the E1 thread, playback, and how its clock follows the host.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <thread>

#include "platform/sim/CardNames.h"
#include "platform/sim/FarEnd.h"
#include "platform/sim/Timeslot.h"
#include "telephony/LineNotes.h"
#include "telephony/Values.h"
#include "tests/sim/support/SimHarness.h"

namespace kelthar::sim::testing {
namespace {

using telephony::ComponentFailure;
using telephony::Ev;
using telephony::Op;
using telephony::Value;

// Each test gets a fresh harness whose library is not yet started. Tests that need a running card
// call startUp() themselves, which leaves the others free to check what happens before it.
class ComponentTest : public ::testing::Test {
protected:
    SimHarness h;
};

TEST_F(ComponentTest, AnswersCountsVersionsAndStartsOnce) {
    // Asked before StartOmbrelLib on purpose: the counts and versions answer without it, while
    // CreateE1Thread further down does not.
    EXPECT_EQ(h.olib->GetCardsCount(), 2);
    EXPECT_EQ(h.olib->GetPortsCount(), 60);
    telephony::TextBuffer buffer;
    ASSERT_EQ(h.olib->GetVersion(buffer, 0), 0);
    EXPECT_NE(buffer.text().find("OpenR2"), std::string_view::npos);
    ASSERT_EQ(h.olib->GetVersion(buffer, 1), 0);
    EXPECT_FALSE(buffer.text().empty());
    // 0 and 1 are the selectors that have a version text; the next one up must return an error
    // code.
    EXPECT_NE(h.olib->GetVersion(buffer, 2), 0);

    EXPECT_EQ(h.olib->CreateE1Thread(1), code(Result::NotStarted));
    EXPECT_EQ(h.olib->StartOmbrelLib(), 0);
    EXPECT_EQ(h.olib->StartOmbrelLib(), code(Result::AlreadyStarted));
    EXPECT_EQ(h.olib->CreateE1Thread(1), 0);
    // The first call gave port 1 its thread, so the same call again is refused instead of
    // replacing it.
    EXPECT_EQ(h.olib->CreateE1Thread(1), code(Result::ThreadExists));
    EXPECT_EQ(h.olib->SetCardParamA(2, 1), 0);
    // Cards are numbered from 1 and there are two, so 2 is accepted above and 3 is the first one
    // out of range.
    EXPECT_EQ(h.olib->SetCardParamB(3, 2), code(Result::InvalidCard));
    EXPECT_EQ(h.olib->ShutDownOmbrelLib(), 0);
    // Shutting down brings back the state before the start: the operations are refused with the
    // same code as at the top.
    EXPECT_EQ(h.olib->Hangup(1), code(Result::NotStarted));
}

TEST_F(ComponentTest, EveryResultCodeHasItsOwnPortugueseText) {
    // A set drops duplicates, so its size equals the table's only if no two codes share a text.
    std::set<std::string> texts;
    for (const auto& row : kResultTexts) {
        const std::string text = h.resultText(code(row.code));
        EXPECT_FALSE(text.empty());
        texts.insert(text);
    }
    EXPECT_EQ(texts.size(), kResultTexts.size());
    EXPECT_EQ(h.resultText(0), "Sucesso");
    // A code outside the table still gets a text, with the number in it, so a log line keeps the
    // value.
    EXPECT_EQ(h.resultText(-7), "Código de erro desconhecido: -7");
}

TEST_F(ComponentTest, CallsThatDoNotFitTheOperationFailOutright) {
    // Started first, so that what is refused below is refused for its arguments and not because
    // the library is down.
    h.startUp();
    const Value one{std::int16_t{1}};
    EXPECT_THROW(h.component->invoke(9999, {}), ComponentFailure);
    // Three misfits follow: no argument where a port is needed, text in place of a number, and a
    // buffer reference that points nowhere. Each must throw before any result code is returned.
    EXPECT_THROW(h.component->invoke(static_cast<std::int16_t>(Op::Hangup), {}), ComponentFailure);
    const Value textInsteadOfPort[] = {Value{std::u16string(u"1")}};
    EXPECT_THROW(h.component->invoke(static_cast<std::int16_t>(Op::Hangup), textInsteadOfPort),
                 ComponentFailure);
    const Value nullBuffer[] = {one, Value{telephony::BufferRef{nullptr}}};
    EXPECT_THROW(h.component->invoke(static_cast<std::int16_t>(Op::GetErrorMessage), nullBuffer),
                 ComponentFailure);
    // A port out of range is an answer, not a failure.
    EXPECT_EQ(h.olib->Hangup(0), code(Result::InvalidPort));
    // Ports run from 1 to 60, so 0 and 61 are the nearest wrong values. Operations that return no
    // code answer false or an empty text for them.
    EXPECT_EQ(h.olib->Hangup(61), code(Result::InvalidPort));
    EXPECT_FALSE(h.olib->IsPlaying(61));
    EXPECT_EQ(h.olib->GetBNumber(61), u"");
}

TEST_F(ComponentTest, AcceptsAnyStoredStateBlock) {
    // A full block of 0xFF bytes and an empty one are both taken without an exception, so the host
    // can hand back whatever it has stored.
    std::vector<std::uint8_t> block(99, 0xFF);
    EXPECT_NO_THROW(h.component->loadState(block));
    EXPECT_NO_THROW(h.component->loadState({}));
}

TEST_F(ComponentTest, RefusesWhatTheLineOrThePortCannotDo) {
    h.startUp();
    EXPECT_EQ(h.olib->Pickup(3, 1000), code(Result::NoCall));
    EXPECT_EQ(h.olib->MakeCall(33, 0, u"20x0", u"", true, 1), code(Result::InvalidNumber));
    EXPECT_EQ(h.olib->LocalBridgeDisconnect(1, 31), code(Result::NoBridge));
    EXPECT_EQ(h.olib->LocalBridgeConnect(1, 1), code(Result::InvalidPort));
    EXPECT_EQ(h.olib->StopPlayFile(1), code(Result::NotPlaying));
    // The order of these steps matters. With the thread on, the signal is refused for that reason;
    // only after DisableE1Thread does the range check show. Line signals are four bits, 0 to 15,
    // so 16 is the first invalid one.
    EXPECT_EQ(h.olib->SendR2Signal(1, 5), code(Result::ThreadEnabled));
    EXPECT_EQ(h.olib->DisableE1Thread(1), 0);
    EXPECT_EQ(h.olib->SendR2Signal(1, 16), code(Result::InvalidSignal));
    EXPECT_EQ(h.olib->MakeCall(1, 0, u"2000", u"", true, 1), code(Result::ThreadDisabled));
    EXPECT_EQ(h.olib->Hangup(1), 0);  // nothing of the card's own to hang up

    // No time runs between the two calls, so the first is still being set up when the second finds
    // the port taken.
    ASSERT_EQ(h.olib->MakeCall(33, 0, u"2000", u"", true, 1), 0);
    EXPECT_EQ(h.olib->MakeCall(33, 0, u"2000", u"", true, 1), code(Result::PortBusy));
}

TEST_F(ComponentTest, LineSignalsReportedAndSentWhileTheE1ThreadIsOff) {
    h.startUp();
    ASSERT_EQ(h.olib->DisableE1Thread(31), 0);
    ASSERT_TRUE(h.world().farEnd(31).call("2001", "1133334444", CallPlan{}));
    ASSERT_TRUE(h.run([&] { return !h.values(Ev::OnR2Received, 31).empty(); }));
    // 1 is the value reported for a seizure. Reports go on with the thread off, which lets the
    // program follow the line by itself.
    EXPECT_EQ(h.values(Ev::OnR2Received, 31), std::vector<int>{1});
    // Far longer than the 20 ms an active thread needs to acknowledge, so idle bits afterwards
    // mean that no answer is coming.
    h.runFor(500);
    // The card's OpenR2 never saw the seizure: nothing acknowledged it.
    EXPECT_EQ(h.world().port(31).lineTxBits(), telephony::R2_IDLE);
    EXPECT_TRUE(h.all(Ev::OnRingDetected).empty());

    ASSERT_EQ(h.olib->SendR2Signal(31, 13), 0);
    h.runFor(100);
    // Reads the bits on the far end's own channel of the device, not the card's record of what it
    // sent, so the signal is known to have crossed the line.
    EXPECT_EQ(h.world().device().find(Timeslot::farEndChannel(31))->rxBits, 13)
        << "the far end receives what the program sent";
}

TEST_F(ComponentTest, EnabledThreadActsOnASeizureOneRecognitionTimeAfterItIsReported) {
    h.startUp();
    ASSERT_TRUE(h.world().farEnd(7).call("1133334444", "2000", CallPlan{}));
    ASSERT_TRUE(h.run([&] { return !h.values(Ev::OnR2Received, 7).empty(); }));
    // Control returns to the test between the report and the card's reaction. A program that
    // disables the thread on this event therefore still gets in ahead of the acknowledgement.
    EXPECT_EQ(h.world().port(7).lineTxBits(), telephony::R2_IDLE) << "reported before the card acts on it";
    h.world().tick();
    EXPECT_EQ(h.world().port(7).lineTxBits(), telephony::R2_SEIZE_ACK) << "acknowledged 20 ms later";
}

TEST_F(ComponentTest, CallToALineOutOfServiceEndsWithoutDialTone) {
    h.startUp();
    h.world().farEnd(44).setInService(false);
    // The call is accepted with 0 even though the line is dead: the failure comes later, as an
    // event.
    ASSERT_EQ(h.olib->MakeCall(44, 0, u"2000", u"", true, 1), 0);
    ASSERT_TRUE(h.run([&] { return !h.values(Ev::OnAfterMakeCall, 44).empty(); }));
    // 8 is raised by MakeCall itself. Nothing may follow it, as the call never got any further;
    // the outcome 1 then reports the missing dial tone.
    EXPECT_EQ(h.values(Ev::OnCallStateChange, 44), std::vector<int>{8});
    EXPECT_EQ(h.values(Ev::OnAfterMakeCall, 44), std::vector<int>{1});
    h.world().farEnd(44).setInService(true);
    EXPECT_TRUE(h.run([&] { return h.world().quiescent(); }));
    EXPECT_EQ(h.world().port(44).state(), CardPort::State::Idle);
}

TEST_F(ComponentTest, AlarmsAreReportedAndADownSpanRefusesCalls) {
    h.startUp();
    h.world().setAlarm(2, 16, true);
    // Port 35 belongs to the second span, ports 31 to 60, and port 5 to the first. Alarm 16 takes
    // down only the span it is raised on.
    EXPECT_EQ(h.olib->MakeCall(35, 0, u"2000", u"", true, 1), code(Result::SpanInAlarm));
    EXPECT_EQ(h.olib->MakeCall(5, 0, u"2000", u"", true, 1), 0) << "the other span is fine";
    // Raised before 16 is cleared, so the span is never without an alarm and the accepted call
    // shows that alarm 2 alone does not block it.
    h.world().setAlarm(2, 2, true);
    h.world().setAlarm(2, 16, false);
    EXPECT_EQ(h.olib->MakeCall(35, 0, u"2000", u"", true, 1), 0) << "a remote alarm leaves the frames up";
    std::vector<std::vector<int>> alarms;
    // Read from the host's queue because the test never runs the clock, so the events have not
    // been delivered yet.
    for (const auto& e : h.host.queue)
        if (id(e) == Ev::OnE1Alarm) alarms.push_back({i16(e, 0), i16(e, 1), i16(e, 2), i16(e, 3)});
    // The third number is the alarm and the last is 1 when raised, 0 when cleared. Every change
    // gives its own event, in the order made.
    EXPECT_EQ(alarms, (std::vector<std::vector<int>>{{2, 2, 16, 1}, {2, 2, 2, 1}, {2, 2, 16, 0}}));
}

TEST_F(ComponentTest, PlaybackRefusesMissingAndUnreadableFilesWithTheirOwnCodes) {
    h.startUp();
    const auto missing = tempPath("no-such-file.wav");
    const auto garbage = tempPath("garbage.wav");
    // The temporary stream closes at the end of this statement, so the text is on disk before
    // PlayFile opens it.
    std::ofstream(garbage) << "not a sound file";
    EXPECT_EQ(h.olib->PlayFile(1, missing.u16string(), u"", 0), code(Result::FileMissing));
    EXPECT_EQ(h.olib->PlayFile(1, garbage.u16string(), u"", 0), code(Result::FileUnreadable));
    EXPECT_NE(h.resultText(code(Result::FileMissing)), h.resultText(code(Result::FileUnreadable)));
    std::filesystem::remove(garbage);
}

TEST_F(ComponentTest, PlaybackLastsAsLongAsTheRecordingWhateverItsRate) {
    h.startUp();
    // 1500 ms at 44,100 samples a second is 66,150 samples. Sent one by one at the line's 8000 a
    // second they would last over 8 seconds, so the timing below fails unless the rate is
    // converted.
    TempWav wav(700, 1500, 44100);
    ASSERT_EQ(h.olib->PlayFile(2, wav.path().u16string(), u"", 0), 0);
    EXPECT_TRUE(h.olib->IsPlaying(2));
    ASSERT_TRUE(h.run([&] { return !h.values(Ev::OnPlayStop, 2).empty(); }));
    EXPECT_EQ(h.values(Ev::OnPlayStop, 2), std::vector<int>{0});
    EXPECT_NEAR(static_cast<double>(h.world().clock().nowMs()), 1500, 40);
    EXPECT_FALSE(h.olib->IsPlaying(2));

    ASSERT_EQ(h.olib->PlayFile(2, wav.path().u16string(), u"", 0), 0);
    EXPECT_EQ(h.olib->StopPlayFile(2), 0);
    // Twice the length of the recording, so an end that was still scheduled would have been
    // reported by now. The count stays at the one from the first playback.
    h.runFor(3000);
    EXPECT_EQ(h.values(Ev::OnPlayStop, 2).size(), 1u) << "a stop the program asked for raises nothing";
}

TEST_F(ComponentTest, VirtualClockSleepsWhenIdleAndWakesTheHostForNewWork) {
    // An empty answer means there is no next moment to wait for, and the host may sleep until it
    // is woken.
    EXPECT_FALSE(h.component->idle().has_value()) << "not started: nothing scheduled";
    h.startUp();
    h.runFor(200);
    EXPECT_FALSE(h.component->idle().has_value());
    const std::int64_t before = h.world().clock().nowMs();
    const int wakes = h.host.wakes;
    ASSERT_EQ(h.olib->MakeCall(40, 0, u"2000", u"", true, 1), 0);
    // One wake is enough for both events the call queues. Without it a host sleeping on an empty
    // idle() would not notice the new work.
    EXPECT_EQ(h.host.wakes, wakes + 1);
    EXPECT_EQ(h.world().clock().nowMs(), before) << "time moves only in idle()";
    // OnCallStateChange 8, raised by the call, and the note of the seizure now sent, both delivered later.
    ASSERT_EQ(h.host.queue.size(), 2u);
    EXPECT_EQ(h.host.queue[0].dispId, static_cast<std::int16_t>(Ev::OnCallStateChange));
    EXPECT_EQ(h.host.queue[1].dispId, static_cast<std::int16_t>(telephony::LineNote::BitsSent));
    EXPECT_EQ(std::get<std::int16_t>(h.host.queue[1].args[1]), telephony::R2_SEIZURE);
    // Zero asks to be called again at once; virtual time has no reason to make the host wait.
    EXPECT_EQ(h.component->idle(), std::chrono::milliseconds(0));
}

// Builds its own harness, because the fixture's has no way to be given the real-time option.
TEST(RealTimeTest, FollowsTheWallClock) {
    SimOptions options;
    options.realTime = true;
    SimHarness h(options);
    h.startUp();
    ASSERT_TRUE(h.world().farEnd(3).call("1133334444", "2000", CallPlan{}));
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(300)) {
        // Drops the events undelivered: no program is attached, and only the clock is under test.
        // The call is there to keep work scheduled, so that idle() has a wait to return each time.
        h.host.queue.clear();
        const auto wait = h.component->idle();
        ASSERT_TRUE(wait.has_value());
        // Waits never exceed one 20 ms tick, the step in which line signals are handled.
        EXPECT_LE(wait->count(), 20);
        std::this_thread::sleep_for(*wait);
    }
    // The margin of 60 ms, three ticks, allows for sleeps that run over on a busy machine.
    EXPECT_NEAR(static_cast<double>(h.world().clock().nowMs()), 300, 60);
}

}  // namespace
}  // namespace kelthar::sim::testing
