// The program's start, output and close when what is around it misbehaves: standard descriptors closed at
// launch, a reader of --log-stdout that stops reading, a port count that fails at the close, a start failure
// with its box up when the program is asked to end, a scenario whose bytes are not printable. The real
// executable, steered while it runs (tests/support/RunProgram.h).
//
// Every wait is bounded: kHang (60 s) for the program to end or to reach a given point. The program is meant
// to take a second or two at most; a run that takes the bound is reported as hung.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/RunProgram.h"

namespace kelthar::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

constexpr auto kHang = 60s;
const std::string kShutDown = "<T> - ShutDownOmbrelLib - Finalizou OmbrelLib - Sucesso";

// ---- Standard descriptors closed at launch --------------------------------------------------------------

struct ClosedCase {
    int fd;
};

class ClosedAtLaunch : public ::testing::TestWithParam<ClosedCase> {};

// The descriptor is /dev/null from the start, so nothing the program opens later takes its number: log lines
// and warnings go where they should, and a request to end runs the close steps.
TEST_P(ClosedAtLaunch, IsOpenedOnDevNullAndTheProgramEndsCleanlyOnSigterm) {
    const int fd = GetParam().fd;
    const std::string script =
        writeScript("closed", "ports 1\ncards 0\nfail Pickup\nevent OnRingDetected 1\nwait 600000\n");
    ProgramRun run({"--log-stdout --component script:" + script, {fd}});
    ASSERT_TRUE(run.waitFor("Falha na chamada de Pickup", kHang)) << "no failure report reached the test";
    EXPECT_EQ(run.descriptor(fd), "/dev/null");
    run.signal(SIGTERM);
    const Result r = run.finish(kHang);
    EXPECT_FALSE(r.hung);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    if (fd != 1) {
        ASSERT_FALSE(r.out.empty());
        EXPECT_EQ(r.out.back(), kShutDown);
        EXPECT_THAT(r.out, ::testing::Contains("error Falha na chamada de Pickup"));
        EXPECT_THAT(r.out, ::testing::Not(::testing::Contains(HasSubstr("kelthar:"))));
    }
    if (fd != 2) {
        EXPECT_THAT(r.err, HasSubstr("kelthar: Falha na chamada de Pickup"));
    }
}

INSTANTIATE_TEST_SUITE_P(Program, ClosedAtLaunch,
                         ::testing::Values(ClosedCase{0}, ClosedCase{1}, ClosedCase{2}),
                         [](const auto& info) { return "fd" + std::to_string(info.param.fd); });

// ---- A reader of --log-stdout that stops reading --------------------------------------------------------

struct ReaderCase {
    const char* name;
    bool comesBack;  // reads again before the program is asked to end
};

class UnreadOutput : public ::testing::TestWithParam<ReaderCase> {};

constexpr int kFloodEvents = 50000;  // two lines each, about 4 MB in all

// Far more output than the pipe and the writer's queue hold, then the program idles until it is asked to end.
std::string floodScript() {
    std::string text = "ports 1\ncards 0\n";
    for (int i = 0; i < kFloodEvents; ++i) text += "event OnRingDetected 61\n";
    return writeScript("flood", text + "wait 600000\n");
}
TEST_P(UnreadOutput, NeverHoldsUpTheProgramAndCountsWhatItDrops) {
    ProgramRun run({"--log-stdout --component script:" + floodScript(), {}});
    run.waitFor("never written", 3s, false);  // three seconds with no one reading standard output
    if (GetParam().comesBack) run.drainOut(2s);
    run.signal(SIGTERM);
    const Result r = run.finish(kHang, GetParam().comesBack);
    ASSERT_FALSE(r.hung) << "SIGTERM was not honoured";
    EXPECT_EQ(r.exitCode, 0) << r.err;
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(r.out.front(), "op GetVersion(0) = 0");
    if (!GetParam().comesBack) return;  // it ended: what it could not write is lost with the reader

    // Back to reading: every event's two lines are there or counted, and the close steps follow in full.
    const std::regex notice(R"(<T> - (\d+) linhas do log descartadas: a saída padrão não estava sendo lida)");
    int events = 0;
    int ignored = 0;
    long dropped = 0;
    for (const std::string& line : r.out) {
        std::smatch m;
        if (line == "ev OnRingDetected(61)") ++events;
        if (line == "<T> - OnRingDetected ignorado: porta 61 fora de 1 a 60") ++ignored;
        if (std::regex_match(line, m, notice)) dropped += std::stol(m[1]);
    }
    EXPECT_GT(dropped, 0);
    EXPECT_EQ(events + ignored + dropped, 2 * kFloodEvents);
    EXPECT_EQ(r.out.back(), kShutDown);
}

INSTANTIATE_TEST_SUITE_P(Program, UnreadOutput,
                         ::testing::Values(ReaderCase{"ReaderComesBack", true},
                                           ReaderCase{"ReaderNeverComesBack", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The close with a port count that fails or answers fewer --------------------------------------------

struct CountCase {
    const char* name;
    const char* answer;              // the script's answer for the close's GetPortsCount
    std::vector<std::string> count;  // what the close's count writes
};

class CloseCount : public ::testing::TestWithParam<CountCase> {};

// Start-up set up two ports: the close releases both, whatever the count says then, with the same lines in
// the same order as a normal close.
TEST_P(CloseCount, ReleasesThePortsStartUpSetUp) {
    const std::string script =
        writeScript("count", std::string("ports 2\ncards 0\nevent OnRingDetected 61\n") + GetParam().answer +
                                 "\nclose\n");
    const Result r = runProgram("--log-stdout --component script:" + script);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> expected = GetParam().count;
    for (const std::string n : {"1", "2"})
        for (const std::string& line : closeOfPort(n)) expected.push_back(line);
    for (const std::string line :
         {"op ShutDownOmbrelLib() = 0", "op GetErrorMessage(0) = \"Sucesso\"", kShutDown.c_str()})
        expected.push_back(line);
    const auto ignored =
        std::find(r.out.begin(), r.out.end(), "<T> - OnRingDetected ignorado: porta 61 fora de 1 a 60");
    ASSERT_NE(ignored, r.out.end());
    EXPECT_THAT(std::vector<std::string>(ignored + 1, r.out.end()), ::testing::ElementsAreArray(expected));
}

INSTANTIATE_TEST_SUITE_P(Program, CloseCount,
                         ::testing::Values(CountCase{"Normal", "ports 2", {"op GetPortsCount() = 2"}},
                                           CountCase{"Raises",
                                                     "fail GetPortsCount",
                                                     {"op GetPortsCount() = raised",
                                                      "error Falha na chamada de GetPortsCount"}},
                                           CountCase{"AnswersZero", "ports 0", {"op GetPortsCount() = 0"}},
                                           CountCase{"AnswersFewer", "ports 1", {"op GetPortsCount() = 1"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- A start failure with its box up ---------------------------------------------------------------------

struct SignalCase {
    const char* name;
    int number;
};

class StartFailureBox : public ::testing::TestWithParam<SignalCase> {};

// A platform with a screen (the VNC one, on a port of its own), so that the box is really shown and waits.
TEST_P(StartFailureBox, EndsWithTheStartFailuresCodeWhenAskedToEnd) {
    const std::string scenario = writeScript("scenario", "sem-sentido\n");
    ProgramRun run({"--component sim:" + scenario, {}, "vnc:size=640x480:port=0"});
    ASSERT_TRUE(run.waitFor("comando desconhecido", kHang));
    run.signal(GetParam().number);
    const Result r = run.finish(kHang);
    EXPECT_FALSE(r.hung);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_THAT(r.err, HasSubstr("kelthar: " + scenario + ":1: comando desconhecido: sem-sentido"));
}

INSTANTIATE_TEST_SUITE_P(Program, StartFailureBox,
                         ::testing::Values(SignalCase{"Sigterm", SIGTERM}, SignalCase{"Sigint", SIGINT},
                                           SignalCase{"Sighup", SIGHUP}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Scenario messages quote the file's bytes escaped -----------------------------------------------------

struct EscapeCase {
    const char* name;
    std::string line;     // the scenario's only line
    const char* message;  // what the message says after "FILE:1: "
};

class ScenarioMessage : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(ScenarioMessage, QuotesTheFilesBytesEscapedOnOneLine) {
    const std::string scenario = writeScript("escape", GetParam().line + "\n");
    const Result r = runProgram("--component sim:" + scenario);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_THAT(r.err, HasSubstr("kelthar: " + scenario + ":1: " + GetParam().message + " (esperado "));
}

INSTANTIATE_TEST_SUITE_P(
    Program, ScenarioMessage,
    ::testing::Values(EscapeCase{"Nul", R"("ab\x00cd")", R"(comando desconhecido: ab\x00cd)"},
                      EscapeCase{"Controls", "\"a\\tb\\x01c\x1b[31m\"",
                                 R"(comando desconhecido: a\tb\x01c\x1B[31m)"},
                      EscapeCase{"LineBreak", R"("um\ndois")", R"(comando desconhecido: um\ndois)"},
                      EscapeCase{"NotUtf8", "\"\xff\xfe\"", R"(comando desconhecido: \xFF\xFE)"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelthar::testing
