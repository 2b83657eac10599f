// Busy, fax and unanswered rings.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/ScriptRun.h"

namespace kelthar::testing {
namespace {

using ::testing::ElementsAre;

// One row of the table: the event is fed in on `port`, and `pairOps` holds the part of the
// expected call list that varies by row. The calls that release the detecting port are the same in
// each row, so the test body appends them.
struct ToneCase {
    const char* event;
    int port;
    std::vector<std::string> pairOps;  // the calls before the detecting port is released
};

class ToneTearDown : public ::testing::TestWithParam<ToneCase> {};

TEST_P(ToneTearDown, FreesThePairAndReleasesTheDetectingPort) {
    const ToneCase& c = GetParam();
    ScriptRun run;
    // The counters start at different non-zero values, so a clear that hits the wrong port, or
    // neither, shows in the checks below.
    run.ports.nContaToques[c.port] = 4;
    // Ports are paired 30 apart: 35 gives 5, 5 gives 35, and 30 still counts as the lower side,
    // giving 60.
    const int pair = c.port > 30 ? c.port - 30 : c.port + 30;
    run.ports.nContaToques[pair] = 2;
    run.ports.nFlagSaida[c.port] = run.ports.nFlagSaida[pair] = 1;

    const std::string p = std::to_string(c.port);
    // Hangup is scripted to return 3 so that the failure path is covered too: the teardown must
    // still run to its end and clear the counter.
    const Output out = run.step("playing " + p + " yes\nresult Hangup 3\nevent " + c.event + " " + p + "\n");
    std::vector<std::string> expected = c.pairOps;
    for (const std::string& op : std::vector<std::string>{
             "IsPlaying(" + p + ") = true", "StopPlayFile(" + p + ") = 0", "GetErrorMessage(0) = \"Sucesso\"",
             "Hangup(" + p + ") = 3", "GetErrorMessage(3) = \"Erro 3\""})
        expected.push_back(op);
    EXPECT_EQ(out.ops(), expected);
    // Both hangups return 3, but only the detecting port's result is looked up and logged; the
    // partner's leaves no line here.
    EXPECT_THAT(
        out.log,
        ElementsAre("(Porta " + p + ") - " + c.event, "(Porta " + p + ") - StopPlayFile - Sucesso",
                    "(Porta " + p + ") - Hangup - Erro 3", "(Porta " + p + ") - Zerou contador de toques:0"));
    // Only the detecting port's counter is cleared; flags stay as they were.
    EXPECT_EQ(run.ports.nContaToques[c.port], 0);
    EXPECT_EQ(run.ports.nContaToques[pair], 2);
    EXPECT_EQ(run.ports.nFlagSaida[c.port], 1);
    EXPECT_EQ(run.ports.nFlagSaida[pair], 1);
}

// The bridge is undone with the lower port first, whichever side detected the tone. The cancel
// differs by event: busy on 5 cancels on 35, the upper port, while fax on 5 cancels on 5 itself.
INSTANTIATE_TEST_SUITE_P(
    BothSides, ToneTearDown,
    ::testing::Values(
        ToneCase{"OnBusyDetected",
                 35,
                 {"LocalBridgeDisconnect(5, 35) = 0", "Hangup(5) = 3", "CancelCallProgress(35) = 0"}},
        ToneCase{"OnBusyDetected",
                 5,
                 {"LocalBridgeDisconnect(5, 35) = 0", "Hangup(35) = 3", "CancelCallProgress(35) = 0"}},
        ToneCase{"OnFaxDetected",
                 35,
                 {"LocalBridgeDisconnect(5, 35) = 0", "Hangup(5) = 3", "CancelCallProgress(35) = 0"}},
        ToneCase{"OnFaxDetected",
                 5,
                 {"LocalBridgeDisconnect(5, 35) = 0", "Hangup(35) = 3", "CancelCallProgress(5) = 0"}},
        ToneCase{"OnBusyDetected",
                 1,
                 {"LocalBridgeDisconnect(1, 31) = 0", "Hangup(31) = 3", "CancelCallProgress(31) = 0"}},
        ToneCase{"OnFaxDetected",
                 60,
                 {"LocalBridgeDisconnect(30, 60) = 0", "Hangup(30) = 3", "CancelCallProgress(60) = 0"}}));

// Rings one to four are only logged. The hangup does not reset the counter, so ring six hangs up
// again: six ring lines plus two for each hangup make the ten log lines.
TEST(NoAnswer, FifthAndLaterRingsHangUpThatPortAlone) {
    ScriptRun run;
    run.ports.nContaToques[5] = 2;
    std::string rings;
    for (int i = 0; i < 6; ++i) rings += "event OnCalling 35\n";
    const Output out = run.step(rings);
    EXPECT_THAT(out.log,
                ElementsAre("(Porta 35) - OnCalling 1º toque(s)...", "(Porta 35) - OnCalling 2º toque(s)...",
                            "(Porta 35) - OnCalling 3º toque(s)...", "(Porta 35) - OnCalling 4º toque(s)...",
                            "(Porta 35) - OnCalling 5º toque(s)...", "(Porta 35) - Destino não atendeu...",
                            "(Porta 35) - Hangup - Sucesso", "(Porta 35) - OnCalling 6º toque(s)...",
                            "(Porta 35) - Destino não atendeu...", "(Porta 35) - Hangup - Sucesso"));
    EXPECT_THAT(out.ops(), ElementsAre("Hangup(35) = 0", "GetErrorMessage(0) = \"Sucesso\"", "Hangup(35) = 0",
                                       "GetErrorMessage(0) = \"Sucesso\""));
    EXPECT_EQ(run.ports.nContaToques[35], 6);
    // The partner keeps its seeded count, and no bridge call appears among the operations above.
    EXPECT_EQ(run.ports.nContaToques[5], 2);
}

}  // namespace
}  // namespace kelthar::testing
