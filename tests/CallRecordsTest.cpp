// Call records: the CSV line each call gives, from the events the router delivers, with a fixed clock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/CallRecords.h"
#include "telephony/LineNotes.h"
#include "telephony/Operations.h"
#include "telephony/TextCodec.h"
#include "telephony/Values.h"

namespace kelthar::testing {
namespace {

using namespace std::chrono;
using telephony::Ev;
using ::testing::ElementsAre;

// The card's note that its R2 stack dropped a call, carried in a step as events are.
constexpr Ev kDropped = static_cast<Ev>(telephony::LineNote::CallDropped);

class ListSink : public RecordSink {
public:
    bool empty() const override { return lines.empty(); }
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

struct Fixture {
    passthrough::PortTables ports;
    LogLines log;
    ListSink sink;
    Instant now{sys_days{2026y / 12 / 15} + 17h, -3h};
    CallRecords records{ports, log, sink, "cdr.csv", [this] { return now; }};

    void run(const std::vector<Step>& steps) {
        for (const Step& s : steps) {
            now.at = sys_days{2026y / 12 / 15} + 17h + seconds(s.second);
            telephony::Event e{static_cast<std::int16_t>(s.event), 1, {s.port}};
            if (s.event == Ev::OnE1StateChange) ports.sNumeroB[s.port] = s.text;
            if (s.event == Ev::OnCallerID) ports.sNumeroA[s.port] = s.text;
            if (s.event == Ev::OnCalling) ++ports.nContaToques[s.port];
            if (s.event == kDropped) {
                e.argc = 2;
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
        }
    }
    // The records written, without the header.
    std::vector<std::string> written() const { return {sink.lines.begin() + 1, sink.lines.end()}; }
};

// A relayed call on pair 5 up to the end of the announcement, with the far end's numbers.
std::vector<Step> relayedTo(int second, std::vector<Step> rest) {
    std::vector<Step> steps{{0, Ev::OnE1StateChange, 5, telephony::kE1StateBNumber, "2000"},
                            {0, Ev::OnCallerID, 5, 0, "1133334444"},
                            {0, Ev::OnRingDetected, 5},
                            {1, Ev::OnAfterPickup, 5}};
    if (second > 0) steps.push_back({second, Ev::OnPlayStop, 5, telephony::kPlayStopFinished});
    steps.insert(steps.end(), rest.begin(), rest.end());
    return steps;
}

struct CallCase {
    const char* name;
    std::vector<Step> steps;
    std::string record;
};

class CallRecordLine : public ::testing::TestWithParam<CallCase> {};

TEST_P(CallRecordLine, IsWrittenOnceWhenTheCallEnds) {
    Fixture f;
    f.run(GetParam().steps);
    EXPECT_THAT(f.written(), ElementsAre(GetParam().record));
}

constexpr const char* kStart = "2026-12-15T14:00:00-03:00,";

INSTANTIATE_TEST_SUITE_P(
    Outcomes, CallRecordLine,
    ::testing::Values(
        CallCase{"RelayedAnsweredCallerHangsUp",
                 relayedTo(9, {{11, Ev::OnCalling, 35},
                               {12, Ev::OnAfterMakeCall, 35, 5},
                               {72, Ev::OnBusyDetected, 5},
                               {73, Ev::OnR2Received, 5, telephony::R2_IDLE}}),
                 std::string(kStart) + "2026-12-15T14:00:12-03:00,2026-12-15T14:01:12-03:00,5,35,relayed,"
                                       "1133334444,2000,answered,60,72,\r\n"},
        CallCase{"RelayedAnsweredCalledHangsUp",
                 relayedTo(9, {{12, Ev::OnAfterMakeCall, 35, 5}, {30, Ev::OnBusyDetected, 35}}),
                 std::string(kStart) + "2026-12-15T14:00:12-03:00,2026-12-15T14:00:30-03:00,5,35,relayed,"
                                       "1133334444,2000,answered,18,30,\r\n"},
        CallCase{
            "RelayedBusySignal",
            relayedTo(9, {{11, Ev::OnAfterMakeCall, 35, 4}, {12, Ev::OnBusyDetected, 35}}),
            std::string(kStart) + ",2026-12-15T14:00:11-03:00,5,35,relayed,1133334444,2000,busy,0,11,\r\n"},
        CallCase{
            "RelayedBusyTone", relayedTo(9, {{12, Ev::OnBusyDetected, 35}, {12, Ev::OnAfterMakeCall, 35, 4}}),
            std::string(kStart) + ",2026-12-15T14:00:12-03:00,5,35,relayed,1133334444,2000,busy,0,12,\r\n"},
        CallCase{"RelayedFaxCaller", relayedTo(0, {{3, Ev::OnFaxDetected, 5}, {3, Ev::OnPlayStop, 5, 3}}),
                 std::string(kStart) + ",2026-12-15T14:00:03-03:00,5,35,relayed,1133334444,2000,fax,0,3,\r\n"},
        CallCase{"RelayedFaxAfterAnswer",
                 relayedTo(9, {{12, Ev::OnAfterMakeCall, 35, 5}, {14, Ev::OnFaxDetected, 35}}),
                 std::string(kStart) + "2026-12-15T14:00:12-03:00,2026-12-15T14:00:14-03:00,5,35,relayed,"
                                       "1133334444,2000,fax,2,14,\r\n"},
        CallCase{"RelayedNoAnswerAtTheFifthRing",
                 relayedTo(9, {{10, Ev::OnCalling, 35},
                               {15, Ev::OnCalling, 35},
                               {20, Ev::OnCalling, 35},
                               {25, Ev::OnCalling, 35},
                               {30, Ev::OnCalling, 35},
                               {31, Ev::OnAfterMakeCall, 35, 3},
                               {40, Ev::OnBusyDetected, 5}}),
                 std::string(kStart) +
                     ",2026-12-15T14:00:30-03:00,5,35,relayed,1133334444,2000,no answer,0,30,\r\n"},
        CallCase{"RelayedCallerClearsDuringTheAnnouncement", relayedTo(0, {{4, Ev::OnBusyDetected, 5}}),
                 std::string(kStart) +
                     ",2026-12-15T14:00:04-03:00,5,35,relayed,1133334444,2000,caller cleared,0,4,\r\n"},
        CallCase{"RelayedPlaybackStoppedByTheCallerClearing",
                 relayedTo(0, {{4, Ev::OnPlayStop, 5, telephony::kPlayStopInterrupted}}),
                 std::string(kStart) +
                     ",2026-12-15T14:00:04-03:00,5,35,relayed,1133334444,2000,caller cleared,0,4,\r\n"},
        CallCase{"RelayedCallerClearsWhileRinging",
                 relayedTo(9, {{10, Ev::OnCalling, 35}, {13, Ev::OnR2Received, 5, telephony::R2_IDLE}}),
                 std::string(kStart) +
                     ",2026-12-15T14:00:13-03:00,5,35,relayed,1133334444,2000,caller cleared,0,13,\r\n"},
        CallCase{
            "RelayedPlaybackError", relayedTo(0, {{2, Ev::OnPlayStop, 5, 7}}),
            std::string(kStart) + ",2026-12-15T14:00:02-03:00,5,35,relayed,1133334444,2000,failed,0,2,\r\n"},
        CallCase{
            "RelayedNoSeizureAcknowledgement", relayedTo(9, {{10, Ev::OnAfterMakeCall, 35, 1}}),
            std::string(kStart) + ",2026-12-15T14:00:10-03:00,5,35,relayed,1133334444,2000,failed,0,10,\r\n"},
        CallCase{"DroppedBeforeAnyNumber",
                 {{3, kDropped, 5, 0, "sequência MF interrompida (Broken MF Sequence)"}},
                 "2026-12-15T14:00:03-03:00,,2026-12-15T14:00:03-03:00,5,35,relayed,,,failed,0,0,sequência MF "
                 "interrompida (Broken MF Sequence)\r\n"},
        CallCase{"DroppedWhileTheNumberArrives",
                 {{0, Ev::OnE1StateChange, 5, telephony::kE1StateBNumber, "2000"},
                  {2, kDropped, 5, 0, "sinal de linha inválido (Invalid CAS)"},
                  {2, Ev::OnR2Received, 5, telephony::R2_IDLE}},
                 std::string(kStart) + ",2026-12-15T14:00:02-03:00,5,35,relayed,,2000,failed,0,2,sinal de linha "
                                       "inválido (Invalid CAS)\r\n"},
        CallCase{"PabxLegDroppedWhileDialling",
                 relayedTo(9, {{40, kDropped, 35, 0, "o sinal MF para trás não veio a tempo (Multi Frequency "
                                                     "Cycle Timeout)"},
                               {40, Ev::OnAfterMakeCall, 35, 0},
                               {60, Ev::OnR2Received, 5, telephony::R2_IDLE}}),
                 std::string(kStart) + ",2026-12-15T14:00:40-03:00,5,35,relayed,1133334444,2000,failed,0,40,o "
                                       "sinal MF para trás não veio a tempo (Multi Frequency Cycle Timeout)\r\n"},
        CallCase{"DropAfterTheAnswerLeavesTheCallToItsClearing",
                 relayedTo(9, {{12, Ev::OnAfterMakeCall, 35, 5},
                               {20, kDropped, 35, 0, "estado R2 inválido (Invalid R2 state)"},
                               {30, Ev::OnBusyDetected, 35}}),
                 std::string(kStart) + "2026-12-15T14:00:12-03:00,2026-12-15T14:00:30-03:00,5,35,relayed,"
                                       "1133334444,2000,answered,18,30,\r\n"},
        CallCase{"PassedThroughAnswered",
                 {{0, Ev::OnR2Received, 31, telephony::R2_SEIZURE},
                  {1, Ev::OnR2Received, 1, telephony::R2_SEIZE_ACK},
                  {6, Ev::OnR2Received, 1, telephony::R2_ANSWER},
                  {16, Ev::OnR2Received, 31, telephony::R2_IDLE},
                  {16, Ev::OnR2Received, 1, telephony::R2_IDLE}},
                 std::string(kStart) + "2026-12-15T14:00:06-03:00,2026-12-15T14:00:16-03:00,1,31,passed "
                                       "through,,,answered,10,16,\r\n"},
        CallCase{
            "PassedThroughCallerClears",
            {{0, Ev::OnR2Received, 31, telephony::R2_SEIZURE},
             {1, Ev::OnR2Received, 1, telephony::R2_SEIZE_ACK},
             {8, Ev::OnR2Received, 31, telephony::R2_IDLE},
             {8, Ev::OnR2Received, 1, telephony::R2_IDLE}},
            std::string(kStart) + ",2026-12-15T14:00:08-03:00,1,31,passed through,,,caller cleared,0,8,\r\n"},
        CallCase{"PassedThroughBusy",
                 {{0, Ev::OnR2Received, 31, telephony::R2_SEIZURE}, {5, Ev::OnBusyDetected, 1}},
                 std::string(kStart) + ",2026-12-15T14:00:05-03:00,1,31,passed through,,,busy,0,5,\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CallRecords, HeaderGoesOnlyToAnEmptySink) {
    Fixture f;
    EXPECT_THAT(f.sink.lines, ElementsAre(std::string(CallRecords::kHeader)));
    ListSink used;
    used.lines.push_back("earlier record\r\n");
    passthrough::PortTables ports;
    LogLines log;
    CallRecords again(ports, log, used, "cdr.csv");
    EXPECT_THAT(used.lines, ElementsAre("earlier record\r\n"));
}

TEST(CallRecords, OpenCallsAreWrittenAtTheClose) {
    Fixture f;
    f.run(
        relayedTo(9, {{12, Ev::OnAfterMakeCall, 35, 5}, {20, Ev::OnR2Received, 32, telephony::R2_SEIZURE}}));
    f.now.at += 10s;
    f.records.closeAll();
    f.records.closeAll();  // nothing left open
    EXPECT_THAT(f.written(),
                ElementsAre("2026-12-15T14:00:20-03:00,,2026-12-15T14:00:30-03:00,2,32,passed "
                            "through,,,interrupted,0,10,\r\n",
                            std::string(kStart) + "2026-12-15T14:00:12-03:00,2026-12-15T14:00:30-03:00,5,35,"
                                                  "relayed,1133334444,2000,answered,18,30,\r\n"));
}

TEST(CallRecords, ANewCallAfterAPickedUpOneClosesItsRecord) {
    Fixture f;
    f.run(relayedTo(0, {{50, Ev::OnE1StateChange, 5, telephony::kE1StateBNumber, "2001"},
                        {50, Ev::OnCallerID, 5, 0, "1133335555"},
                        {51, Ev::OnBusyDetected, 5}}));
    EXPECT_THAT(
        f.written(),
        ElementsAre(std::string(kStart) +
                        ",2026-12-15T14:00:50-03:00,5,35,relayed,1133334444,2000,interrupted,0,50,\r\n",
                    "2026-12-15T14:00:50-03:00,,2026-12-15T14:00:51-03:00,5,35,relayed,1133335555,2001,"
                    "caller cleared,0,1,\r\n"));
}

TEST(CallRecords, NumbersAreQuotedAsRfc4180Says) {
    Fixture f;
    f.run({{0, Ev::OnE1StateChange, 7, telephony::kE1StateBNumber, "20\"0\"1"},
           {0, Ev::OnCallerID, 7, 0, "11,3\r\n4"},
           {3, Ev::OnFaxDetected, 7}});
    EXPECT_THAT(f.written(), ElementsAre(std::string(kStart) + ",2026-12-15T14:00:03-03:00,7,37,relayed,"
                                                               "\"11,3\r\n4\",\"20\"\"0\"\"1\",fax,0,3,\r\n"));
    EXPECT_EQ(csvField("1133334444"), "1133334444");
    EXPECT_EQ(csvField(""), "");
    EXPECT_EQ(csvField("a\nb"), "\"a\nb\"");
    EXPECT_EQ(csvField("\""), "\"\"\"\"");
}

TEST(CallRecords, TimesCarryTheirUtcOffset) {
    EXPECT_EQ(isoTime({sys_days{2026y / 1 / 1} + 2h + 30min, -3h}), "2025-12-31T23:30:00-03:00");
    EXPECT_EQ(isoTime({sys_days{2026y / 6 / 30} + 23h + 59min + 59s + 900ms, 5h + 30min}),
              "2026-07-01T05:29:59+05:30");
    EXPECT_EQ(isoTime({sys_days{2026y / 3 / 1}, 0s}), "2026-03-01T00:00:00+00:00");
}

TEST(CallRecords, AWriteFailureIsLoggedOnceAndTheRecordsGoOn) {
    Fixture f;
    f.sink.failure = "No space left on device";
    for (int i = 0; i < 3; ++i)
        f.run({{i, Ev::OnR2Received, 31, telephony::R2_SEIZURE}, {i, Ev::OnBusyDetected, 31}});
    f.sink.failure.clear();
    f.run({{9, Ev::OnR2Received, 31, telephony::R2_SEIZURE}, {9, Ev::OnBusyDetected, 31}});
    EXPECT_THAT(f.log.lines,
                ElementsAre("Registro de chamadas: falha ao gravar em cdr.csv: No space left on device (as "
                            "chamadas seguem; os registros se perdem até a gravação voltar)",
                            "Registro de chamadas: gravação em cdr.csv voltou a funcionar"));
    EXPECT_EQ(f.written().size(), 1u);
}

// The real file: the header once, records appended after what is there, failures said rather than lost.
TEST(CallRecordFile, AppendsAfterWhatIsThereAndSaysWhyItCannotWrite) {
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("kelthar-cdr-" + std::to_string(::getpid()) + ".csv");
    std::filesystem::remove(path);
    passthrough::PortTables ports;
    LogLines log;
    for (int run = 0; run < 2; ++run) {  // the program started twice on the same file
        CallRecordFile file(path.string());
        CallRecords records(ports, log, file, path.string(), [] {
            return Instant{sys_days{2026y / 12 / 15}, 0s};
        });
        records.observe(telephony::Event{
            static_cast<std::int16_t>(Ev::OnR2Received), 2, {std::int16_t{40}, telephony::R2_SEIZURE}});
        records.closeAll();
    }
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::string record =
        "2026-12-15T00:00:00+00:00,,2026-12-15T00:00:00+00:00,10,40,passed through,,,interrupted,0,0,\r\n";
    EXPECT_EQ(text.str(), std::string(CallRecords::kHeader) + record + record);
    EXPECT_TRUE(log.lines.empty());
    std::filesystem::remove(path);

    CallRecordFile missing("/nonexistent-folder/cdr.csv");
    EXPECT_EQ(missing.openError(), "No such file or directory");
    EXPECT_EQ(missing.append("x"), "No such file or directory");
    CallRecordFile full("/dev/full");
    EXPECT_EQ(full.append(record), "No space left on device");
}

}  // namespace
}  // namespace kelthar::testing
