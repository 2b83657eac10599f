// Scenario files: what they make the far ends do, and how a mistake in one is reported.
#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <sstream>

#include "platform/sim/FarEnd.h"
#include "platform/sim/Scenario.h"
#include "tests/sim/support/SimHarness.h"
#include "tests/sim/support/SimProgram.h"

namespace kelthar::sim::testing {
namespace {

using telephony::Ev;

// A scenario written to a temporary file, as `--component sim:FILE` names one; removed with this.
class ScenarioFile {
public:
    // The stream is a temporary, so it is flushed and closed at the end of this statement; the
    // text is complete on disk before the constructor returns and a harness can open it.
    explicit ScenarioFile(const std::string& text) { std::ofstream(path_) << text; }
    ~ScenarioFile() { std::filesystem::remove(path_); }
    std::string path() const { return path_.string(); }

private:
    // Initialised before the constructor body runs, which writes to it; the destructor removes the
    // same path.
    std::filesystem::path path_ = tempPath("scenario.txt");
};

// A scenario loaded by the card, with the program's handlers in place and the library started.
struct ScenarioRun {
    // The body runs once all the members below are built, so the library starts with the scenario
    // loaded and the handlers in place. The scenario's times count from this start.
    explicit ScenarioRun(const std::string& text) : file(text) { program.start(); }
    // Runs until the scenario closes the window (it ends with fecha-no-fim).
    bool runToClose() {
        // Stops at the first window action of whatever kind, so a scenario that also uses
        // mostra-log would stop at the log dump; such a test has to wait on the number of actions
        // instead. The limit is a day of simulated time, 86,400,000 ms, and callers must check the
        // result.
        return h.run([&] { return !h.host.actions.empty(); }, 24LL * 3600 * 1000);
    }

    // Members are built in the order declared and destroyed in reverse: the program, which is
    // given the harness and the announcement, comes last and goes first, and the file outlives
    // them all.
    ScenarioFile file;  // first: the harness reads it as it is built
    SimHarness h{{}, file.path()};
    TempWav announcement{700, 1000};
    SimProgram program{h, announcement};
};

// One mistaken statement and a part of the error it must cause; the message is searched for as a
// substring, so a row may quote just its telling words.
struct BadLine {
    const char* text;
    const char* message;  // what the error must say after "cenario:LINE: "
};

class ScenarioErrorTest : public ::testing::TestWithParam<BadLine> {};

TEST_P(ScenarioErrorTest, NamesTheFileTheLineAndTheMistake) {
    std::istringstream in(std::string("# comentário\n\n") + GetParam().text + "\n");
    try {
        parseScenario(in, "cenario", ".");
        FAIL() << "accepted: " << GetParam().text;
    } catch (const std::runtime_error& error) {
        // Searching backwards from position 0 can match at the very start alone, so this is a
        // "starts with" check.
        EXPECT_EQ(std::string(error.what()).rfind("cenario:3: ", 0), 0u) << error.what();
        EXPECT_NE(std::string(error.what()).find(GetParam().message), std::string::npos) << error.what();
    }
}

// The rows cover unknown words, missing or surplus words, and values out of range. Ports 1 to 30
// belong to the network and 31 to 60 to the PABX, hence the refusals of 35 and 5. Two rows are
// about size: a time with too many digits for any integer type, and 527041min, which is
// 31,622,460,000 ms, one minute more than 366 days. A time takes a decimal point, so 1,5s is
// refused while 1.5s reads.
INSTANTIATE_TEST_SUITE_P(
    Mistakes, ScenarioErrorTest,
    ::testing::Values(BadLine{"liga 5", "comando desconhecido: liga"},
                      BadLine{"em 1s rede 35 chama 2000 de 1133334444", "a porta 35 não é da rede"},
                      BadLine{"em 1s pabx 5 chama 2000 de 2001", "a porta 5 não é do PABX"},
                      BadLine{"em 1s rede 5 chama 2000 1133334444", "falta \"de NÚMERO\""},
                      BadLine{"em 1x rede 5 desliga", "tempo depois de em inválido: 1x"},
                      BadLine{"em 1,5s fecha", "tempo depois de em inválido: 1,5s"},
                      BadLine{"em 35555555555555555555555555s alarme 1 los limpa",
                              "tempo depois de em inválido: 35555555555555555555555555s"},
                      BadLine{"em 527041min alarme 1 los limpa", "tempo depois de em inválido: 527041min"},
                      BadLine{"em 2s rede 5 chama 20a0 de 1", "número chamado inválido: 20a0"},
                      BadLine{"em 2s alarme 3 16 ativa", "placa inválido: 3"},
                      BadLine{"em 2s alarme 1 17 ativa", "alarme desconhecido: 17"},
                      BadLine{"em 2s alarme 1 los acende", "depois do código vem ativa ou limpa"},
                      BadLine{"pabx 2000 atende toques 2 grita", "opção desconhecida: grita"},
                      BadLine{"pabx 2000 dorme", "comportamento desconhecido: dorme"},
                      BadLine{"rede padrao atende fala wav nada.wav", "arquivo de áudio não encontrado"},
                      BadLine{"rede padrao atende fala \"sem fim.wav", "aspas sem fim"},
                      BadLine{"rede padrao atende fala wav \"a\\qb.wav\"", "escape desconhecido \\q"},
                      // A line break written as an escape stays an escape in the one-line message.
                      BadLine{"pabx \"20\\n00\" atende", "número chamado inválido: 20\\n00 (só"},
                      BadLine{"digitos pabx 4 5", "sobra \"5\""},
                      BadLine{"em 1s rede 5 chama 2000 de 1 toques 3", "opção desconhecida: toques"},
                      BadLine{"trafego 0", "número de chamadas inválido: 0"},
                      BadLine{"trafego 10 depressa", "opção desconhecida: depressa"},
                      BadLine{"trafego 10 conversa-ate 0", "segundos de conversa inválido: 0"},
                      BadLine{"em 1s fecha agora", "sobra \"agora\""}));

// The folder is where the recordings named in the text are looked for; a statement naming one that
// is not there is refused while parsing.
Scenario parseText(const std::string& text, const std::filesystem::path& folder) {
    std::istringstream in(text);
    return parseScenario(in, "cenario", folder);
}

// Printed and read again from the same folder: the same statements.
void expectPrintsBack(const Scenario& scenario, const std::string& what) {
    // Checks the round trip twice: the data read back must equal the original, and printing it
    // again must give the same text. A fatal failure in here leaves this helper alone, so the
    // caller goes on with its next case.
    const std::string printed = printScenario(scenario);
    SCOPED_TRACE(what + ", printed as:\n" + printed);
    Scenario again;
    // Read with the scenario's own folder, since recordings are kept as written and a relative
    // name would not be found from another one.
    ASSERT_NO_THROW(again = parseText(printed, scenario.folder));
    EXPECT_TRUE(again == scenario);
    EXPECT_EQ(printScenario(again), printed);
}

// Each statement and option, as the parser reads it; every one prints back to itself.
TEST(ScenarioTest, ReadsEachStatementIntoItsDataAndPrintsItBack) {
    using namespace statement;
    // A folder of its own, so that the row with a recording finds it by a relative name.
    const std::filesystem::path folder = tempPath("cenario-pasta");
    std::filesystem::create_directories(folder);
    // An empty file is enough, as reading the statement needs the recording to exist and does not
    // play it. The name holds a space and a #, which starts a comment in a scenario, so both the
    // parser and the printer must get the quoting right.
    std::ofstream(folder / "voz # 1.wav") << "";
    CallPlan rings3;
    rings3.rings = 3;
    rings3.speech.toneHz = 1400;
    rings3.clearAfterMs = 40'000;
    CallPlan fax;
    fax.answer = CallPlan::Answer::Fax;
    fax.rings = 0;
    CallPlan wav;
    wav.speech.clip = "voz # 1.wav";  // as written: taken from the folder when applied
    CallPlan caller;
    caller.speech.toneHz = 1000;
    // The row says 40000min, which is 2,400,000,000 ms and more than an int holds (2,147,483,647),
    // so the parser is expected to stop at the largest int and not wrap round.
    caller.clearAfterMs = std::numeric_limits<int>::max();
    caller.giveUpMs = 1500;
    caller.faxCaller = true;
    TrafficOptions traffic;
    traffic.limit = 40;
    traffic.callsPerMinute = 0;
    // The largest 32-bit unsigned value, 2^32 - 1, which a signed reading would not hold.
    traffic.seed = 4'294'967'295U;
    traffic.talkMaxMs = 3000;
    // Each row pairs a line with the exact statement it must become. Times end up in milliseconds
    // whatever their unit (1.5s is 1500, 3min is 180,000), padrao becomes an empty number even in
    // quotes, and the alarm name los becomes code 16 while other codes are given as numbers. Ports
    // 30, 31 and 60 sit on the edges of the two spans.
    const struct {
        const char* line;
        Statement expected;
    } cases[] = {
        {"pabx 2000 atende toques 3 fala tom 1400 desliga 40s", Plan{Side::Pabx, "2000", rings3}},
        {"rede padrao fax toques 0", Plan{Side::Network, "", fax}},
        {"rede \"padrao\" atende fala wav \"voz # 1.wav\"", Plan{Side::Network, "", wav}},
        {"digitos rede 10", Digits{Side::Network, 10}},
        {"ouvir 1000", Listen{1000}},
        {"trafego 40 semente 4294967295 conversa-ate 3", StartTraffic{traffic}},
        {"fecha-no-fim", CloseWhenDone{}},
        {"em 1.5s rede 5 chama 2000 de 1133334444 fala tom 1000 desliga 40000min desiste 1500ms fax",
         Call{1500, 5, "2000", "1133334444", caller}},
        {"em 3min pabx 31 desliga", Clear{180'000, 31}},
        {"em 0ms rede 30 fora-de-servico", Service{0, 30, false}},
        {"em 2s pabx 60 em-servico", Service{2000, 60, true}},
        {"em 60s alarme 1 los ativa", Alarm{60'000, 1, 16, true}},
        {"em 75s alarme 2 128 limpa", Alarm{75'000, 2, 128, false}},
        {"em 1s fecha", Window{1000, telephony::UserAction::CloseWindow}},
        {"em 1s mostra-log", Window{1000, telephony::UserAction::DumpLog}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        Scenario scenario;
        ASSERT_NO_THROW(scenario = parseText(c.line, folder));
        // Fatal, because the next check indexes the first statement.
        ASSERT_EQ(scenario.statements.size(), 1u);
        EXPECT_TRUE(scenario.statements[0] == c.expected);
        expectPrintsBack(scenario, c.line);
    }
    // Removed after the last row, since both reading and reading back need the recording in place.
    std::filesystem::remove_all(folder);
}

// Every shipped example, and every fuzz seed that reads, prints back to an equal scenario.
TEST(ScenarioTest, ExamplesAndFuzzSeedsPrintBackToEqualScenarios) {
    const std::filesystem::path source(KELTHAR_SOURCE_DIR);
    for (const auto* folder : {"platform/sim/examples", "tests/fuzz/corpus/fuzz_scenario"}) {
        for (const auto& entry : std::filesystem::directory_iterator(source / folder)) {
            Scenario scenario;
            try {
                // The examples folder also holds recordings, which are handed to the parser here
                // like everything else. An example that stopped reading would be skipped without a
                // failure, so ShippedExamplesAreValid is what guards against that.
                scenario = loadScenario(entry.path());
            } catch (const std::runtime_error&) {
                continue;  // a seed that is refused has nothing to print
            }
            expectPrintsBack(scenario, entry.path().string());
        }
    }
}

TEST(ScenarioTest, RunsItsCallsAndAlarmsFromTheStartOfTheLibrary) {
    // The alarms are on card 2, which has ports 31 to 60, so they leave the call on port 5 alone.
    // No program is set up here: the test reads the raw events the card posts.
    const ScenarioFile file(
        "pabx 2000 recusa          # ramal sempre ocupado\n"
        "digitos pabx 4\n"
        "em 1s rede 5 chama 2000 de 1133334444 desliga 3s\n"
        "em 2s alarme 2 los ativa\n"
        "em 2500ms alarme 2 16 limpa\n");
    SimHarness h({}, file.path());
    // Twice as long as the latest time in the scenario, so a statement timed from the loading of
    // the file would have acted by now.
    h.runFor(5000);
    EXPECT_TRUE(h.events.empty()) << "nothing happens before the library starts";
    h.startUp();
    ASSERT_TRUE(h.run([&] { return h.all(Ev::OnE1Alarm).size() == 2; }));
    // The clock reads 2500 and not 7500: the 5000 ms run before the start do not count.
    EXPECT_EQ(h.world().clock().nowMs(), 2500) << "time counts from the start of the library";
    ASSERT_TRUE(h.run([&] { return !h.all(Ev::OnRingDetected, 5).empty(); }));
    const auto alarms = h.all(Ev::OnE1Alarm);
    // Argument 0 is the card, 2 the alarm code and 3 whether it went on (1) or off (0).
    EXPECT_EQ((std::vector<int>{i16(alarms[0], 0), i16(alarms[0], 2), i16(alarms[0], 3)}),
              (std::vector<int>{2, 16, 1}));
    EXPECT_EQ((std::vector<int>{i16(alarms[1], 0), i16(alarms[1], 2), i16(alarms[1], 3)}),
              (std::vector<int>{2, 16, 0}));
    EXPECT_NE(h.report.str().find("alarme placa 2 código 16 ativo"), std::string::npos) << h.report.str();
}

TEST(ScenarioTest, ShippedExamplesAreValid) {
    const std::filesystem::path folder = std::filesystem::path(KELTHAR_SOURCE_DIR) / "platform/sim/examples";
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() != ".txt") continue;  // the recordings the scenarios play
        EXPECT_NO_THROW(loadScenario(entry.path())) << entry.path();
        ++count;
    }
    // Without this, a folder with no scenarios in it would pass with nothing checked.
    EXPECT_GT(count, 0);
}

TEST(ScenarioTest, EarlyEndingsLeaveEveryPairIdleAndCloseTheWindow) {
    SimHarness h({}, std::string(KELTHAR_SOURCE_DIR) + "/platform/sim/examples/encerramentos.txt");
    TempWav announcement(700, 3000);
    SimProgram program(h, announcement);
    program.start();
    // Waits at most an hour of simulated time for the window action that ends the example.
    ASSERT_TRUE(h.run([&] { return !h.host.actions.empty(); }, 3600LL * 1000)) << h.report.str();
    EXPECT_TRUE(h.world().quiescent());
    EXPECT_FALSE(h.all(Ev::OnBusyDetected, 31).empty()) << "busy PABX";
    EXPECT_FALSE(h.all(Ev::OnFaxDetected, 2).empty()) << "fax caller";
    EXPECT_FALSE(h.all(Ev::OnFaxDetected, 35).empty()) << "fax answering with ANSam";
    EXPECT_EQ(h.all(Ev::OnCalling, 33).size(), 5u) << "never answered";
    // An empty list means that no outgoing call was reported on port 34 at all; the next check
    // compares the whole list too, so a second result on port 36 would fail it.
    EXPECT_EQ(h.values(Ev::OnAfterMakeCall, 34), std::vector<int>{}) << "caller gone before the relay";
    EXPECT_EQ(h.values(Ev::OnAfterMakeCall, 36), std::vector<int>{5});
}

TEST(ScenarioTest, TrafficRunToItsEndClosesTheWindowWhenAsked) {
    ScenarioRun run(
        "trafego 40 semente 3\n"
        "fecha-no-fim\n"
        "em 1s mostra-log\n");
    SimHarness& h = run.h;
    // Waits for two actions, because the log dump at 1 s comes long before the close.
    ASSERT_TRUE(h.run([&] { return h.host.actions.size() == 2; }, 24LL * 3600 * 1000)) << h.report.str();
    EXPECT_EQ(h.host.actions,
              (std::vector{telephony::UserAction::DumpLog, telephony::UserAction::CloseWindow}));
    EXPECT_TRUE(h.world().quiescent());
    EXPECT_NE(h.report.str().find("tráfego: 40 chamadas feitas"), std::string::npos);
    std::size_t placedEnded = 0;
    // Each match leaves its position in `at`, and the step past it keeps the next search from
    // finding the same one again.
    for (std::size_t at = 0; (at = h.report.str().find("fim da chamada feita", at)) != std::string::npos;
         ++at)
        ++placedEnded;
    EXPECT_EQ(placedEnded, 40u) << "every call placed is accounted for";
    EXPECT_FALSE(h.component->idle().has_value());
    // Counted again after the idle call above, so that a second close coming from it would show.
    EXPECT_EQ(h.host.actions.size(), 2u) << "closes once";
}

// A later trafego statement replaces the traffic running: the first one's pending steps (its calls and its
// alarms) are dropped, not run on a traffic that is gone.
TEST(ScenarioTest, ASecondTrafficReplacesTheFirst) {
    // At 3600 alarms an hour, about one a second, a step left over from the first traffic would
    // soon put an alarm in the report; the second traffic asks for none, so a single alarm line is
    // proof of a leftover.
    ScenarioRun run(
        "trafego 3 semente 1 alarmes-por-hora 3600\n"
        "trafego 4 semente 2\n"
        "fecha-no-fim\n");
    ASSERT_TRUE(run.runToClose()) << run.h.report.str();
    const std::string report = run.h.report.str();
    EXPECT_NE(report.find("tráfego: 4 chamadas feitas"), std::string::npos) << report;
    EXPECT_EQ(report.find("tráfego: 3 chamadas feitas"), std::string::npos) << report;
    EXPECT_EQ(report.find("alarme placa"), std::string::npos) << report;
    EXPECT_NE(report.find("fim: todas as portas livres, com o E1 ativo"), std::string::npos) << report;
}

// Load runs can make the calls short: the same calls, all accounted for, over less simulated time.
TEST(ScenarioTest, ShortTalkEndsTheSameTrafficSooner) {
    // Each run gets a fresh world, so the clock at the close is the time that traffic took. The
    // checks are EXPECT because a fatal assertion cannot be used in a lambda that returns a value.
    auto run = [](const std::string& traffic) {
        ScenarioRun scenario(traffic + "\nfecha-no-fim\n");
        EXPECT_TRUE(scenario.runToClose()) << traffic;
        EXPECT_NE(scenario.h.report.str().find("fim: todas as portas livres"), std::string::npos) << traffic;
        return scenario.h.world().clock().nowMs();
    };
    // Both runs have the same seed and number of calls and differ in the talk limit alone, so the
    // difference in time comes from that.
    const std::int64_t usual = run("trafego 60 semente 5");
    const std::int64_t shortTalk = run("trafego 60 semente 5 conversa-ate 3");
    EXPECT_LT(shortTalk, usual);
}

}  // namespace
}  // namespace kelthar::sim::testing
