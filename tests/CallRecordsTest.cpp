// Call records: the CSV line each call gives, from the events the router delivers, with a fixed clock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "host/CallRecords.h"
#include "host/ReopenSignal.h"
#include "telephony/LineNotes.h"
#include "telephony/Operations.h"
#include "telephony/TextCodec.h"
#include "telephony/Values.h"
#include "tests/support/ScratchFolder.h"

namespace kelthar::testing {
namespace {

using namespace std::chrono;
using telephony::Ev;
using ::testing::ElementsAre;

// The card's note that its R2 stack dropped a call, carried in a step as events are.
constexpr Ev kDropped = static_cast<Ev>(telephony::LineNote::CallDropped);
// The card's note of the category the caller sent.
constexpr Ev kCategory = static_cast<Ev>(telephony::LineNote::Category);
// The numbers read off a passed-through call, as one text of five fields parted by tabs: whether
// they were decoded, the called number, the caller's number, the category and a reason.
constexpr Ev kPassed = static_cast<Ev>(telephony::LineNote::PassedNumbers);

// Keeps the records in memory. An empty answer from append means success, another text is the
// failure to report. CallRecords puts its header in a sink that says it is empty, so a fresh
// ListSink gets the header as its first line, which written() then skips.
class ListSink : public RecordSink {
public:
    bool empty() override { return lines.empty(); }
    std::string append(std::string_view record) override {
        if (!failure.empty()) return failure;
        lines.emplace_back(record);
        return {};
    }
    std::vector<std::string> lines;
    std::string failure;  // when set, every append fails with it
};

class LogLines : public telephony::Log {
public:
    void GravaLog(std::int32_t, std::string_view text) override { lines.emplace_back(text); }
    std::vector<std::string> lines;
};

// One event at a moment: seconds after 2026-12-15 14:00:00 at UTC-3. `text` goes where the handler would
// have put it (the B-number for the B-number state, the caller id); rings count up on OnCalling as the
// handler counts them.
struct Step {
    int second;
    Ev event;
    std::int16_t port;
    std::int16_t arg = 0;
    std::string text = {};
};

// Two CallRecords see the same events and tables: one writes to the sink, the other only counts.
// The order of the members matters: building records already writes the header and fixes the start
// time that heads the call ids, so the tables, log, sink and clock must stand before it. 17:00 UTC
// at -3h is 14:00 local, and in epoch seconds 1797354000, the first half of the ids expected
// below.
struct Fixture {
    passthrough::PortTables ports;
    LogLines log;
    ListSink sink;
    Instant now{sys_days{2026y / 12 / 15} + 17h, -3h};
    seconds wallStep{0};  // how far the wall clock was stepped: the monotonic clock does not see it
    // The first function is the wall clock, the second the monotonic one, made from the same
    // instant with the step taken out again. Both hold a pointer to the fixture, so it must not be
    // copied or moved.
    CallRecords records{ports, log, sink, "cdr.csv", [this] { return now; },
                        [this] { return steady_clock::time_point(now.at.time_since_epoch() - wallStep); }};
    // The same calls only counted, as --metrics without --cdr counts them.
    LogLines countingLog;
    CallRecords counting{ports, countingLog, [this] { return now; },
                         [this] { return steady_clock::time_point(now.at.time_since_epoch() - wallStep); }};

    void run(const std::vector<Step>& steps) {
        for (const Step& s : steps) {
            // The step is added here and taken out in the monotonic clock: with wallStep -7200,
            // second 30 is written as 12:00:30 while the durations still count from the unshifted
            // 14:00:30.
            now.at = sys_days{2026y / 12 / 15} + 17h + seconds(s.second) + wallStep;
            telephony::Event e{static_cast<std::int16_t>(s.event), 1, {s.port}};
            // The tables are filled before observe is called, as the handlers would leave them:
            // the B-number event itself carries only the state, so its number can be found nowhere
            // else.
            if (s.event == Ev::OnE1StateChange) ports.sNumeroB[s.port] = s.text;
            if (s.event == Ev::OnCallerID) ports.sNumeroA[s.port] = s.text;
            if (s.event == Ev::OnCalling) ++ports.nContaToques[s.port];
            if (s.event == kDropped || s.event == kCategory || s.event == kPassed) {
                e.argc = 2;
                // toWide decodes UTF-8, which the accented reasons need; the caller id below is
                // widened byte by byte, enough for its ASCII characters.
                e.args[1] = telephony::toWide(s.text);
            } else if (s.event == Ev::OnCallerID) {
                e.argc = 2;
                e.args[1] = std::u16string(s.text.begin(), s.text.end());
            } else if (s.event == Ev::OnE1StateChange || s.event == Ev::OnPlayStop ||
                       s.event == Ev::OnAfterMakeCall || s.event == Ev::OnR2Received) {
                e.argc = 2;
                e.args[1] = s.arg;
            }
            records.observe(e);
            counting.observe(e);
        }
    }
    // The records written, without the header.
    std::vector<std::string> written() const { return {sink.lines.begin() + 1, sink.lines.end()}; }
};

// A relayed call on pair 5 up to the end of the announcement, with the far end's numbers.
std::vector<Step> relayedTo(int second, std::vector<Step> rest) {
    // Ports 5 and 35 are the two ends of pair 5: network events come on 5, PABX events on 35,
    // thirty above. The call starts at second 0 and is picked up at second 1, which is the time
    // expected in the thirteenth column.
    std::vector<Step> steps{{0, Ev::OnE1StateChange, 5, telephony::kE1StateBNumber, "2000"},
                            {0, Ev::OnCallerID, 5, 0, "1133334444"},
                            {0, Ev::OnRingDetected, 5},
                            {1, Ev::OnAfterPickup, 5}};
    // A second of 0 leaves the announcement running, for the calls that end during it.
    if (second > 0) steps.push_back({second, Ev::OnPlayStop, 5, telephony::kPlayStopFinished});
    steps.insert(steps.end(), rest.begin(), rest.end());
    return steps;
}

// `record` is the first eleven columns, as readers of the older file know them; `added` the columns after.
struct CallCase {
    // Becomes part of the test's name, so it must be unique and made of letters, digits or
    // underscores.
    const char* name;
    std::vector<Step> steps;
    // Ends in CR LF, which the tests cut off before they use it; the sixth column is the
    // direction, the ninth the outcome.
    std::string record;
    // Five columns in one text: the cause of the end, a time, the call id, the side that ended it
    // and the category. A comma at the end means the category is empty.
    std::string added;
    std::string numbers = {};  // the last column
};

class CallRecordLine : public ::testing::TestWithParam<CallCase> {};

TEST_P(CallRecordLine, IsWrittenOnceWhenTheCallEnds) {
    Fixture f;
    f.run(GetParam().steps);
    const std::string& record = GetParam().record;
    // The two characters cut are the CR LF. With added ending in 'network,' and numbers empty, the
    // line ends in 'network,,' and CR LF. ElementsAre asks for this one record and no more, so
    // events that come after the end, like the R2_IDLE one second after a busy tone, must not
    // write a second.
    EXPECT_THAT(f.written(), ElementsAre(record.substr(0, record.size() - 2) + "," + GetParam().added + "," +
                                             GetParam().numbers + "\r\n"));
}

// Counted only, a call gives the direction and outcome its record says, and nothing is written or said.
TEST_P(CallRecordLine, IsCountedAsItsRecordSaysEvenWithoutAFile) {
    Fixture f;
    f.run(GetParam().steps);
    EXPECT_TRUE(f.countingLog.lines.empty());
    const std::string& record = GetParam().record;
    std::vector<std::string> columns;
    std::stringstream in(record.substr(0, record.size() - 2));
    // A plain cut at the commas is enough, as no case has a quoted field among these columns.
    for (std::string column; std::getline(in, column, ',');) columns.push_back(column);
    ASSERT_GE(columns.size(), 11U);
    // find answers end() for a text that isn't in the table, which gives an index equal to the
    // size; the asserts below refuse it and show the text.
    const auto direction = static_cast<std::size_t>(
        std::find(kCallDirections.begin(), kCallDirections.end(), columns[5]) - kCallDirections.begin());
    const auto outcome = static_cast<std::size_t>(
        std::find(kRecordOutcomes.begin(), kRecordOutcomes.end(), columns[8]) - kRecordOutcomes.begin());
    ASSERT_LT(direction, kCallDirections.size()) << columns[5];
    ASSERT_LT(outcome, kRecordOutcomes.size()) << columns[8];
    const CallCounts counts = f.counting.counts();
    // Checks the whole table, zeros too: one call counts in one cell and one direction, and
    // nowhere else.
    for (std::size_t d = 0; d < kCallDirections.size(); ++d) {
        for (std::size_t o = 0; o < kRecordOutcomes.size(); ++o)
            EXPECT_EQ(counts.ended[d][o], d == direction && o == outcome ? 1U : 0U) << d << " " << o;
        EXPECT_EQ(counts.seized[d], d == direction ? 1U : 0U);
        // Column 1 is the answer time. A call can be answered and still end otherwise:
        // RelayedFaxAfterAnswer counts as answered while its outcome is fax.
        EXPECT_EQ(counts.answered[d], d == direction && !columns[1].empty() ? 1U : 0U);
    }
    const CallCounts written = f.records.counts();
    EXPECT_EQ(written.ended, counts.ended);
    EXPECT_EQ(written.seized, counts.seized);
    EXPECT_EQ(written.answered, counts.answered);
}

// The start column of the calls that begin at second 0, with the comma after it; when the answer
// column is empty, the text that follows starts with a comma of its own.
constexpr const char* kStart = "2026-12-15T14:00:00-03:00,";

// The last two numbers of a record are the seconds since the answer and since the start. In
// RelayedAnsweredCallerHangsUp the answer comes at 12 and the busy tone at 72, so 60 and 72, and
// the idle signal at 73 finds the call closed. The port that ends a relayed call gives the side: 5
// is network, 35 pabx; the ring limit and a failed playback are the program's.
// RelayedNoAnswerAtTheFifthRing ends at the fifth ring, second 30, not when status 3 arrives at
// 31. A drop noted after the answer doesn't end the call; one before it does.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, CallRecordLine,
    ::testing::Values(
        CallCase{"RelayedAnsweredCallerHangsUp",
                 relayedTo(9, {{11, Ev::OnCalling, 35},
                               {12, Ev::OnAfterMakeCall, 35, 5},
                               {72, Ev::OnBusyDetected, 5},
                               {73, Ev::OnR2Received, 5, telephony::R2_IDLE}}),
                 std::string(kStart) + "2026-12-15T14:00:12-03:00,2026-12-15T14:01:12-03:00,5,35,relayed,"
                                       "1133334444,2000,answered,60,72\r\n", "busy tone,2026-12-15T14:00:01-03:00,1797354000-1,network,"},
        CallCase{"RelayedAnsweredCalledHangsUp",
                 relayedTo(9, {{12, Ev::OnAfterMakeCall, 35, 5}, {30, Ev::OnBusyDetected, 35}}),
                 std::string(kStart) + "2026-12-15T14:00:12-03:00,2026-12-15T14:00:30-03:00,5,35,relayed,"
                                       "1133334444,2000,answered,18,30\r\n", "busy tone,2026-12-15T14:00:01-03:00,1797354000-1,pabx,"},
        CallCase{
            "RelayedBusySignal",
            relayedTo(9, {{11, Ev::OnAfterMakeCall, 35, 4}, {12, Ev::OnBusyDetected, 35}}),
            std::string(kStart) + ",2026-12-15T14:00:11-03:00,5,35,relayed,1133334444,2000,busy,0,11\r\n", "busy,2026-12-15T14:00:01-03:00,1797354000-1,pabx,"},
        CallCase{
            "RelayedBusyTone", relayedTo(9, {{12, Ev::OnBusyDetected, 35}, {12, Ev::OnAfterMakeCall, 35, 4}}),
            std::string(kStart) + ",2026-12-15T14:00:12-03:00,5,35,relayed,1133334444,2000,busy,0,12\r\n", "busy tone,2026-12-15T14:00:01-03:00,1797354000-1,pabx,"},
        CallCase{"RelayedFaxCaller", relayedTo(0, {{3, Ev::OnFaxDetected, 5}, {3, Ev::OnPlayStop, 5, 3}}),
                 std::string(kStart) + ",2026-12-15T14:00:03-03:00,5,35,relayed,1133334444,2000,fax,0,3\r\n", "fax tone,2026-12-15T14:00:01-03:00,1797354000-1,network,"},
        CallCase{"RelayedFaxAfterAnswer",
                 relayedTo(9, {{12, Ev::OnAfterMakeCall, 35, 5}, {14, Ev::OnFaxDetected, 35}}),
                 std::string(kStart) + "2026-12-15T14:00:12-03:00,2026-12-15T14:00:14-03:00,5,35,relayed,"
                                       "1133334444,2000,fax,2,14\r\n", "fax tone,2026-12-15T14:00:01-03:00,1797354000-1,pabx,"},
        CallCase{"RelayedNoAnswerAtTheFifthRing",
                 relayedTo(9, {{10, Ev::OnCalling, 35},
                               {15, Ev::OnCalling, 35},
                               {20, Ev::OnCalling, 35},
                               {25, Ev::OnCalling, 35},
                               {30, Ev::OnCalling, 35},
                               {31, Ev::OnAfterMakeCall, 35, 3},
                               {40, Ev::OnBusyDetected, 5}}),
                 std::string(kStart) +
                     ",2026-12-15T14:00:30-03:00,5,35,relayed,1133334444,2000,no answer,0,30\r\n", "ring limit,2026-12-15T14:00:01-03:00,1797354000-1,program,"},
        CallCase{"RelayedCallerClearsDuringTheAnnouncement", relayedTo(0, {{4, Ev::OnBusyDetected, 5}}),
                 std::string(kStart) +
                     ",2026-12-15T14:00:04-03:00,5,35,relayed,1133334444,2000,caller cleared,0,4\r\n", "busy tone,2026-12-15T14:00:01-03:00,1797354000-1,network,"},
        CallCase{"RelayedPlaybackStoppedByTheCallerClearing",
                 relayedTo(0, {{4, Ev::OnPlayStop, 5, telephony::kPlayStopInterrupted}}),
                 std::string(kStart) +
                     ",2026-12-15T14:00:04-03:00,5,35,relayed,1133334444,2000,caller cleared,0,4\r\n", "announcement interrupted,2026-12-15T14:00:01-03:00,1797354000-1,network,"},
        CallCase{"RelayedCallerClearsWhileRinging",
                 relayedTo(9, {{10, Ev::OnCalling, 35}, {13, Ev::OnR2Received, 5, telephony::R2_IDLE}}),
                 std::string(kStart) +
                     ",2026-12-15T14:00:13-03:00,5,35,relayed,1133334444,2000,caller cleared,0,13\r\n", "clear forward,2026-12-15T14:00:01-03:00,1797354000-1,network,"},
        CallCase{
            "RelayedPlaybackError", relayedTo(0, {{2, Ev::OnPlayStop, 5, 7}}),
            std::string(kStart) + ",2026-12-15T14:00:02-03:00,5,35,relayed,1133334444,2000,failed,0,2\r\n", "announcement failed 7,2026-12-15T14:00:01-03:00,1797354000-1,program,"},
        CallCase{
            "RelayedNoSeizureAcknowledgement", relayedTo(9, {{10, Ev::OnAfterMakeCall, 35, 1}}),
            std::string(kStart) + ",2026-12-15T14:00:10-03:00,5,35,relayed,1133334444,2000,failed,0,10\r\n", "no dial tone,2026-12-15T14:00:01-03:00,1797354000-1,pabx,"},
        CallCase{"DroppedBeforeAnyNumber",
                 {{3, kDropped, 5, 0, "sequência MF interrompida (Broken MF Sequence)"}},
                 "2026-12-15T14:00:03-03:00,,2026-12-15T14:00:03-03:00,5,35,relayed,,,failed,0,0\r\n",
                 "sequência MF interrompida (Broken MF Sequence),,1797354000-1,network,"},
        CallCase{"DroppedWhileTheNumberArrives",
                 {{0, Ev::OnE1StateChange, 5, telephony::kE1StateBNumber, "2000"},
                  {2, kDropped, 5, 0, "sinal de linha inválido (Invalid CAS)"},
                  {2, Ev::OnR2Received, 5, telephony::R2_IDLE}},
                 std::string(kStart) + ",2026-12-15T14:00:02-03:00,5,35,relayed,,2000,failed,0,2\r\n",
                 "sinal de linha inválido (Invalid CAS),,1797354000-1,network,"},
        CallCase{"RefusedForItsCategory",
                 {{0, Ev::OnE1StateChange, 5, telephony::kE1StateBNumber, "2000"},
                  {1, kCategory, 5, 0, "collect_call"},
                  {1, kDropped, 5, 0, "chamada recusada pela categoria collect_call (Collect Call Rejected)"},
                  {2, Ev::OnR2Received, 5, telephony::R2_IDLE}},
                 std::string(kStart) + ",2026-12-15T14:00:01-03:00,5,35,relayed,,2000,failed,0,1\r\n",
                 "chamada recusada pela categoria collect_call (Collect Call Rejected),,1797354000-1,network,"
                 "collect_call"},
        CallCase{"PabxLegDroppedWhileDialling",
                 relayedTo(9, {{40, kDropped, 35, 0, "o sinal MF para trás não veio a tempo (Multi Frequency "
                                                     "Cycle Timeout)"},
                               {40, Ev::OnAfterMakeCall, 35, 0},
                               {60, Ev::OnR2Received, 5, telephony::R2_IDLE}}),
                 std::string(kStart) + ",2026-12-15T14:00:40-03:00,5,35,relayed,1133334444,2000,failed,0,40\r\n",
                 "o sinal MF para trás não veio a tempo (Multi Frequency Cycle Timeout),2026-12-15T14:00:01-03:00,"
                 "1797354000-1,pabx,"},
        CallCase{"DropAfterTheAnswerLeavesTheCallToItsClearing",
                 relayedTo(9, {{12, Ev::OnAfterMakeCall, 35, 5},
                               {20, kDropped, 35, 0, "estado R2 inválido (Invalid R2 state)"},
                               {30, Ev::OnBusyDetected, 35}}),
                 std::string(kStart) + "2026-12-15T14:00:12-03:00,2026-12-15T14:00:30-03:00,5,35,relayed,"
                                       "1133334444,2000,answered,18,30\r\n",
                 "busy tone,2026-12-15T14:00:01-03:00,1797354000-1,pabx,"},
        CallCase{"PassedThroughAnswered",
                 {{0, Ev::OnR2Received, 31, telephony::R2_SEIZURE},
                  {1, Ev::OnR2Received, 1, telephony::R2_SEIZE_ACK},
                  {6, Ev::OnR2Received, 1, telephony::R2_ANSWER},
                  {16, Ev::OnR2Received, 31, telephony::R2_IDLE},
                  {16, Ev::OnR2Received, 1, telephony::R2_IDLE}},
                 std::string(kStart) + "2026-12-15T14:00:06-03:00,2026-12-15T14:00:16-03:00,1,31,passed "
                                       "through,,,answered,10,16\r\n", "clear forward,2026-12-15T14:00:06-03:00,1797354000-1,pabx,"},
        CallCase{
            "PassedThroughCallerClears",
            {{0, Ev::OnR2Received, 31, telephony::R2_SEIZURE},
             {1, Ev::OnR2Received, 1, telephony::R2_SEIZE_ACK},
             {8, Ev::OnR2Received, 31, telephony::R2_IDLE},
             {8, Ev::OnR2Received, 1, telephony::R2_IDLE}},
            std::string(kStart) + ",2026-12-15T14:00:08-03:00,1,31,passed through,,,caller cleared,0,8\r\n", "clear forward,,1797354000-1,pabx,"},
        CallCase{"PassedThroughWithTheNumbersReadOffTheBridge",
                 {{0, Ev::OnR2Received, 31, telephony::R2_SEIZURE},
                  {1, Ev::OnR2Received, 1, telephony::R2_SEIZE_ACK},
                  {3, kPassed, 31, 0, "decoded\t1133334444\t2001\tcollect_call\t"},
                  {6, Ev::OnR2Received, 1, telephony::R2_ANSWER},
                  {16, Ev::OnR2Received, 31, telephony::R2_IDLE},
                  {16, Ev::OnR2Received, 1, telephony::R2_IDLE}},
                 std::string(kStart) + "2026-12-15T14:00:06-03:00,2026-12-15T14:00:16-03:00,1,31,passed "
                                       "through,2001,1133334444,answered,10,16\r\n",
                 "clear forward,2026-12-15T14:00:06-03:00,1797354000-1,pabx,collect_call", "decoded"},
        CallCase{"PassedThroughWithTheANumberWithheld",
                 {{0, Ev::OnR2Received, 31, telephony::R2_SEIZURE},
                  {3, kPassed, 31, 0, "decoded\t190\trestricted\tnational_subscriber\t"},
                  {8, Ev::OnR2Received, 31, telephony::R2_IDLE},
                  {8, Ev::OnR2Received, 1, telephony::R2_IDLE}},
                 std::string(kStart) + ",2026-12-15T14:00:08-03:00,1,31,passed through,,190,caller cleared,0,8\r\n",
                 "clear forward,,1797354000-1,pabx,national_subscriber", "decoded, a_number restricted"},
        CallCase{"PassedThroughWithTheNumbersNotRead",
                 {{0, Ev::OnR2Received, 31, telephony::R2_SEIZURE},
                  {2, kPassed, 31, 0, "not decoded\t\t\t\tdesligada antes do fim da sequência MF"},
                  {2, Ev::OnR2Received, 31, telephony::R2_IDLE},
                  {2, Ev::OnR2Received, 1, telephony::R2_IDLE}},
                 std::string(kStart) + ",2026-12-15T14:00:02-03:00,1,31,passed through,,,caller cleared,0,2\r\n",
                 "clear forward,,1797354000-1,pabx,", "not decoded"},
        CallCase{"PassedThroughBusy",
                 {{0, Ev::OnR2Received, 31, telephony::R2_SEIZURE}, {5, Ev::OnBusyDetected, 1}},
                 std::string(kStart) + ",2026-12-15T14:00:05-03:00,1,31,passed through,,,busy,0,5\r\n", "busy tone,,1797354000-1,network,"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CallRecords, HeaderGoesOnlyToAnEmptySink) {
    Fixture f;
    EXPECT_THAT(f.sink.lines, ElementsAre(std::string(CallRecords::kHeader)));
    ListSink used;
    used.lines.push_back("earlier record\r\n");
    passthrough::PortTables ports;
    LogLines log;
    // Building the object is the whole act: the sink isn't empty, so the constructor must add
    // nothing to it.
    CallRecords again(ports, log, used, "cdr.csv");
    EXPECT_THAT(used.lines, ElementsAre("earlier record\r\n"));
}

// Two calls are open when the clock reaches second 30: the relayed one on pair 5, answered at 12,
// and a passed-through one on pair 2, seized at 20 by its port 32. Both end at that moment with
// outcome stopped and side program. Pair 2 is written first although it started later, while the
// ids follow the start: pair 5 has -1.
TEST(CallRecords, OpenCallsAreWrittenAtTheClose) {
    Fixture f;
    f.run(
        relayedTo(9, {{12, Ev::OnAfterMakeCall, 35, 5}, {20, Ev::OnR2Received, 32, telephony::R2_SEIZURE}}));
    f.now.at += 10s;
    f.records.closeAll();
    f.records.closeAll();  // nothing left open
    // Answered or not, a call cut by the close says so.
    EXPECT_THAT(f.written(),
                ElementsAre("2026-12-15T14:00:20-03:00,,2026-12-15T14:00:30-03:00,2,32,passed "
                            "through,,,stopped,0,10,program stopped,,1797354000-2,program,,\r\n",
                            std::string(kStart) + "2026-12-15T14:00:12-03:00,2026-12-15T14:00:30-03:00,5,35,"
                                                  "relayed,1133334444,2000,stopped,18,30,program stopped,"
                                                  "2026-12-15T14:00:01-03:00,1797354000-1,program,,\r\n"));
}

// A B-number at second 50, on a line whose call was picked up at second 1, opens a new call, so
// the old one ends there as interrupted. run has by then put 2001 in the port table, and the first
// record must still say 2000: the numbers of a call are kept with it, not read at its end. The
// second call was never picked up, so its time column is empty.
TEST(CallRecords, ANewCallAfterAPickedUpOneClosesItsRecord) {
    Fixture f;
    f.run(relayedTo(0, {{50, Ev::OnE1StateChange, 5, telephony::kE1StateBNumber, "2001"},
                        {50, Ev::OnCallerID, 5, 0, "1133335555"},
                        {51, Ev::OnBusyDetected, 5}}));
    EXPECT_THAT(
        f.written(),
        ElementsAre(std::string(kStart) + ",2026-12-15T14:00:50-03:00,5,35,relayed,1133334444,2000,interrupted,0,50,"
                                          "new call,2026-12-15T14:00:01-03:00,1797354000-1,network,,\r\n",
                    "2026-12-15T14:00:50-03:00,,2026-12-15T14:00:51-03:00,5,35,relayed,1133335555,2001,"
                    "caller cleared,0,1,busy tone,,1797354000-2,network,,\r\n"));
}

TEST(CallRecords, NumbersAreQuotedAsRfc4180Says) {
    Fixture f;
    f.run({{0, Ev::OnE1StateChange, 7, telephony::kE1StateBNumber, "20\"0\"1"},
           {0, Ev::OnCallerID, 7, 0, "11,3\r\n4"},
           {3, Ev::OnFaxDetected, 7}});
    // Only the two number fields are quoted: the comma and the line break stay inside the quotes,
    // and each quote within is doubled, so 20"0"1 becomes "20""0""1". A line break inside quotes
    // doesn't end the record, so a reader must go by the quotes.
    EXPECT_THAT(f.written(), ElementsAre(std::string(kStart) + ",2026-12-15T14:00:03-03:00,7,37,relayed,"
                                                               "\"11,3\r\n4\",\"20\"\"0\"\"1\",fax,0,3,fax tone,,"
                                                               "1797354000-1,network,,\r\n"));
    // A field with nothing to protect passes unquoted, the empty one too. One double quote becomes
    // four: the outer pair and the doubled one between.
    EXPECT_EQ(csvField("1133334444"), "1133334444");
    EXPECT_EQ(csvField(""), "");
    EXPECT_EQ(csvField("a\nb"), "\"a\nb\"");
    EXPECT_EQ(csvField("\""), "\"\"\"\"");
}

TEST(CallRecords, TimesCarryTheirUtcOffset) {
    // The offset is added before the date is written: 02:30 UTC at -3h falls on the day before,
    // and so in the year before.
    EXPECT_EQ(isoTime({sys_days{2026y / 1 / 1} + 2h + 30min, -3h}), "2025-12-31T23:30:00-03:00");
    // Here 23:59:59.9 plus 5:30 is 05:29:59.9 of the next day and month, and the fraction is cut
    // off, not rounded up.
    EXPECT_EQ(isoTime({sys_days{2026y / 6 / 30} + 23h + 59min + 59s + 900ms, 5h + 30min}),
              "2026-07-01T05:29:59+05:30");
    EXPECT_EQ(isoTime({sys_days{2026y / 3 / 1}, 0s}), "2026-03-01T00:00:00+00:00");
}

TEST(CallRecords, AWriteFailureIsLoggedOnceAndTheRecordsGoOn) {
    Fixture f;
    // Set after the fixture was built, so the header is already in the sink and only the records
    // fail.
    f.sink.failure = "No space left on device";
    for (int i = 0; i < 3; ++i)
        f.run({{i, Ev::OnR2Received, 31, telephony::R2_SEIZURE}, {i, Ev::OnBusyDetected, 31}});
    f.sink.failure.clear();
    // The first write that works again brings the second message and is stored; the three lost
    // records aren't tried again, hence one record at the end.
    f.run({{9, Ev::OnR2Received, 31, telephony::R2_SEIZURE}, {9, Ev::OnBusyDetected, 31}});
    std::vector<std::string> said;  // the lines about the file, without each call's own line
    for (const auto& line : f.log.lines)
        if (line.rfind("Registro de chamadas: ", 0) == 0) said.push_back(line);
    EXPECT_THAT(said,
                ElementsAre("Registro de chamadas: falha ao gravar em cdr.csv: No space left on device (as "
                            "chamadas seguem; os registros se perdem até a gravação voltar)",
                            "Registro de chamadas: gravação em cdr.csv voltou a funcionar"));
    EXPECT_EQ(f.written().size(), 1u);
}

// A step of the wall clock during a call changes the times written, never the durations.
class WallClockStep : public ::testing::TestWithParam<int> {};

// The answer is at 12 on the unshifted clock and the end at 30, so 18 and 30 must come out of the
// monotonic clock whichever way the wall clock jumped; subtracting the written times would give
// -7182 for a step of two hours back. Only the middle of the record is compared, as its end time
// differs from case to case.
TEST_P(WallClockStep, LeavesTheDurationsAsTheCallLasted) {
    Fixture f;
    f.run(relayedTo(9, {{12, Ev::OnAfterMakeCall, 35, 5}}));
    f.wallStep = seconds(GetParam());
    f.run({{30, Ev::OnBusyDetected, 35}});
    const std::vector<std::string> written = f.written();
    ASSERT_EQ(written.size(), 1u);
    const std::string& record = written[0];
    EXPECT_NE(record.find(",answered,18,30,"), std::string::npos) << record;
}

// Two hours back, a day forward, and a single second that would turn 18 into 19 if the wall clock
// were used.
INSTANTIATE_TEST_SUITE_P(Steps, WallClockStep, ::testing::Values(-7200, 86400, 1));

// The category the R2 signalling notes, the numbers the line gives on the PABX port of a passed-through call,
// and the log line that carries the call's id.
TEST(CallRecords, CarriesCategoryNumbersAndTheIdTheLogShows) {
    Fixture f;
    f.run({{0, Ev::OnR2Received, 33, telephony::R2_SEIZURE},
           {1, Ev::OnCallerID, 33, 0, "1133337777"},
           {1, Ev::OnE1StateChange, 33, telephony::kE1StateBNumber, "3003"}});
    // noteCategory takes the pair, not a port: the call seized by port 33 gets the '1' that ends
    // up in the category column.
    f.records.noteCategory(3, "1");
    f.records.noteCategory(4, "2");  // no call on that pair: nothing
    // The idle from port 3, the side that was called, comes first and closes the unanswered call
    // as failed with 'clear back'; the idle from 33 then finds nothing to close.
    f.run({{2, Ev::OnR2Received, 3, telephony::R2_IDLE}, {2, Ev::OnR2Received, 33, telephony::R2_IDLE}});
    EXPECT_THAT(f.written(), ElementsAre("2026-12-15T14:00:00-03:00,,2026-12-15T14:00:02-03:00,3,33,passed "
                                         "through,1133337777,3003,failed,0,2,clear back,,1797354000-1,network,1,\r\n"));
    EXPECT_THAT(f.log.lines, ElementsAre("Registro de chamada 1797354000-1: failed, clear back"));
}

// A temporary file of the test's own, removed at the end with whatever the test put beside it.
struct TempFile {
    const ScratchFolder folder{"cdr"};
    const std::filesystem::path path = folder / "chamadas.csv";
    // Reads the file anew at each call, in binary so that the CR LF of the records is compared as
    // written.
    std::string text() const {
        std::ifstream in(path, std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }
};

// One passed-through call on pair 10, cut by the close.
void callOn(CallRecords& records) {
    // Port 40 is the PABX end of pair 10, thirty above it. The seizure alone opens the call and
    // closeAll at once ends it, so this gives one record with outcome stopped.
    records.observe(telephony::Event{
        static_cast<std::int16_t>(Ev::OnR2Received), 2, {std::int16_t{40}, telephony::R2_SEIZURE}});
    records.closeAll();
}

// The records of a program started at 2026-12-15 00:00 UTC, its clock stopped there.
struct Records {
    passthrough::PortTables ports;
    CallRecords records;
    Records(RecordSink& sink, telephony::Log& log)
        : records(ports, log, sink, "cdr.csv", [] { return Instant{sys_days{2026y / 12 / 15}, 0s}; }) {}
};

// A program started on `sink` that has one call and stops.
void oneCall(RecordSink& sink, telephony::Log& log) {
    // Calls are numbered from 1 again in each new Records, and the clock stands still, so every
    // use of this writes the same line, kRecord.
    Records run(sink, log);
    callOn(run.records);
}

// 1797292800 is 2026-12-15 00:00 UTC in seconds, the start that heads the id, and -1 the first
// call. A later call of the same Records differs only in that last number.
const std::string kRecord =
    "2026-12-15T00:00:00+00:00,,2026-12-15T00:00:00+00:00,10,40,passed through,,,stopped,0,0,program stopped,,"
    "1797292800-1,program,,\r\n";

// The real file: the header once, records appended after what is there, created 0640.
TEST(CallRecordFile, AppendsAfterWhatIsThereWithTheHeaderOnce) {
    TempFile file;
    LogLines log;
    ::umask(022);
    for (int run = 0; run < 2; ++run) {  // the program started twice on the same file
        // A new sink each round, closed at its end: the second opens a file that already has
        // content and must add neither a header nor a line break.
        CallRecordFile sink(file.path.string());
        oneCall(sink, log);
    }
    EXPECT_EQ(file.text(), std::string(CallRecords::kHeader) + kRecord + kRecord);
    // With a umask of 022 a plain creation mode of 0666 would give 0644, so the missing read right
    // for others must come from the sink itself.
    EXPECT_EQ(std::filesystem::status(file.path).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                  std::filesystem::perms::group_read);
    EXPECT_THAT(log.lines, ElementsAre(::testing::StartsWith("Registro de chamada "),
                                       ::testing::StartsWith("Registro de chamada ")));
}

// A file an earlier run was killed in the middle of writing ends inside a record: the next record starts on
// a line of its own, never glued to the piece; a file that ends in a whole line gets nothing added. At start
// and on a reopen (SIGUSR1) alike.
TEST(CallRecordFile, ARecordCutByAnEarlierRunIsNeverGluedToTheNext) {
    struct Case {
        const char* there;
        bool reopen;
        // What the sink adds before the first record: a line break that ends the broken piece, or
        // nothing.
        const char* then;
    };
    const std::string header(CallRecords::kHeader);
    const std::string cut = header + "2026-12-15T00:00:00+00:00,,2026-12-1";
    for (const Case& c : {Case{"cut", false, "\n"}, Case{"whole", false, ""}, Case{"cut", true, "\n"},
                          Case{"whole", true, ""}}) {
        SCOPED_TRACE(std::string(c.there) + (c.reopen ? ", reopened" : ", at start"));
        TempFile file;
        const std::string there = std::string(c.there) == "cut" ? cut : header;
        LogLines log;
        // Optional so that the sink can be built before the file is replaced in the reopen cases
        // and after it is written in the others.
        std::optional<CallRecordFile> sink;
        if (c.reopen) {
            sink.emplace(file.path.string());  // a new file, then replaced under the program as logrotate does
            std::filesystem::remove(file.path);
        }
        // Must come before the reopen is asked for or the sink is built, so that the sink finds
        // this content when it opens the path. The file isn't empty, so no header is expected in
        // either case.
        std::ofstream(file.path, std::ios::binary) << there;
        if (c.reopen)
            requestReopen();
        else
            sink.emplace(file.path.string());
        oneCall(*sink, log);
        EXPECT_EQ(file.text(), there + c.then + kRecord);
    }
}

// A file found at the path open to other users (made by hand with a loose umask, or by a rotation's
// `create 0664`), at the start or when the path is opened again: the records go on in it, closed to them, and
// the log says so once.
TEST(CallRecordFile, AFileOpenToOtherUsersIsClosedToThem) {
    for (const bool reopen : {false, true}) {
        SCOPED_TRACE(reopen ? "reopened" : "at start");
        TempFile file;
        LogLines log;
        std::optional<CallRecordFile> sink;
        if (reopen) {
            sink.emplace(file.path.string());
            std::filesystem::remove(file.path);
        }
        std::ofstream(file.path, std::ios::binary) << "";
        // Set with chmod because the mode given at creation would pass through the umask of the
        // process.
        ASSERT_EQ(::chmod(file.path.c_str(), 0664), 0);
        if (reopen)
            requestReopen();
        else
            sink.emplace(file.path.string());
        // Two calls on one sink, so that the warning would show twice if it were given at each
        // write.
        oneCall(*sink, log);
        oneCall(*sink, log);
        struct stat info {};
        ASSERT_EQ(::stat(file.path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0640u);
        EXPECT_EQ(file.text(), std::string(CallRecords::kHeader) + kRecord + kRecord);
        EXPECT_EQ(std::count(log.lines.begin(), log.lines.end(),
                             "Registro de chamadas: " + file.path.string() +
                                 " estava aberto a outros usuários (modo 0664); agora é 0640"),
                  1);
    }
}

// What cannot be opened is refused at once, with the reason: the program's start fails with it.
TEST(CallRecordFile, RefusesWhatItCannotOpenAtOnce) {
    TempFile file;
    const std::filesystem::path fifo = file.path.string() + ".fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_symlink(fifo, file.path);
    struct Case {
        std::string path;
        const char* reason;
    };
    // The reasons are the system's own messages. A link isn't followed even though its target
    // exists, and a FIFO that no one has open for reading refuses a writer that doesn't wait, so
    // the start can't hang there.
    for (const Case& c : {Case{"/nonexistent-folder/cdr.csv", "No such file or directory"},
                          Case{file.path.string(), "Too many levels of symbolic links"},  // a link
                          Case{fifo.string(), "No such device or address"}}) {         // a FIFO no one reads
        try {
            CallRecordFile sink(c.path);
            ADD_FAILURE() << c.path << " was opened";
        } catch (const std::runtime_error& refused) {
            EXPECT_EQ(std::string(refused.what()),
                      "não foi possível abrir o arquivo de registro de chamadas " + c.path + ": " + c.reason);
        }
    }
    std::filesystem::remove(fifo);
}

// A FIFO whose reader never reads: the writer fails at once instead of holding the relay, and says so.
TEST(CallRecordFile, AFifoThatIsNotReadNeverHoldsTheWriter) {
    TempFile file;
    ASSERT_EQ(::mkfifo(file.path.c_str(), 0600), 0);
    // Opened before the sink, which refuses a FIFO without a reader; O_NONBLOCK lets this open
    // return although no writer is there yet. The descriptor is then never read.
    const int reader = ::open(file.path.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    CallRecordFile sink(file.path.string());
    std::string failure;
    // A record is 129 bytes, so some 500 of them fill the pipe and the limit of 1000 leaves room;
    // without a limit, a sink that never failed would keep the loop going for ever.
    for (int i = 0; i < 1000 && failure.empty(); ++i) failure = sink.append(kRecord);  // 64 KiB fills the pipe
    EXPECT_EQ(failure, "o leitor não está lendo");
    ::close(reader);
}

// A disk that fills up: a record cut short is taken back, the file ends in a whole line, and the header
// comes with the first record once there is room, when there was none for it at the start.
TEST(CallRecordFile, AFullDiskLeavesWholeLinesAndTheHeaderComesWithRoom) {
    TempFile file;
    LogLines log;
    // Going over a file size limit sends SIGXFSZ, which kills the process by default; ignored, the
    // write fails with EFBIG instead, whose text is the 'File too large' expected at the end.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    {
        // Only the soft limit is lowered; the hard one stays, so the process may raise it again
        // without privilege.
        rlimit none = saved;
        none.rlim_cur = 0;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &none), 0);
        CallRecordFile sink(file.path.string());
        Records run(sink, log);
        callOn(run.records);  // no room for the header nor the record
        rlimit half = saved;
        // Now a write of the header is cut short after half its bytes, and the file read back as
        // empty shows that the half was removed.
        half.rlim_cur = CallRecords::kHeader.size() / 2;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &half), 0);
        callOn(run.records);  // half the header: taken back
        EXPECT_EQ(file.text(), "");
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
        // The third call has room: the header, still owed since the start, goes in before the
        // record.
        callOn(run.records);
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    // The first two calls were lost but used up their numbers, so this one is -3. The pattern
    // '-1,' with its comma matches the id alone, not the -15 of the dates.
    const std::string third = std::regex_replace(kRecord, std::regex("-1,"), "-3,");
    EXPECT_EQ(file.text(), std::string(CallRecords::kHeader) + third);
    EXPECT_THAT(log.lines, ::testing::Contains(::testing::StartsWith(
                               "Registro de chamadas: falha ao gravar em cdr.csv: File too large")));
    EXPECT_THAT(log.lines, ::testing::Contains("Registro de chamadas: gravação em cdr.csv voltou a funcionar"));
}

// SIGUSR1 (logrotate moved the file) and a file deleted under the program: the records go on in a new file
// at the path, header first; a deletion is said in the log.
TEST(CallRecordFile, OpensThePathAgainWhenAskedOrWhenTheFileIsGone) {
    TempFile file;
    const std::filesystem::path rotated = file.path.string() + ".1";
    LogLines log;
    CallRecordFile sink(file.path.string());
    oneCall(sink, log);
    // The sink still has the renamed file open, so without the request the next record could go on
    // into the rotated file.
    std::filesystem::rename(file.path, rotated);
    requestReopen();
    oneCall(sink, log);
    EXPECT_EQ(file.text(), std::string(CallRecords::kHeader) + kRecord);
    std::ifstream old(rotated, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(old), {}), std::string(CallRecords::kHeader) + kRecord);
    std::filesystem::remove(rotated);

    // Removed with no request this time: the sink must notice for itself that its path is gone, or
    // the record would go to a file that no name leads to.
    std::filesystem::remove(file.path);
    log.lines.clear();
    oneCall(sink, log);
    EXPECT_EQ(file.text(), std::string(CallRecords::kHeader) + kRecord);
    EXPECT_THAT(log.lines, ::testing::Contains("Registro de chamadas: " + file.path.string() +
                                               " foi apagado ou movido; os registros seguem num arquivo novo "
                                               "nesse caminho"));
}

}  // namespace
}  // namespace kelthar::testing
