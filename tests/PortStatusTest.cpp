// The port status on the scripted component: whole sequences of events through the real start-up and
// handlers, each ending at a moment the simulated card cannot be stopped at exactly (one side of a
// pass-through cleared), or with input the card never sends (refused operations, alarms of other cards).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "host/Program.h"
#include "tests/support/ScriptedProgram.h"
#include "host/StatusTable.h"
#include "telephony/LineNotes.h"
#include "telephony/TextCodec.h"
#include "telephony/Values.h"
#include "tests/support/ShownPort.h"

namespace kelthar::testing {
namespace {

struct Sequence {
    const char* name;
    std::string script;  // run after the start-up
    std::vector<ShownPort> shown;
    std::array<int, 2> alarms{};  // span 1, span 2
};

void PrintTo(const Sequence& sequence, std::ostream* out) {
    *out << sequence.name;
}

class PortStatusSequence : public ::testing::TestWithParam<Sequence> {};

TEST_P(PortStatusSequence, EndsShowingEachPort) {
    const Sequence& sequence = GetParam();
    ScriptedProgram run(sequence.script);
    Program& program = run.program;
    EXPECT_TRUE(run.failures.empty());

    for (const ShownPort& want : sequence.shown) expectShows(program.status, want);
    EXPECT_EQ(program.status.alarms(1), sequence.alarms[0]);
    EXPECT_EQ(program.status.alarms(2), sequence.alarms[1]);
}

constexpr const char* kPassThrough =
    "event OnR2Received 31 1\n"
    "event OnR2Received 1 13\n"
    "event OnR2Received 1 5\n"
    "event OnR2Received 31 9\n";

constexpr const char* kRelayedToTheRings =
    "bnumber 5 \"2000\"\n"
    "event OnE1StateChange 5 4109\n"
    "event OnCallerID 5 \"1133334444\"\n"
    "event OnRingDetected 5\n"
    "event OnAfterPickup 5\n"
    "event OnPlayStop 5 0\n"
    "event OnCallStateChange 35 10\n";

using S = PortState;
INSTANTIATE_TEST_SUITE_P(
    Scripts, PortStatusSequence,
    ::testing::Values(
        Sequence{"PassThroughClearedByThePabxLeavesTheNetworkSideClearing",
                 kPassThrough,
                 {{31, S::Idle, true, false, "1001", "1001", "", "", 0},
                  {1, S::Clearing, false, true, "0101", "1001", "", "", 0}}},
        Sequence{"PassThroughEndsWhenTheOtherSideIsIdleToo",
                 std::string(kPassThrough) + "event OnR2Received 1 9\n",
                 {{31, S::Idle, true, false, "1001", "1001", "", "", 0},
                  {1, S::Idle, true, false, "1001", "1001", "", "", 0}}},
        Sequence{"TheFifthRingHangsUpTheDialledPort",
                 (std::string(kRelayedToTheRings) + "event OnCalling 35\nevent OnCalling 35\nevent OnCalling 35\n"
                                                    "event OnCalling 35\n"),
                 {{35, S::Ringing, true, false, "-", "-", "1133334444", "2000", 0, 4},
                  {5, S::Forwarding, true, false, "-", "-", "1133334444", "2000", 0}}},
        Sequence{"TheFifthRingHangsUpTheDialledPortAndTheCallerStaysUp",
                 (std::string(kRelayedToTheRings) + "event OnCalling 35\nevent OnCalling 35\nevent OnCalling 35\n"
                                                    "event OnCalling 35\nevent OnCalling 35\n"),
                 {{35, S::Idle, true, false, "-", "-", "", "", 0, 5},
                  {5, S::Forwarding, true, false, "-", "-", "1133334444", "2000", 0}}},
        Sequence{"ARefusedAnnouncementLeavesTheCallIncoming",
                 "result PlayFile 5 3\nbnumber 5 \"2000\"\nevent OnE1StateChange 5 4109\nevent OnRingDetected 5\n"
                 "event OnAfterPickup 5\n",
                 {{5, S::Incoming, true, false, "-", "-", "", "2000", 0}}},
        Sequence{"ARefusedBridgeLeavesTheAnsweredCallUnbridged",
                 std::string("result LocalBridgeConnect 5 7\n") + kRelayedToTheRings + "event OnAfterMakeCall 35 5\n",
                 {{35, S::Ringing, true, false, "-", "-", "1133334444", "2000", 0},
                  {5, S::Forwarding, true, false, "-", "-", "1133334444", "2000", 0}}},
        Sequence{"OnlyTheTwoSpansAndTheKnownCodesAndDataCount",
                 "event OnE1Alarm 1 1 16 1\nevent OnE1Alarm 2 2 2 1\nevent OnE1Alarm 3 3 4 1\n"
                 "event OnE1Alarm 1 1 3 1\nevent OnE1Alarm 2 2 4 2\nevent OnE1Alarm 1 1 1 1\n"
                 "event OnE1Alarm 1 1 1 0\nevent OnE1Alarm 2 2 64 1\nevent OnE1Alarm 2 2 64 0\n",
                 {},
                 {16, 2}}),
    [](const ::testing::TestParamInfo<Sequence>& info) { return std::string(info.param.name); });

// The card undid a bridge on its own (a channel lost, say): the program's disconnect that follows is refused,
// so the card's note is what clears the partners, on both ports and in --status, and only those of the bridge
// it names (either port may have been bridged anew since).
struct UndoneBridge {
    const char* name;
    std::int16_t port, partner;  // as the note names them
    int shownPartnerOf1, shownPartnerOf31;
};

void PrintTo(const UndoneBridge& c, std::ostream* out) {
    *out << c.name;
}

class BridgeUndoneNote : public ::testing::TestWithParam<UndoneBridge> {};

TEST_P(BridgeUndoneNote, ClearsThePartnersOfTheBridgeItNames) {
    const UndoneBridge& c = GetParam();
    // Passing through, bridged; then the disconnect at the pass-through's end is refused: no bridge left.
    ScriptedProgram run(std::string("result LocalBridgeDisconnect 1 3\nresult LocalBridgeDisconnect 31 3\n") +
                        kPassThrough);
    Program& program = run.program;
    ASSERT_EQ(program.status.port(1).partner, 31);
    ASSERT_EQ(program.status.port(31).partner, 1);

    program.deliver(telephony::Event{static_cast<std::int16_t>(telephony::LineNote::BridgeUndone), 2,
                                     {c.port, c.partner}});
    const StatusSnapshot shot = program.status.snapshot();  // what --status and the window show
    EXPECT_EQ(shot.port(1).partner, c.shownPartnerOf1);
    EXPECT_EQ(shot.port(31).partner, c.shownPartnerOf31);
}

INSTANTIATE_TEST_SUITE_P(
    Notes, BridgeUndoneNote,
    ::testing::Values(UndoneBridge{"NamedFromOneSide", 1, 31, 0, 0}, UndoneBridge{"NamedFromTheOther", 31, 1, 0, 0},
                      UndoneBridge{"OfAnotherBridge", 1, 32, 31, 1},
                      UndoneBridge{"WithAPartnerNoPortHas", 31, 61, 31, 1}),
    [](const ::testing::TestParamInfo<UndoneBridge>& info) { return std::string(info.param.name); });

// The numbers the card read off the bridge of a passed-through call show on both ports of the pair while it
// lasts, and go with it; numbers it could not read leave the ports as they were.
struct ReadNumbers {
    const char* name;
    std::string note;
    std::string shownA, shownB, shownCategory;
};

void PrintTo(const ReadNumbers& c, std::ostream* out) {
    *out << c.name;
}

class PassedNumbersNote : public ::testing::TestWithParam<ReadNumbers> {};

TEST_P(PassedNumbersNote, ShowsOnBothPortsOfThePairUntilTheCallEnds) {
    const ReadNumbers& c = GetParam();
    ScriptedProgram run("event OnR2Received 31 1\nevent OnR2Received 1 13\n");
    Program& program = run.program;
    program.deliver(telephony::Event{static_cast<std::int16_t>(telephony::LineNote::PassedNumbers), 2,
                                     {std::int16_t{31}, telephony::toWide(c.note)}});
    const StatusSnapshot shot = program.status.snapshot();
    for (const int port : {1, 31}) {
        EXPECT_EQ(shot.port(port).aNumber, c.shownA) << port;
        EXPECT_EQ(shot.port(port).bNumber, c.shownB) << port;
        EXPECT_EQ(shot.port(port).category, c.shownCategory) << port;
    }
    for (const auto& [port, signal] : {std::pair{31, telephony::R2_IDLE}, std::pair{1, telephony::R2_IDLE}})
        program.deliver(telephony::Event{static_cast<std::int16_t>(telephony::Ev::OnR2Received), 2,
                                         {static_cast<std::int16_t>(port), signal}});
    for (const int port : {1, 31}) {
        EXPECT_EQ(program.status.port(port).aNumber, "") << port;
        EXPECT_EQ(program.status.port(port).bNumber, "") << port;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Notes, PassedNumbersNote,
    ::testing::Values(ReadNumbers{"Read", "decoded\t1133334444\t2001\tnational_subscriber\t", "2001",
                                  "1133334444", "national_subscriber"},
                      ReadNumbers{"Withheld", "decoded\t190\trestricted\t\t", "restrito", "190", ""},
                      ReadNumbers{"NotRead", "not decoded\t\t\t\tsinal A-13 sem sentido na variante BR", "", "", ""},
                      ReadNumbers{"Garbled", "decoded\t11a\t2001\t\t", "", "", ""}),
    [](const ::testing::TestParamInfo<ReadNumbers>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelthar::testing

namespace kelthar::testing {
namespace {

std::size_t characters(const std::string& utf8) {
    return static_cast<std::size_t>(
        std::count_if(utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The --status table keeps its columns whatever a caller id holds: texts are escaped onto one line, cut with
// a mark when longer than their column, and widths count characters, not bytes ("não", "Número").
TEST(StatusTableText, ColumnsStayAlignedWithOddAndLongNumbers) {
    passthrough::PortTables ports;
    PortStatus status(ports);
    ports.sNumeroA[5] = "11\n3333\x01" "4444";
    ports.sNumeroB[5] = "123456789012345678901234567890";
    status.observe({static_cast<std::int16_t>(telephony::Ev::OnCallerID), 2, {std::int16_t{5}, std::u16string()}});
    status.observe({static_cast<std::int16_t>(telephony::Ev::OnE1StateChange), 2,
                    {std::int16_t{5}, telephony::kE1StateBNumber}});

    const std::string table = statusTable(status);
    std::vector<std::string> lines;
    for (std::size_t at = 0, eol; (eol = table.find('\n', at)) != std::string::npos; at = eol + 1)
        lines.push_back(table.substr(at, eol - at));
    ASSERT_EQ(lines.size(), 1u + 60u + 2u);
    // Every row ends where the header's last column ends: the partner column is aligned to the right.
    for (std::size_t i = 1; i <= 60; ++i) EXPECT_EQ(characters(lines[i]), characters(lines[0])) << lines[i];
    EXPECT_NE(lines[5].find("11\\n3333\\x014444"), std::string::npos) << lines[5];
    EXPECT_NE(lines[5].find("1234567890123456789…"), std::string::npos) << lines[5];
    EXPECT_EQ(lines[61], "Span 1 (portas 1-30), alarmes: nenhum");
}

}  // namespace
}  // namespace kelthar::testing
