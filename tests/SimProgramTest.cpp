// The program end to end on the simulated card: real R2 signalling to simulated far ends, the real handlers
// and the real window (offscreen). The same runs pass on `sim`, the card ticked with the world in virtual
// time, and on `dahdi-sim`, the DAHDI line's own code and I/O thread on the simulated kernel in real time.
// What the far ends heard and decoded comes from --sim-report.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>

#include "tests/support/RunProgram.h"
#include "tests/support/Sanitizers.h"
#include "tests/support/ScratchFolder.h"

namespace kelthar::testing {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

Result runScenario(const std::string& scenario) {
    return runProgram("--virtual-time --log-stdout --sim-report --component sim:" + scenario);
}

// The log lines, without their time stamp, in order.
std::vector<std::string> logLines(const Result& r) {
    std::vector<std::string> lines;
    for (const auto& line : r.out)
        if (line.rfind("<T> - ", 0) == 0) lines.push_back(line.substr(6));
    return lines;
}

// True when `wanted` appear in `lines` in this order (other lines may stand between them).
bool inOrder(const std::vector<std::string>& lines, const std::vector<std::string>& wanted) {
    auto at = lines.begin();
    for (const auto& w : wanted) {
        at = std::find(at, lines.end(), w);
        if (at == lines.end()) return false;
        ++at;
    }
    return true;
}

std::size_t count(const std::vector<std::string>& lines, const std::string& part) {
    return static_cast<std::size_t>(std::count_if(
        lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; }));
}

constexpr const char* kAllFree = "fim: todas as portas livres, com o E1 ativo";

// The call records of a run (--cdr), header first; each record's fields split at the commas (the
// simulated far ends' numbers hold none).
std::vector<std::vector<std::string>> callRecords(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::vector<std::string>> rows;
    for (std::string line; std::getline(in, line);) {
        EXPECT_EQ(line.back(), '\r') << line;
        line.pop_back();
        std::vector<std::string> fields;
        for (std::size_t at = 0;;) {
            const std::size_t comma = line.find(',', at);
            fields.push_back(line.substr(at, comma - at));
            if (comma == std::string::npos) break;
            at = comma + 1;
        }
        rows.push_back(fields);
    }
    return rows;
}

// A run of one of the shipped examples on one of the two simulated cards.
struct CardRun {
    const char* name;
    const char* options;  // up to the scenario's path
};

void PrintTo(const CardRun& run, std::ostream* out) {
    *out << run.name;
}

class EndToEndTest : public ::testing::TestWithParam<CardRun> {
protected:
    static Result run(const std::string& example, const std::string& more = "") {
        return runProgram(std::string("--log-stdout --sim-report ") + GetParam().options +
                          KELTHAR_SCENARIOS "/" + example + ".txt" + more);
    }
};

INSTANTIATE_TEST_SUITE_P(SimulatedCard, EndToEndTest,
                         ::testing::Values(CardRun{"Sim", "--virtual-time --component sim:"},
                                           CardRun{"DahdiSim", "--component dahdi-sim:"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(EndToEndTest, InboundCallIsAnnouncedRedialledWithItsNumbersAndBridged) {
    const ScratchFolder scratch("e2e");
    const std::filesystem::path traces = scratch / "traces";
    const Result r = run("entrada", " --r2-trace " + traces.string());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Each leg left its R2 trace, the seizure both ways in it, whichever line carries the card.
    std::map<std::string, std::string> legs;
    for (const auto& entry : std::filesystem::directory_iterator(traces)) {
        std::ifstream in(entry.path());
        legs[entry.path().filename().string().substr(20, 7)] = {std::istreambuf_iterator<char>(in), {}};
    }
    EXPECT_THAT(legs["porta05"], HasSubstr("CAS Rx << [SEIZE] "));
    EXPECT_THAT(legs["porta05"], HasSubstr("CAS Tx >> [SEIZE ACK] "));
    EXPECT_THAT(legs["porta35"], HasSubstr("CAS Tx >> [SEIZE] "));
    EXPECT_THAT(legs["porta35"], HasSubstr("CAS Rx << [SEIZE ACK] "));
    const auto log = logLines(r);
    EXPECT_TRUE(inOrder(
        log, {"(Porta 5) - Número de B recebido: 2000", "(Porta 5) - Número de A recebido: 1133334444",
              "(Porta 5) - OnRingDetected", "(Porta 5) - Pickup - Sucesso", "(Porta 5) - OnAfterPickup",
              "(Porta 5) - OnPlayStop - Finalizou a reprodução da mensagem com sucesso",
              "(Porta 5) - MakeCall - Número Discado: 2000",
              "(Porta 35) - OnAfterMakeCall -> Ligação Atendida.", "(Porta 5) - OnBusyDetected"}))
        << r.err;
    EXPECT_EQ(count(log, "(Porta 5) - PlayFile - Sucesso arquivo: "), 1u);
    // OpenR2 on the exchange side decoded both numbers from the MF tones.
    EXPECT_THAT(r.err, HasSubstr("pabx 35: chamada recebida de 1133334444 para 2000"));
    // The caller heard the announcement before the exchange's 1400 Hz came through the bridge, and the
    // exchange heard the caller's 1000 Hz.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(
        r.err, m,
        std::regex(R"(rede 5: fim da chamada feita: ouviu áudio ([0-9.]+) s;.*1400 Hz ([0-9.]+) s)")))
        << r.err;
    EXPECT_GT(std::stod(m[1]) - std::stod(m[2]), 3.0) << "no announcement heard";
    EXPECT_TRUE(std::regex_search(r.err, std::regex(R"(pabx 35: fim da chamada recebida: .*1000 Hz)")))
        << r.err;
    EXPECT_THAT(r.err, HasSubstr(kAllFree));
}

TEST_P(EndToEndTest, CallFromTheExchangePassesThroughAndBothPortsReturnToRest) {
    const std::string cdr = writeScript("cdr", "");
    const Result r = run("passagem", " --cdr " + cdr);
    const auto rows = callRecords(cdr);
    std::filesystem::remove(cdr);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto log = logLines(r);
    EXPECT_TRUE(inOrder(log, {"(Porta 31) - Entrou R2_SEIZURE", "(Porta 31) - nFlagSaida[Port] := 1",
                              "(Porta 1) - R2--------------- - 5"}));
    // Each port received idle while passing through: its thread back on, its flag cleared.
    EXPECT_TRUE(
        inOrder(log, {"(Porta 31) - R2_IDLE", "(Porta 31) - EnableE1Thread", "(Porta 31) - LocalBC"}));
    EXPECT_TRUE(inOrder(log, {"(Porta 1) - R2_IDLE", "(Porta 1) - EnableE1Thread", "(Porta 1) - LocalBD"}));
    // OpenR2 on the network side was seized and decoded the numbers from tones that crossed the bridge.
    EXPECT_THAT(r.err, HasSubstr("rede 1: chamada recebida de 2001 para 1133334444"));
    EXPECT_THAT(r.err, HasSubstr("pabx 31: chamada atendida"));      // the answer came back
    EXPECT_THAT(r.err, HasSubstr("rede 1: o outro lado desligou"));  // the clearing went forward
    EXPECT_TRUE(std::regex_search(r.err, std::regex(R"(rede 1: fim da chamada recebida: .*1400 Hz)")));
    EXPECT_THAT(r.err, HasSubstr(kAllFree));
    // The card read the same numbers off the bridge as the tones crossed it: the call's record has them.
    ASSERT_EQ(rows.size(), 2u);
    ASSERT_EQ(rows[1].size(), 17u);
    EXPECT_EQ((std::vector<std::string>{rows[1][5], rows[1][6], rows[1][7], rows[1][15], rows[1][16]}),
              (std::vector<std::string>{"passed through", "2001", "1133334444", "national_subscriber", "decoded"}));
}

TEST_P(EndToEndTest, CallsThatEndEarlyFreeTheirPairsAndTheLogSaysWhy) {
    const Result r = run("encerramentos");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto log = logLines(r);
    EXPECT_TRUE(
        inOrder(log, {"(Porta 31) - OnAfterMakeCall -> Ocupado.", "(Porta 31) - OnBusyDetected"}));  // busy
    EXPECT_TRUE(
        inOrder(log, {"(Porta 2) - OnFaxDetected", "(Porta 2) - StopPlayFile - Sucesso"}));  // fax caller
    EXPECT_TRUE(inOrder(log, {"(Porta 35) - OnFaxDetected"}));  // fax answering, with ANSam
    EXPECT_TRUE(inOrder(log, {"(Porta 33) - OnCalling 5º toque(s)...", "(Porta 33) - Destino não atendeu...",
                              "(Porta 33) - Hangup - Sucesso"}));  // no answer
    EXPECT_EQ(count(log, "(Porta 33) - OnCalling 6º"), 0u);
    EXPECT_TRUE(
        inOrder(log, {"(Porta 4) - OnBusyDetected", "(Porta 4) - StopPlayFile - Sucesso"}));  // gave up
    EXPECT_TRUE(
        inOrder(log, {"(Porta 36) - OnAfterMakeCall -> Ligação Atendida.", "(Porta 6) - OnBusyDetected"}));
    EXPECT_THAT(r.err, HasSubstr(kAllFree));
}

TEST_P(EndToEndTest, AlarmsOfEachSpanAreLogged) {
    const Result r = run("alarmes");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(
        inOrder(logLines(r),
                {"Placa 1 ->Perda de sinal ON", "Placa 1 ->Perda de sinal OFF", "Placa 2 ->Alarme remoto ON",
                 "Placa 2 ->Alarme remoto OFF", "Placa 1 ->Escorregamento (problema de sincronismo) ON",
                 "Placa 2 ->Sincronismo de quadro ON", "Placa 2 ->Sincronismo de quadro OFF"}));
}

// What went wrong at the far ends (R2 errors, calls given up, lines lost), to show with a failure.
std::string troubles(const std::string& report) {
    std::string lines;
    std::istringstream in(report);
    for (std::string line; std::getline(in, line);)
        for (const char* word : {"erro", "desistiu", "kelthar:", "não chamou", "não livres"})
            if (line.find(word) != std::string::npos) {
                lines += line + "\n";
                break;
            }
    return lines;
}

// Every pair carries two calls in turn, all thirty at once, on the line's I/O thread and the simulated kernel
// in real time, and every port comes back to rest. Real time is the point, so a build slowed down several
// times by the sanitizers cannot keep 60 far ends and the card on time: there the threads' suite
// (tests/dahdisim) stands for it.
TEST(DahdiSimulatedKernel, SixtyCallsOnAllPairsEndWithEveryPortFree) {
    if (KELTHAR_UNDER_SANITIZERS) GTEST_SKIP() << "real time under the sanitizers' slowdown";
    const std::string scenario =
        writeScript("cenario", "trafego 60 por-minuto 0 semente 7 conversa-ate 3\nfecha-no-fim\n");
    const Result r = runProgram("--log-stdout --sim-report --component dahdi-sim:" + scenario);
    ASSERT_EQ(r.exitCode, 0) << troubles(r.err);
    const auto log = logLines(r);
    EXPECT_EQ(count(log, "Número de B recebido: ") + count(log, "nFlagSaida[Port] := 1"), 60u)
        << troubles(r.err);
    EXPECT_EQ(count(log, "ignorado"), 0u);
    EXPECT_THAT(r.err, HasSubstr("tráfego: 60 chamadas feitas"));
    EXPECT_THAT(r.err, HasSubstr(kAllFree)) << troubles(r.err);
}


TEST(SimulatedCard, EachCallThatEndsEarlyHasTheRecordOfWhatItsFarEndDid) {
    const std::string cdr = writeScript("cdr", "");
    const Result r = runScenario(KELTHAR_SCENARIOS "/encerramentos.txt --cdr " + cdr);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    auto rows = callRecords(cdr);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0],
              (std::vector<std::string>{"start", "answer", "end", "network_port", "pabx_port", "direction",
                                        "a_number", "b_number", "outcome", "talk_seconds", "total_seconds",
                                        "release_cause", "network_answer", "call_id", "cleared_by", "category",
                                        "numbers"}));
    rows.erase(rows.begin());
    std::vector<std::vector<std::string>> seen;
    for (const auto& row : rows) {
        ASSERT_EQ(row.size(), 17u);
        // Only the calls the PABX answered have an answer time: those answered, and the one a fax answered.
        const bool pabxAnswered = row[8] == "answered" || row[7] == "2003";
        EXPECT_EQ(row[1].empty(), !pabxAnswered) << row[1];
        seen.push_back({row[3], row[4], row[5], row[6], row[7], row[8]});
    }
    std::sort(seen.begin(), seen.end());
    // The scenario's comments say what each far end does.
    EXPECT_EQ(seen, (std::vector<std::vector<std::string>>{
                        {"1", "31", "relayed", "1133330001", "2001", "busy"},
                        {"2", "32", "relayed", "1133330002", "2000", "fax"},
                        {"3", "33", "relayed", "1133330003", "2002", "no answer"},
                        {"4", "34", "relayed", "1133330004", "2000", "caller cleared"},
                        {"5", "35", "relayed", "1133330005", "2003", "fax"},
                        {"6", "36", "relayed", "1133330006", "2000", "answered"}}));
}

// Calls the card's R2 stack drops while they are set up: the caller stops half way through the MF exchange,
// the PABX line never acknowledges the seizure. Each has the reason in the log, on its port, and a record.
TEST(SimulatedCard, CallsDroppedInSetUpSayWhyInTheLogAndTheirRecord) {
    const std::string cdr = writeScript("cdr", "");
    const std::string scenario = writeScript("cenario",
                                             "em 0s pabx 35 fora-de-servico\n"
                                             "em 1s rede 5 chama 2000 de 1133334444 desliga 60s\n"
                                             "em 1s rede 6 chama 2000 de 1133334444 desliga 60s\n"
                                             "em 1.1s rede 6 fora-de-servico\n"
                                             "fecha-no-fim\n");
    const Result r = runScenario(scenario + " --cdr " + cdr);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto log = logLines(r);
    EXPECT_TRUE(inOrder(log, {"(Porta 6) - Entrou R2_SEIZURE",
                              "(Porta 6) - Chamada derrubada pelo R2: o sinal MF para trás não veio a tempo "
                              "(Multi Frequency Cycle Timeout)"}));
    EXPECT_TRUE(inOrder(log, {"(Porta 5) - MakeCall - Número Discado: 2000",
                              "(Porta 35) - Chamada derrubada pelo R2: a confirmação da ocupação não veio a "
                              "tempo (Seize Timeout)",
                              "(Porta 35) - OnAfterMakeCall -> Sem tom de discagem."}));
    EXPECT_THAT(r.err, HasSubstr(" rede 6: a placa derrubou a chamada: o sinal MF para trás não veio a tempo "
                                 "(Multi Frequency Cycle Timeout)\n"));
    EXPECT_THAT(r.err, HasSubstr(" pabx 35: a placa derrubou a chamada: a confirmação da ocupação não veio a "
                                 "tempo (Seize Timeout)\n"));
    auto rows = callRecords(cdr);
    ASSERT_EQ(rows.size(), 3u);
    std::vector<std::vector<std::string>> seen;
    for (auto row = rows.begin() + 1; row != rows.end(); ++row)
        seen.push_back({(*row)[3], (*row)[4], (*row)[6], (*row)[7], (*row)[8], (*row)[11]});
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::vector<std::string>>{
                        {"5", "35", "1133334444", "2000", "failed",
                         "a confirmação da ocupação não veio a tempo (Seize Timeout)"},
                        {"6", "36", "", "", "failed",
                         "o sinal MF para trás não veio a tempo (Multi Frequency Cycle Timeout)"}}));
}

// A line of the log file: its date (to the second), its port (0 untagged) and its text.
struct DatedLine {
    std::string date;
    int port = 0;
    std::string text;
};

std::vector<DatedLine> datedLog(const std::string& path) {
    static const std::regex line(R"(^(\S+) <[^>]*> - (?:\(Porta (\d+)\) - )?(.*)$)");
    std::vector<DatedLine> lines;
    std::ifstream in(path);
    for (std::string text; std::getline(in, text);) {
        std::smatch m;
        if (std::regex_match(text, m, line))
            lines.push_back({m[1], m[2].matched ? std::stoi(m[2]) : 0, m[3]});
    }
    return lines;
}

// Seconds from one written time to another ("2026-12-15T14:00:03-03:00"), both with the same offset.
long secondsBetween(const std::string& from, const std::string& to) {
    const auto seconds = [](const std::string& t) {
        std::tm tm{};
        ::strptime(t.substr(0, 19).c_str(), "%Y-%m-%dT%H:%M:%S", &tm);
        return static_cast<long>(::timegm(&tm));
    };
    return seconds(to) - seconds(from);
}

// A thousand calls' records read back, each column checked against the log of the same run: the log line that
// carries the call's id, and the lines of the call's two ports before it.
// One run of a thousand mixed calls on all 30 pairs (the longest scenario): every call is accounted for in
// the log, the simulation's report and the call records.
TEST(SimulatedCard, ThousandMixedCallsOnAllPairsAreAllAccountedForAndRecorded) {
    const std::string cdr = writeScript("cdr", "");
    const std::string logFile = writeScript("log", "");
    const Result r = runScenario(KELTHAR_SCENARIOS "/carga.txt --cdr " + cdr + " --log-file " + logFile);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto log = logLines(r);
    const std::size_t inbound = count(log, "Número de B recebido: ");
    const std::size_t passedThrough = count(log, "nFlagSaida[Port] := 1");
    EXPECT_EQ(inbound + passedThrough, 1000u);
    EXPECT_GT(passedThrough, 0u);
    EXPECT_EQ(count(log, "ignorado"), 0u);
    EXPECT_THAT(r.err, HasSubstr("tráfego: 1000 chamadas feitas"));
    EXPECT_THAT(r.err, HasSubstr(kAllFree));

    auto rows = callRecords(cdr);
    ASSERT_FALSE(rows.empty());
    rows.erase(rows.begin());
    EXPECT_EQ(rows.size(), 1000u);
    std::map<std::string, std::size_t> byDirection, byOutcome;
    std::size_t answeredUnread = 0;
    for (const auto& row : rows) {
        ASSERT_EQ(row.size(), 17u);
        ++byDirection[row[5]];
        ++byOutcome[row[8]];
        // The numbers of every call passed through are read off the bridge, or said not to be; once the
        // network has answered, the whole sequence has crossed, and it is read.
        if (row[5] == "relayed") {
            EXPECT_EQ(row[16], "") << row[13];
            continue;
        }
        ASSERT_TRUE(row[16] == "decoded" || row[16] == "not decoded") << row[13] << " " << row[16];
        EXPECT_EQ(row[7].empty(), row[16] == "not decoded") << row[13];
        if (row[8] == "answered" && row[16] != "decoded") ++answeredUnread;
    }
    EXPECT_EQ(answeredUnread, 0u);
    EXPECT_EQ(byDirection["relayed"], inbound);
    EXPECT_EQ(byDirection["passed through"], passedThrough);
    // Every ending the traffic makes shows, and none is cut short by the close or lost to a failure.
    for (const char* outcome : {"answered", "busy", "fax", "no answer", "caller cleared"})
        EXPECT_GT(byOutcome[outcome], 0u) << outcome;
    EXPECT_EQ(byOutcome["interrupted"], 0u);
    EXPECT_EQ(byOutcome["stopped"], 0u);
    EXPECT_EQ(byOutcome["failed"], 0u);

    // The log line each release cause comes from, on the port of the side that cleared.
    const std::map<std::string, std::string> causeLine{
        {"busy tone", "OnBusyDetected"}, {"fax tone", "OnFaxDetected"},      {"ring limit", "Destino não atendeu..."},
        {"clear forward", "R2_IDLE"},   {"clear back", "R2_IDLE"},          {"busy", "OnAfterMakeCall -> "},
        {"no answer", "OnAfterMakeCall -> "}, {"fax", "OnAfterMakeCall -> "}};
    const std::vector<DatedLine> dated = datedLog(logFile);
    std::map<std::string, std::size_t> lineOf;  // call id -> index of its log line
    static const std::regex recordLine(R"(^Registro de chamada (\S+): (.*), (.*)$)");
    for (std::size_t i = 0; i < dated.size(); ++i) {
        std::smatch m;
        if (!std::regex_match(dated[i].text, m, recordLine)) continue;
        EXPECT_TRUE(lineOf.emplace(m[1], i).second) << "two log lines for call " << m[1];
    }
    // The last line before `before` on `port` that starts with `text`; nullptr when none.
    const auto lastBefore = [&](std::size_t before, int port, const std::string& text) -> const DatedLine* {
        for (std::size_t i = before; i-- > 0;)
            if (dated[i].port == port && dated[i].text.rfind(text, 0) == 0) return &dated[i];
        return nullptr;
    };
    int withCategory = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row[13]);
        const auto found = lineOf.find(row[13]);
        ASSERT_NE(found, lineOf.end()) << "no log line for the call";
        const std::size_t at = found->second;
        const int network = std::stoi(row[3]), pabx = std::stoi(row[4]);
        EXPECT_EQ(pabx, network + 30);
        EXPECT_EQ(dated[at].port, network);
        EXPECT_EQ(dated[at].text, "Registro de chamada " + row[13] + ": " + row[8] + ", " + row[11]);
        EXPECT_LE(std::abs(secondsBetween(row[2], dated[at].date)), 1) << "end " << row[2];
        // Durations: the whole call, and the talk from the answer.
        EXPECT_LE(std::abs(secondsBetween(row[0], row[2]) - std::stol(row[10])), 1);
        if (row[1].empty()) EXPECT_EQ(row[9], "0");
        else EXPECT_LE(std::abs(secondsBetween(row[1], row[2]) - std::stol(row[9])), 1);
        // The numbers the call came with, and its network leg's answer.
        if (row[5] == "relayed") {
            const DatedLine* a = lastBefore(at, network, "Número de A recebido: ");
            const DatedLine* b = lastBefore(at, network, "Número de B recebido: ");
            ASSERT_TRUE(a && b);
            EXPECT_EQ(a->text, "Número de A recebido: " + row[6]);
            EXPECT_EQ(b->text, "Número de B recebido: " + row[7]);
            const DatedLine* pickup = lastBefore(at, network, "OnAfterPickup");
            ASSERT_FALSE(row[12].empty());
            ASSERT_TRUE(pickup);
            EXPECT_LE(std::abs(secondsBetween(row[12], pickup->date)), 1);
        } else {
            EXPECT_EQ(row[5], "passed through");
            EXPECT_TRUE(lastBefore(at, pabx, "Entrou R2_SEIZURE"));
            EXPECT_EQ(row[12], row[1]) << "the network answers when the call is answered";
        }
        // The cause, from the line of the side that cleared.
        ASSERT_TRUE(row[14] == "network" || row[14] == "pabx" || row[14] == "program") << row[14];
        const int side = row[14] == "network" ? network : pabx;
        ASSERT_EQ(causeLine.count(row[11]), 1u) << row[11];
        EXPECT_TRUE(lastBefore(at, side, causeLine.at(row[11]))) << row[11] << " on " << side;
        // The simulated far ends call as national subscribers: the card notes the category once a relayed call
        // is offered, and reads it off the bridge of a call passed through.
        if (row[5] == "relayed" && !row[15].empty()) ++withCategory;
        EXPECT_TRUE(row[15] == "national_subscriber" || row[15].empty()) << row[15];
    }
    EXPECT_GT(withCategory, 0);
    std::filesystem::remove(cdr);
}

TEST(SimulatedCard, BrokenScenarioEndsWithCodeOneBeforeAnyLogLine) {
    const std::string broken = writeScript("cenario", "pabx 2000 atende\nem 1s rede 99 chama 2000 de 1\n");
    const Result r = runScenario(broken);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_THAT(logLines(r), ::testing::IsEmpty());
    EXPECT_THAT(r.err, HasSubstr(broken + ":2:"));
}

// A line that an alarm takes down for good leaves calls that can never end; the scenario still comes to its
// end (each run is stopped after 60 s, far longer than it takes) and says which ports were left in a call.
struct LineDownForGood {
    const char* name;
    const char* alarmAt;
    const char* stuck;
};

class LineDownForGoodTest : public ::testing::TestWithParam<LineDownForGood> {};

TEST_P(LineDownForGoodTest, TheScenarioStillComesToItsEnd) {
    const std::string scenario =
        writeScript("cenario", std::string("pabx 2000 atende toques 1 desliga 5s\n"
                                           "em 1s rede 5 chama 2000 de 1133334444 desliga 30s\n"
                                           "em ") +
                                   GetParam().alarmAt + " alarme 1 los ativa\nfecha-no-fim\n");
    const Result r = runProgram("--virtual-time --log-stdout --sim-report --component sim:" + scenario, 60);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(logLines(r), Contains("Placa 1 ->Perda de sinal ON"));
    EXPECT_THAT(r.err, HasSubstr(std::string("fim: portas não livres:") + GetParam().stuck));
}

INSTANTIATE_TEST_SUITE_P(SimulatedCard, LineDownForGoodTest,
                         ::testing::Values(LineDownForGood{"DuringSetUp", "1500ms", " 5"},
                                           LineDownForGood{"DuringTalk", "14s", " 5"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A WAV of `seconds` one-hertz samples: tiny on disk, yet longer than the hour the card plays.
void writeLongWav(const std::filesystem::path& path, std::uint32_t seconds) {
    const auto le = [](std::ofstream& out, std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) out.put(static_cast<char>(value >> (8 * i) & 0xFF));
    };
    std::ofstream out(path, std::ios::binary);
    out << "RIFF";
    le(out, 36 + 2 * seconds, 4);
    out << "WAVEfmt ";
    for (const auto& [value, bytes] :
         {std::pair{16U, 4}, {1U, 2}, {1U, 2}, {1U, 4}, {2U, 4}, {2U, 2}, {16U, 2}})
        le(out, value, bytes);
    out << "data";
    le(out, 2 * seconds, 4);
    for (std::uint32_t i = 0; i < seconds; ++i) le(out, 1000, 2);
}

// What stands where the announcement should be. Start-up says what is wrong with it, once, with its full
// path, when that can be seen without decoding it; each relayed call is told why it cannot hear it, the calls
// still end and the program goes on to its close; nothing waits on the file (each run is stopped after 60 s,
// far longer than it takes).
struct BadAnnouncement {
    const char* name;
    std::function<void(const std::filesystem::path&)> put;
    const char* text;
    const char* atStartup;  // what start-up says before the path; nullptr: nothing
};

class BadAnnouncementTest : public ::testing::TestWithParam<BadAnnouncement> {};

TEST_P(BadAnnouncementTest, EveryCallIsToldWhyAndTheProgramGoesOn) {
    const std::filesystem::path folder = writeScript("pasta", "");
    std::filesystem::remove(folder);
    std::filesystem::create_directory(folder);
    GetParam().put(folder / "Mensagem.wav");
    const std::string scenario = writeScript("cenario",
                                             "pabx 2000 atende toques 1 desliga 5s\n"
                                             "em 1s rede 5 chama 2000 de 1133334444 desliga 10s\n"
                                             "em 1s rede 6 chama 2000 de 1133334444 desliga 10s\n"
                                             "fecha-no-fim\n");
    const Result r =
        runProgramIn(folder, "--virtual-time --log-stdout --sim-report --component sim:" + scenario, 60);
    std::filesystem::remove_all(folder);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string line =
        std::string("PlayFile - ") + GetParam().text + " arquivo: " + (folder / "Mensagem.wav").string();
    const auto log = logLines(r);
    EXPECT_THAT(log, Contains("(Porta 5) - " + line));
    EXPECT_THAT(log, Contains("(Porta 6) - " + line));
    EXPECT_THAT(log, Contains("ShutDownOmbrelLib - Finalizou OmbrelLib - Sucesso"));
    const std::string path = (folder / "Mensagem.wav").string();
    if (GetParam().atStartup) {
        EXPECT_TRUE(inOrder(log, {"Número Total de Portas: 60",
                                  std::string("Mensagem.wav ") + GetParam().atStartup + ": " + path +
                                      " — as chamadas serão atendidas sem mensagem",
                                  "(Porta 5) - " + line}));
    }
    EXPECT_EQ(count(log, "Mensagem.wav "), GetParam().atStartup ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    SimulatedCard, BadAnnouncementTest,
    ::testing::Values(
        BadAnnouncement{"Missing", [](const std::filesystem::path&) {}, "Arquivo de áudio não encontrado",
                        "não encontrado"},
        BadAnnouncement{
            "NamedPipe", [](const std::filesystem::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
            "Arquivo de áudio não é um arquivo comum (pasta, pipe ou dispositivo)", "não é um arquivo comum"},
        BadAnnouncement{
            "Folder", [](const std::filesystem::path& p) { std::filesystem::create_directory(p); },
            "Arquivo de áudio não é um arquivo comum (pasta, pipe ou dispositivo)", "não é um arquivo comum"},
        BadAnnouncement{"LongerThanAnHour", [](const std::filesystem::path& p) { writeLongWav(p, 3602); },
                        "Arquivo de áudio mais longo que o limite de uma hora", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelthar::testing
