// Start-up and close through the scripted component: order, arguments and log lines.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/ScriptRun.h"

namespace kelthar::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Builds the nine trace lines one port's set-up should leave, in call order and with result 0
// everywhere. The text has to match the trace character for character, quotes around strings
// included, because the tests compare whole lines. A step added to the set-up or moved within it
// must be changed here too.
std::vector<std::string> portSetUp(int p, std::string_view aNumber = "1140040000") {
    const std::string n = std::to_string(p);
    return {"CreateE1Thread(" + n + ") = 0",
            "SetE1Parameter(" + n + ", 10, 1) = 0",
            "SetANumber(" + n + ", \"" + std::string(aNumber) + "\") = 0",
            "SetE1Parameter(" + n + ", 7, 4) = 0",
            "SetE1Parameter(" + n + ", 9, 1) = 0",
            "SetE1Parameter(" + n + ", 8, 2) = 0",
            "SetPlayFormat(" + n + ", 0) = 0",
            "SetCallNoAnswerRingCount(" + n + ", 5) = 0",
            "SetCallAfterAnswer(" + n + ", \"\", 100, false) = 0"};
}

// Compares the complete list of calls, so an extra, missing or swapped call fails as surely as a
// wrong argument. Cards are numbered from 1 and come before the ports.
TEST(Startup, SetsUpEveryCardAndPortInOrder) {
    ScriptRun run;
    const Output out =
        run.start("cards 2\nports 2\nversion dll \"4.2.1\"\nversion ocx \"7.0\"\n", "2133330000");
    // Each count is asked for twice: first the two together, then again right before the cards and
    // right before the ports are set up. That makes twelve calls here, four of them for the two
    // cards.
    std::vector<std::string> expected = {"GetVersion(0) = 0",       "GetVersion(1) = 0",
                                         "StartOmbrelLib() = 0",    "GetErrorMessage(0) = \"Sucesso\"",
                                         "GetCardsCount() = 2",     "GetPortsCount() = 2",
                                         "GetCardsCount() = 2",     "SetCardParamA(1, 1) = 0",
                                         "SetCardParamB(1, 2) = 0", "SetCardParamA(2, 1) = 0",
                                         "SetCardParamB(2, 2) = 0", "GetPortsCount() = 2"};
    // Port 1 gets its nine calls before port 2 gets its first, so the full list is 12 + 2 * 9 = 30
    // calls.
    for (int p : {1, 2})
        for (auto& op : portSetUp(p, "2133330000")) expected.push_back(op);
    EXPECT_THAT(out.ops(), ElementsAreArray(expected));
    EXPECT_THAT(out.log, ElementsAre("Versão DLL -> 4.2.1", "Versão OCX -> 7.0",
                                     "StartOmbrelLib - Iniciou OmbrelLib - Sucesso",
                                     "Número Total de Placas: 2", "Número Total de Portas: 2"));
}

// The text of result 12 is the last thing asked of the library: after a refused start neither the
// cards nor the ports are even counted.
TEST(Startup, FailedStartLogsThreeLinesAndSetsUpNothing) {
    ScriptRun run;
    const Output out = run.start("result StartOmbrelLib 12\ntext 12 \"Placa não encontrada\"\n");
    EXPECT_THAT(out.log, ElementsAre("Versão DLL -> 1.0", "Versão OCX -> 1.0",
                                     "StartOmbrelLib - Iniciou OmbrelLib - Placa não encontrada"));
    EXPECT_EQ(out.ops().back(), "GetErrorMessage(12) = \"Placa não encontrada\"");
}

// A version that cannot be read gives "Falha", while an empty one leaves nothing after the arrow.
// The start is refused with 1 in both scripts, which ends the log after three lines. Result 1 has
// no text in the script and so shows as "Erro 1".
TEST(Startup, VersionLines) {
    ScriptRun run;
    EXPECT_THAT(
        run.start("version dll fail 3\nversion ocx \"\"\nresult StartOmbrelLib 1\n").log,
        ElementsAre("Versão DLL -> Falha", "Versão OCX -> ", "StartOmbrelLib - Iniciou OmbrelLib - Erro 1"));
    // The text is what stands before the first NUL.
    EXPECT_EQ(run.start("version dll \"3.1\\x00lixo\"\nresult StartOmbrelLib 1\n").log[0],
              "Versão DLL -> 3.1");
}

struct CountCase {
    int cards, ports;
    // Calls beyond those made whatever the counts are: two per card.
    std::size_t setUpCalls;
};

// The counts are logged as the library gave them, negative or not, but no card or port is set up
// for a count below 1.
TEST(Startup, ZeroAndNegativeCountsSetUpNothing) {
    for (const CountCase c : {CountCase{0, 0, 0}, CountCase{-1, -7, 0}, CountCase{1, 0, 2}}) {
        ScriptRun run;
        const Output out =
            run.start("cards " + std::to_string(c.cards) + "\nports " + std::to_string(c.ports) + "\n");
        // Stops the test here if lines are missing, since the next two checks index into the log.
        ASSERT_EQ(out.log.size(), 5u);
        EXPECT_EQ(out.log[3], "Número Total de Placas: " + std::to_string(c.cards));
        EXPECT_EQ(out.log[4], "Número Total de Portas: " + std::to_string(c.ports));
        // Eight calls remain with nothing to set up: two versions, the start, its message, and
        // each count twice. One card and no ports gives 8 + 2 = 10.
        EXPECT_EQ(out.ops().size(), 8 + c.setUpCalls) << c.cards << " " << c.ports;
    }
}

TEST(Startup, SixtyPortsWithoutFailureLogNothingPerPortAndClearEveryFlag) {
    ScriptRun run;
    // Starts with every flag raised, so that a 0 afterwards can only come from the start-up.
    run.ports.nFlagSaida.fill(1);
    const Output out = run.start("");
    EXPECT_EQ(out.log.size(), 5u);
    for (int p = 1; p <= 60; ++p) EXPECT_EQ(run.ports.nFlagSaida[p], 0) << p;
}

// A result given with a port applies to that port, one given without applies to the operation on
// whichever port or card. Port 2 fails at its first step and still goes through the later ones.
TEST(Startup, FailedSetUpStepsAreLoggedAgainstThePortAndSetUpGoesOn) {
    ScriptRun run;
    const Output out = run.start(
        "ports 3\ntext 7 \"Sem recurso\"\n"
        "result CreateE1Thread 2 7\nresult SetPlayFormat 2 7\nresult SetCallNoAnswerRingCount 3 7\n"
        "result SetCallAfterAnswer 3 7\n"
        // results that are not looked at
        "result SetE1Parameter 7\nresult SetANumber 7\nresult SetCardParamA 7\nresult SetCardParamB 7\n");
    EXPECT_THAT(
        std::vector(out.log.begin() + 5, out.log.end()),
        ElementsAre("(Porta 2) - CreateE1Thread - Sem recurso", "(Porta 2) - SetPlayFormat - Sem recurso",
                    "(Porta 3) - SetCallNoAnswerRingCount - Sem recurso",
                    "(Porta 3) - SetCallAfterAnswer - Sem recurso"));
    // The very last call is the request for the text of result 7, so the failed step itself stands
    // one before it.
    EXPECT_EQ(out.ops().end()[-2], "SetCallAfterAnswer(3, \"\", 100, false) = 7");
    EXPECT_NE(std::find(out.ops().begin(), out.ops().end(), "SetCallAfterAnswer(2, \"\", 100, false) = 0"),
              out.ops().end());
}

// The last call is the final step of port 60, and a single line covers the whole range 61 to 32767
// instead of one line per port.
TEST(Startup, PortsAboveSixtyAreLeftAloneWithOneLine) {
    ScriptRun run;
    const Output out = run.start("ports 32767\n");
    EXPECT_EQ(out.log.back(), "Portas 61 a 32767 ignoradas: o programa atende as portas 1 a 60");
    EXPECT_EQ(out.ops().back(), "SetCallAfterAnswer(60, \"\", 100, false) = 0");
}

// Unlike a failure result, a call that raises ends the set-up: port 1 stops at its seventh step
// and ports 2 and 3 are never reached.
TEST(Startup, OperationFailingOutrightSkipsTheRestOfTheSetUp) {
    ScriptRun run;
    const Output out = run.start("ports 3\nfail SetPlayFormat\n");
    EXPECT_THAT(out.failures, ElementsAre("Falha na chamada de SetPlayFormat"));
    EXPECT_EQ(out.ops().back(), "SetPlayFormat(1, 0) = raised");
    // The error goes into the trace right after the raised call, but is not among the operations.
    EXPECT_EQ(out.trace.back(), "error Falha na chamada de SetPlayFormat");
}

// Only port 2 is playing, so only there is StopPlayFile called before Hangup. Its DestroyE1Thread
// fails with 4, which is logged, and the shutdown still follows.
TEST(Close, ReleasesEachPortThenShutsDownOnce) {
    ScriptRun run;
    const Output out = run.close("ports 2\nplaying 2 yes\nresult DestroyE1Thread 2 4\n");
    EXPECT_THAT(out.ops(), ElementsAre("GetPortsCount() = 2", "IsPlaying(1) = false", "Hangup(1) = 0",
                                       "GetErrorMessage(0) = \"Sucesso\"", "DestroyE1Thread(1) = 0",
                                       "GetErrorMessage(0) = \"Sucesso\"", "IsPlaying(2) = true",
                                       "StopPlayFile(2) = 0", "GetErrorMessage(0) = \"Sucesso\"",
                                       "Hangup(2) = 0", "GetErrorMessage(0) = \"Sucesso\"",
                                       "DestroyE1Thread(2) = 4", "GetErrorMessage(4) = \"Erro 4\"",
                                       "ShutDownOmbrelLib() = 0", "GetErrorMessage(0) = \"Sucesso\""));
    EXPECT_THAT(out.log,
                ElementsAre("(Porta 1) - Hangup - Sucesso", "(Porta 1) - Zerou contador de toques:0",
                            "(Porta 1) - DestroyE1Thread - Sucesso", "(Porta 2) - StopPlayFile - Sucesso",
                            "(Porta 2) - Hangup - Sucesso", "(Porta 2) - Zerou contador de toques:0",
                            "(Porta 2) - DestroyE1Thread - Erro 4",
                            "ShutDownOmbrelLib - Finalizou OmbrelLib - Sucesso"));
}

TEST(Close, WithNoPortsShutsDownOnce) {
    for (const char* answers : {"ports 0\n", "ports -5\n"}) {
        ScriptRun run;
        EXPECT_THAT(run.close(answers).log, ElementsAre("ShutDownOmbrelLib - Finalizou OmbrelLib - Sucesso"));
    }
}

// A library that refused to start has nothing to release: one line says so instead of a failed release per
// port, and the shutdown is still asked for. A start that raised instead of refusing still releases.
TEST(Close, AfterARefusedStartReleasesNoPortAndSaysSoOnce) {
    // Hangup and DestroyE1Thread are scripted to fail as well, so any attempt to release a port
    // would show in the log.
    ScriptRun run;
    const Output refused =
        run.startThenClose("result StartOmbrelLib 9\ntext 9 \"Biblioteca não iniciada\"\nresult Hangup 9\n"
                           "result DestroyE1Thread 9\nresult ShutDownOmbrelLib 9\n");
    // Skips the three lines of the refused start: two versions and the refusal.
    EXPECT_THAT(std::vector(refused.log.begin() + 3, refused.log.end()),
                ElementsAre("Portas não liberadas: a biblioteca não foi iniciada",
                            "ShutDownOmbrelLib - Finalizou OmbrelLib - Biblioteca não iniciada"));
    const std::vector<std::string> ops = refused.ops();
    EXPECT_EQ(std::count_if(ops.begin(), ops.end(), [](const std::string& op) { return op.starts_with("Hangup"); }),
              0);

    // The same run serves a second script, and the refusal before it must not keep these ports
    // from being released.
    const Output raised = run.startThenClose("ports 2\nfail StartOmbrelLib\n");
    EXPECT_THAT(raised.failures, ElementsAre("Falha na chamada de StartOmbrelLib"));
    EXPECT_EQ(raised.log.back(), "ShutDownOmbrelLib - Finalizou OmbrelLib - Sucesso");
    EXPECT_EQ(raised.log.end()[-2], "(Porta 2) - DestroyE1Thread - Sucesso");
}

// Without a port count no port is released, so the scripted Hangup failure is never met and only
// GetPortsCount is reported.
TEST(Close, OutrightFailureIsReportedAndTheCloseGoesOn) {
    ScriptRun run;
    const Output out = run.close("ports 2\nfail Hangup\nfail GetPortsCount\n");
    EXPECT_THAT(out.failures, ElementsAre("Falha na chamada de GetPortsCount"));
    ASSERT_THAT(out.log, ElementsAre("ShutDownOmbrelLib - Finalizou OmbrelLib - Sucesso"));

    // Hangup raises on port 1 only. That port loses its Hangup line and the ring counter line that
    // follows it, yet its thread is still destroyed and port 2 is released in full.
    const Output second = run.close("ports 2\nfail Hangup\n");
    EXPECT_THAT(second.failures, ElementsAre("Falha na chamada de Hangup"));
    EXPECT_THAT(second.log,
                ElementsAre("(Porta 1) - DestroyE1Thread - Sucesso", "(Porta 2) - Hangup - Sucesso",
                            "(Porta 2) - Zerou contador de toques:0", "(Porta 2) - DestroyE1Thread - Sucesso",
                            "ShutDownOmbrelLib - Finalizou OmbrelLib - Sucesso"));
}

}  // namespace
}  // namespace kelthar::testing
