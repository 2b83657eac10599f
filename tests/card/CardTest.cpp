// The card driven by a line and a host written here, with no simulated world: all the card needs from what
// carries it is what CardLine and CardHost give.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "platform/card/Card.h"
#include "platform/card/DahdiAbi.h"
#include "tests/card/MfSequence.h"
#include "telephony/TextCodec.h"
#include "telephony/LineNotes.h"
#include "telephony/Operations.h"
#include "telephony/Values.h"

namespace kelthar::card {
namespace {

using telephony::Ev;
using telephony::Op;
using telephony::Value;

using Sent = std::vector<std::pair<int, int>>;  // (port, ABCD) as the line was told, in order

// Records what the card sends on the wire; natively bridges when told to.
struct RecordingLine : CardLine {
    Sent sent;
    std::vector<int> cleared;
    bool native = false;

    void transmitBits(int port, int abcd) override { sent.emplace_back(port, abcd); }
    bool crossConnect(int, int) override { return native; }
    void clearConnect(int port) override { cleared.push_back(port); }
};

// Collects events; time moves only when the test says.
struct ManualHost : CardHost {
    std::int64_t now = 0;
    std::multimap<std::int64_t, Action> timers;
    std::vector<telephony::Event> events;
    int wakes = 0;

    void post(telephony::Event event) override { events.push_back(std::move(event)); }
    void after(std::int64_t ms, Action action) override {
        timers.emplace(now + ms * 1000, std::move(action));
    }
    void wake() override { ++wakes; }
    std::int64_t nowUs() const override { return now; }

    std::vector<std::vector<int>> eventsOf(Ev id) const {
        std::vector<std::vector<int>> out;
        for (const auto& e : events) {
            if (e.dispId != static_cast<std::int16_t>(id)) continue;
            std::vector<int>& args = out.emplace_back();
            for (int i = 0; i < e.argc; ++i) args.push_back(std::get<std::int16_t>(e.args[i]));
        }
        return out;
    }
};

class CardTest : public ::testing::Test {
protected:
    static constexpr std::int16_t kPort = 5;

    CardTest() {
        op(Op::StartOmbrelLib, {});
        op(Op::CreateE1Thread, {Value{kPort}});
    }

    Value op(Op id, std::vector<Value> args) { return card.invoke(static_cast<std::int16_t>(id), args); }

    // One 20 ms block as a driver runs it: timers, OpenR2's turn, then the wire of `port` both ways.
    void block(int port, int rxBits) {
        host.now += kTickUs;
        while (!host.timers.empty() && host.timers.begin()->first <= host.now) {
            auto node = host.timers.extract(host.timers.begin());
            node.mapped()();
        }
        card.process();
        card.audioToSend(port);
        card.bitsReceived(port, rxBits);
        card.audioReceived(port, idleBlock());
    }

    RecordingLine line;
    ManualHost host;
    Card card{line, host};
};

TEST_F(CardTest, SeizureFromTheLineIsReportedOnceAndAcknowledgedOnTheLine) {
    block(kPort, telephony::R2_IDLE);  // OpenR2 sees the line idle first, as a line delivers it
    card.bitsReceived(kPort, telephony::R2_SEIZURE);
    card.bitsReceived(kPort, telephony::R2_SEIZURE);
    EXPECT_EQ(host.eventsOf(Ev::OnR2Received),
              (std::vector<std::vector<int>>{{kPort, telephony::R2_SEIZURE}}));

    const std::pair<int, int> ack{kPort, telephony::R2_SEIZE_ACK};
    for (int i = 0; i < 10 && std::find(line.sent.begin(), line.sent.end(), ack) == line.sent.end(); ++i)
        block(kPort, telephony::R2_SEIZURE);
    EXPECT_EQ(line.sent, Sent{ack}) << "only the seized port's bits changed";
    EXPECT_GT(host.wakes, 0) << "operations wake the driver";
}

// The program turns the E1 thread off on a seizure it passes through; OpenR2 may have acknowledged it by
// then. Turned on again once the line is idle, the port starts from idle and answers the next seizure.
TEST_F(CardTest, EnablingAfterAnAcknowledgedSeizureStartsOpenR2FromIdle) {
    block(kPort, telephony::R2_IDLE);
    card.bitsReceived(kPort, telephony::R2_SEIZURE);
    const std::pair<int, int> ack{kPort, telephony::R2_SEIZE_ACK};
    for (int i = 0; i < 10 && line.sent != Sent{ack}; ++i) block(kPort, telephony::R2_SEIZURE);
    ASSERT_EQ(line.sent, Sent{ack});

    op(Op::DisableE1Thread, {Value{kPort}});
    op(Op::SendR2Signal, {Value{kPort}, Value{std::int32_t{telephony::R2_IDLE}}});
    for (int i = 0; i < 5; ++i) block(kPort, telephony::R2_IDLE);
    line.sent.clear();
    op(Op::EnableE1Thread, {Value{kPort}});
    for (int i = 0; i < 25; ++i) block(kPort, telephony::R2_IDLE);
    EXPECT_EQ(line.sent, Sent{}) << "the port keeps sending idle";

    card.bitsReceived(kPort, telephony::R2_SEIZURE);
    for (int i = 0; i < 10 && line.sent.empty(); ++i) block(kPort, telephony::R2_SEIZURE);
    EXPECT_EQ(line.sent, Sent{ack});
}

// A call that seizes the line while the program starts, before the port's E1 thread is created or before the
// card's first turn after that, is answered, not left to time out at the far end.
class EarlySeizureTest : public CardTest, public ::testing::WithParamInterface<bool> {};

TEST_P(EarlySeizureTest, IsAcknowledgedOnceTheThreadIsCreated) {
    constexpr std::int16_t kLate = 6;
    const bool beforeCreation = GetParam();
    if (beforeCreation) {
        card.bitsReceived(kLate, telephony::R2_SEIZURE);
        for (int i = 0; i < 5; ++i) block(kLate, telephony::R2_SEIZURE);
    }
    ASSERT_EQ(op(Op::CreateE1Thread, {Value{kLate}}), Value{std::int16_t{0}});
    if (!beforeCreation) card.bitsReceived(kLate, telephony::R2_SEIZURE);
    const std::pair<int, int> ack{kLate, telephony::R2_SEIZE_ACK};
    for (int i = 0; i < 10 && line.sent.empty(); ++i) block(kLate, telephony::R2_SEIZURE);
    EXPECT_EQ(line.sent, Sent{ack});
}

INSTANTIATE_TEST_SUITE_P(Card, EarlySeizureTest, ::testing::Values(true, false), [](const auto& info) {
    return info.param ? "BeforeCreation" : "BeforeTheFirstTurn";
});

// A span in alarm reaches every OpenR2 channel on it once as it goes in and once as it comes out, as DAHDI
// raises them; a seizure that arrived meanwhile is acknowledged once the alarm clears.
TEST_F(CardTest, SpanAlarmReachesEveryChannelOfItsSpanAndASeizureMeanwhileIsAnsweredAfter) {
    block(kPort, telephony::R2_IDLE);
    card.spanAlarm(1, 128, true);
    card.spanAlarm(1, 2, true);  // another alarm within the first: DAHDI raises nothing
    card.bitsReceived(kPort, telephony::R2_SEIZURE);
    EXPECT_EQ(host.eventsOf(Ev::OnR2Received),
              (std::vector<std::vector<int>>{{kPort, telephony::R2_SEIZURE}}))
        << "the card reports the change whatever OpenR2 makes of it";
    for (int i = 0; i < 10; ++i) block(kPort, telephony::R2_SEIZURE);
    card.spanAlarm(1, 128, false);
    for (int i = 0; i < 10; ++i) block(kPort, telephony::R2_SEIZURE);
    EXPECT_EQ(line.sent, Sent{}) << "OpenR2 answers no line signal while the span is in alarm";

    card.spanAlarm(1, 2, false);
    const std::pair<int, int> ack{kPort, telephony::R2_SEIZE_ACK};
    for (int i = 0; i < 10 && line.sent.empty(); ++i) block(kPort, telephony::R2_SEIZURE);
    EXPECT_EQ(line.sent, Sent{ack});

    // Ports with no E1 thread keep the events for OpenR2: every channel of span 1 has them, none of span 2.
    const auto count = [&](int port, int event) {
        const auto& events = card.device().find(channelOf(port))->events;
        return std::count(events.begin(), events.end(), event);
    };
    for (int port : {1, 30}) {
        EXPECT_EQ(count(port, dahdi::kEventAlarm), 1) << port;
        EXPECT_EQ(count(port, dahdi::kEventNoAlarm), 1) << port;
    }
    EXPECT_EQ(count(31, dahdi::kEventAlarm) + count(60, dahdi::kEventNoAlarm), 0);
}

// A bridge the line carries natively is not mixed again by the card; one it cannot carry is, byte for byte.
class CardBridgeTest : public CardTest, public ::testing::WithParamInterface<bool> {};

TEST_P(CardBridgeTest, SoftwareMixOnlyWhenTheLineCannotCrossConnect) {
    const bool native = GetParam();
    line.native = native;
    constexpr std::int16_t kPartner = kPort + 30;
    ASSERT_EQ(op(Op::LocalBridgeConnect, {Value{kPort}, Value{kPartner}}), Value{std::int16_t{0}});

    Block speech;
    speech.fill(0x2A);
    card.audioReceived(kPartner, speech);
    EXPECT_EQ(card.audioToSend(kPort), native ? idleBlock() : speech);

    ASSERT_EQ(op(Op::LocalBridgeDisconnect, {Value{kPort}, Value{kPartner}}), Value{std::int16_t{0}});
    EXPECT_EQ(line.cleared, native ? std::vector<int>{kPort} : std::vector<int>{});
    EXPECT_EQ(card.audioToSend(kPort), idleBlock());
}

// A line that turns late reads several blocks of a port at once, before its partner's: through the card's
// mix each is sent once and in order, none lost for the one after it. With none waiting, the last goes again.
TEST_F(CardTest, ASoftwareBridgeSendsEveryBlockOfABurstInOrder) {
    constexpr std::int16_t kPartner = kPort + 30;
    const auto filled = [](std::uint8_t byte) {
        Block b;
        b.fill(byte);
        return b;
    };
    // Heard before the bridge: only the newest is the partner's to send.
    card.audioReceived(kPartner, filled(0x01));
    card.audioReceived(kPartner, filled(0x02));
    ASSERT_EQ(op(Op::LocalBridgeConnect, {Value{kPort}, Value{kPartner}}), Value{std::int16_t{0}});
    EXPECT_EQ(card.audioToSend(kPort), filled(0x02));

    for (std::uint8_t byte : {0x11, 0x12, 0x13}) card.audioReceived(kPartner, filled(byte));
    std::vector<Block> sent;
    for (int i = 0; i < 4; ++i) sent.push_back(card.audioToSend(kPort));
    EXPECT_EQ(sent, (std::vector<Block>{filled(0x11), filled(0x12), filled(0x13), filled(0x13)}));
}

// A bridge the card undoes without being asked is told to the program, which keeps the ports' partners; one the
// program undoes itself, or makes again, is not.
TEST_P(CardBridgeTest, ABridgeUndoneOnTheCardsOwnAccountIsTold) {
    line.native = GetParam();
    constexpr std::int16_t kPartner = kPort + 30;
    const auto undone = [&] { return host.eventsOf(static_cast<Ev>(telephony::LineNote::BridgeUndone)); };
    ASSERT_EQ(op(Op::LocalBridgeConnect, {Value{kPort}, Value{kPartner}}), Value{std::int16_t{0}});
    ASSERT_EQ(op(Op::LocalBridgeConnect, {Value{kPartner}, Value{kPort}}), Value{std::int16_t{0}});
    EXPECT_EQ(undone(), (std::vector<std::vector<int>>{}));
    // A new bridge of the port takes it from its old partner.
    ASSERT_EQ(op(Op::LocalBridgeConnect, {Value{kPort}, Value{kPartner + 1}}), Value{std::int16_t{0}});
    EXPECT_EQ(undone(), (std::vector<std::vector<int>>{{kPort, kPartner}}));
    ASSERT_EQ(op(Op::LocalBridgeDisconnect, {Value{kPort}, Value{kPartner + 1}}), Value{std::int16_t{0}});
    EXPECT_EQ(undone(), (std::vector<std::vector<int>>{{kPort, kPartner}}));
}

// A call passed through a bridge (neither port's E1 thread on, the PABX's side seized): the card reads its
// numbers off both directions as they cross, tells them once the sequence is over, and puts what it heard in
// the seizing port's trace, which goes when the bridge does. What crosses goes on byte for byte, in step.
TEST_P(CardBridgeTest, APassedThroughCallsNumbersAreReadAsTheyCrossTheBridge) {
    using namespace testing;
    line.native = GetParam();
    constexpr std::int16_t kPabx = kPort + 30;
    const auto notes = [&](telephony::LineNote note) {
        std::vector<std::string> out;
        for (const auto& e : host.events)
            if (e.dispId == static_cast<std::int16_t>(note) && std::get<std::int16_t>(e.args[0]) == kPabx)
                out.push_back(telephony::toNarrow(std::get<std::u16string>(e.args[1])));
        return out;
    };
    ASSERT_EQ(op(Op::DisableE1Thread, {Value{kPort}}), Value{std::int16_t{0}});
    card.bitsReceived(kPabx, telephony::R2_SEIZURE);
    ASSERT_EQ(op(Op::LocalBridgeConnect, {Value{kPort}, Value{kPabx}}), Value{std::int16_t{0}});
    card.bitsReceived(kPort, telephony::R2_SEIZE_ACK);

    std::vector<Step> steps;
    dnis(steps, "1133334444", 1, 5);
    steps.push_back({1, 5});
    ani(steps, "2001", 5, 3);
    steps.push_back({1, 1});
    const Sequence sequence(steps, Line{}, 5);
    for (std::size_t i = 0; i < sequence.blocks(); ++i) {
        host.now += kTickUs;
        card.audioReceived(kPabx, sequence.forwardBlock(i));
        card.audioReceived(kPort, sequence.backwardBlock(i));
        if (line.native) continue;
        ASSERT_EQ(card.audioToSend(kPort), sequence.forwardBlock(i)) << "block " << i;
        ASSERT_EQ(card.audioToSend(kPabx), sequence.backwardBlock(i)) << "block " << i;
    }
    EXPECT_EQ(notes(telephony::LineNote::PassedNumbers),
              std::vector<std::string>{"decoded\t1133334444\t2001\tnational_subscriber\t"});
    EXPECT_TRUE(notes(telephony::LineNote::CallTrace).empty());

    card.bitsReceived(kPort, telephony::R2_ANSWER);
    card.bitsReceived(kPabx, telephony::R2_IDLE);
    ASSERT_EQ(op(Op::LocalBridgeDisconnect, {Value{kPort}, Value{kPabx}}), Value{std::int16_t{0}});
    EXPECT_EQ(notes(telephony::LineNote::PassedNumbers).size(), 1U) << "told once";
    const auto traces = notes(telephony::LineNote::CallTrace);
    ASSERT_EQ(traces.size(), 1U);
    EXPECT_NE(traces[0].find("MF passagem >> 1 [ON]"), std::string::npos) << traces[0];
    EXPECT_NE(traces[0].find("MF passagem << 5 [ON]"), std::string::npos) << traces[0];
    EXPECT_NE(traces[0].find("Passagem: números lidos"), std::string::npos) << traces[0];
}

// Cleared in the middle of its digits: the numbers are not read, and the program hears so before it hears the
// clearing itself.
TEST_F(CardTest, APassedThroughCallClearedMidDigitsIsNotDecodedBeforeItsClearingIsTold) {
    using namespace testing;
    constexpr std::int16_t kPabx = kPort + 30;
    ASSERT_EQ(op(Op::DisableE1Thread, {Value{kPort}}), Value{std::int16_t{0}});
    card.bitsReceived(kPabx, telephony::R2_SEIZURE);
    ASSERT_EQ(op(Op::LocalBridgeConnect, {Value{kPort}, Value{kPabx}}), Value{std::int16_t{0}});
    std::vector<Step> steps;
    dnis(steps, "1133334444", 1, 5);
    const Sequence sequence(steps, Line{}, 2);
    for (std::size_t i = 0; i < sequence.blocks() / 2; ++i) {
        card.audioReceived(kPabx, sequence.forwardBlock(i));
        card.audioReceived(kPort, sequence.backwardBlock(i));
    }
    host.events.clear();
    card.bitsReceived(kPabx, telephony::R2_IDLE);
    ASSERT_EQ(host.events.size(), 2U);
    EXPECT_EQ(host.events[0].dispId, static_cast<std::int16_t>(telephony::LineNote::PassedNumbers));
    const std::string told = telephony::toNarrow(std::get<std::u16string>(host.events[0].args[1]));
    EXPECT_EQ(told.rfind("not decoded\t\t\t\t", 0), 0U) << told;
    EXPECT_NE(told.find("desligada antes do fim da sequência MF"), std::string::npos) << told;
    EXPECT_EQ(host.events[1].dispId, static_cast<std::int16_t>(Ev::OnR2Received));
}

INSTANTIATE_TEST_SUITE_P(Line, CardBridgeTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Native" : "Software"; });

}  // namespace
}  // namespace kelthar::card
