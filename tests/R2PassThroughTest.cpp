// Line-signal pass-through of calls the exchange starts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/ScriptRun.h"

namespace kelthar::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// GoogleTest builds a new fixture for each test, so port state carries over between the steps of
// one test but not between tests. Public port n is paired with exchange port n + 30, here 1 with
// 31.
class R2PassThrough : public ::testing::Test {
protected:
    // Signal 1 from the exchange side is the seizure. Tests that only need the pair joined ignore
    // the returned output.
    Output seize() { return run.step("event OnR2Received 31 1\n"); }
    ScriptRun run;
};

// The order matters here: both threads are disabled first, then the bridge joins the ports, and
// only then is the seizure repeated to port 1.
TEST_F(R2PassThrough, SeizureJoinsThePairAndIsSentOnThePublicSide) {
    const Output out = seize();
    EXPECT_THAT(out.ops(), ElementsAre("DisableE1Thread(31) = 0", "DisableE1Thread(1) = 0",
                                       "LocalBridgeConnect(1, 31) = 0", "SendR2Signal(1, 1) = 0"));
    EXPECT_THAT(out.log,
                ElementsAre("(Porta 31) - R2--------------- - 1", "(Porta 31) - Entrou R2_SEIZURE",
                            "(Porta 31) - DisableE1Thread", "(Porta 1) - DisableE1Thread",
                            "(Porta 31) - LocalBridgeConnect", "(Porta 31) - nFlagSaida[Port] := 1"));
    // The flags are indexed by port number. A port's own flag decides whether what it receives is
    // repeated to its partner, so both must be 1 for signals to pass in both directions.
    EXPECT_EQ(run.ports.nFlagSaida[1], 1);
    EXPECT_EQ(run.ports.nFlagSaida[31], 1);
}

// Each side is taken down by its own idle, signal 9. Until then the other signals cross unchanged:
// 13 from port 1 goes to 31, and 5 from port 31 goes to 1.
TEST_F(R2PassThrough, ExchangeClearsFirst) {
    seize();
    EXPECT_THAT(run.step("event OnR2Received 1 13\n").ops(), ElementsAre("SendR2Signal(31, 13) = 0"));
    EXPECT_THAT(run.step("event OnR2Received 31 5\n").ops(), ElementsAre("SendR2Signal(1, 5) = 0"));

    // The idle is sent back to the port it came from and then on to the partner, before the thread
    // is enabled and the bridge is dropped.
    const Output pabxIdle = run.step("event OnR2Received 31 9\n");
    EXPECT_THAT(pabxIdle.ops(), ElementsAre("SendR2Signal(31, 9) = 0", "SendR2Signal(1, 9) = 0",
                                            "EnableE1Thread(31) = 0", "LocalBridgeDisconnect(1, 31) = 0"));
    EXPECT_THAT(pabxIdle.log, ElementsAre("(Porta 31) - R2--------------- - 9", "(Porta 31) - R2_IDLE",
                                          "(Porta 31) - EnableE1Thread", "(Porta 31) - LocalBC"));
    // Only the port that went idle loses its flag; port 1 keeps its own until its own idle
    // arrives.
    EXPECT_EQ(run.ports.nFlagSaida[1], 1);
    EXPECT_EQ(run.ports.nFlagSaida[31], 0);

    // Between the two idles the public side still repeats; the exchange side only logs.
    EXPECT_THAT(run.step("event OnR2Received 1 13\n").ops(), ElementsAre("SendR2Signal(31, 13) = 0"));
    EXPECT_THAT(run.step("event OnR2Received 31 13\n").ops(), IsEmpty());

    // With two numbers, result picks the calls whose first argument is 31 and makes them return 3.
    // The error text is fetched because the result is not 0, and the flag is cleared in spite of
    // the failure.
    const Output pstnIdle = run.step("result LocalBridgeDisconnect 31 3\nevent OnR2Received 1 9\n");
    EXPECT_THAT(pstnIdle.ops(),
                ElementsAre("SendR2Signal(1, 9) = 0", "SendR2Signal(31, 9) = 0", "EnableE1Thread(1) = 0",
                            "LocalBridgeDisconnect(31, 1) = 3", "GetErrorMessage(3) = \"Erro 3\""));
    EXPECT_THAT(pstnIdle.log, ElementsAre("(Porta 1) - R2--------------- - 9", "(Porta 1) - R2_IDLE",
                                          "(Porta 1) - EnableE1Thread", "(Porta 1) - LocalBD",
                                          "(Porta 1) - LocalBridgeDisconnect - Erro 3"));
    EXPECT_EQ(run.ports.nFlagSaida[1], 0);
}

// The mirror case: the disconnect takes its ports the other way round, (31, 1), and port 31 still
// has its flag, so its later idle runs a full release of its own.
TEST_F(R2PassThrough, PublicSideClearsFirst) {
    seize();
    EXPECT_THAT(run.step("event OnR2Received 1 9\n").ops(),
                ElementsAre("SendR2Signal(1, 9) = 0", "SendR2Signal(31, 9) = 0", "EnableE1Thread(1) = 0",
                            "LocalBridgeDisconnect(31, 1) = 0"));
    EXPECT_EQ(run.ports.nFlagSaida[1], 0);
    EXPECT_EQ(run.ports.nFlagSaida[31], 1);
    EXPECT_THAT(run.step("event OnR2Received 31 9\n").log,
                ElementsAre("(Porta 31) - R2--------------- - 9", "(Porta 31) - R2_IDLE",
                            "(Porta 31) - EnableE1Thread", "(Porta 31) - LocalBC"));
    EXPECT_EQ(run.ports.nFlagSaida[31], 0);
}

// No failure cuts the sequence short. Error 4 applies to port 1 alone, so the disable of port 31
// logs no error; the failed connect still leads to both flags being set, and the failed enable
// still leads to the disconnect and a cleared flag.
TEST_F(R2PassThrough, FailuresAreLoggedAndTheSeizureStillGoesThrough) {
    const Output out = run.step(
        "result DisableE1Thread 1 4\nresult LocalBridgeConnect 2\nresult EnableE1Thread 5\n"
        "event OnR2Received 31 1\nevent OnR2Received 31 9\n");
    EXPECT_THAT(out.log,
                ElementsAre("(Porta 31) - R2--------------- - 1", "(Porta 31) - Entrou R2_SEIZURE",
                            "(Porta 31) - DisableE1Thread", "(Porta 1) - DisableE1Thread",
                            "(Porta 1) - DisableE1Thread - Erro 4", "(Porta 31) - LocalBridgeConnect",
                            "(Porta 31) - LocalBridgeConnect - Erro 2", "(Porta 31) - nFlagSaida[Port] := 1",
                            "(Porta 31) - R2--------------- - 9", "(Porta 31) - R2_IDLE",
                            "(Porta 31) - EnableE1Thread", "(Porta 31) - EnableE1Thread - Erro 5",
                            "(Porta 31) - LocalBC"));
    EXPECT_EQ(run.ports.nFlagSaida[31], 0);
    EXPECT_EQ(run.ports.nFlagSaida[1], 1);
}

// The flag is that of the receiving port, set before the event; ops and log are all that the event
// may produce.
struct SignalCase {
    int port, signal, flagBefore;
    std::vector<std::string> ops;
    std::vector<std::string> log;
};

// A seizure from the public side joins nothing: with the flag at 0 it is only logged, with 1 it is
// repeated, 2 to 32. An idle with the flag at 0 is only logged too. Other values, even -7 and
// 32767, are repeated as they are, and 30 and 60 try the ends of the pairing.
TEST(R2Signals, ByPortSignalAndFlag) {
    const SignalCase cases[] = {
        {2, 1, 0, {}, {"(Porta 2) - R2--------------- - 1", "(Porta 2) - Entrou R2_SEIZURE"}},
        {2,
         1,
         1,
         {"SendR2Signal(32, 1) = 0"},
         {"(Porta 2) - R2--------------- - 1", "(Porta 2) - Entrou R2_SEIZURE"}},
        {2, 9, 0, {}, {"(Porta 2) - R2--------------- - 9", "(Porta 2) - R2_IDLE"}},
        {45, 9, 0, {}, {"(Porta 45) - R2--------------- - 9", "(Porta 45) - R2_IDLE"}},
        {2, 13, 0, {}, {"(Porta 2) - R2--------------- - 13"}},
        {45, -7, 1, {"SendR2Signal(15, -7) = 0"}, {"(Porta 45) - R2--------------- - -7"}},
        {30, 0, 1, {"SendR2Signal(60, 0) = 0"}, {"(Porta 30) - R2--------------- - 0"}},
        {60, 32767, 1, {"SendR2Signal(30, 32767) = 0"}, {"(Porta 60) - R2--------------- - 32767"}},
    };
    for (const auto& c : cases) {
        // A new run for each row keeps flags set by one case out of the next.
        ScriptRun run;
        run.ports.nFlagSaida[c.port] = c.flagBefore;
        const Output out =
            run.step("event OnR2Received " + std::to_string(c.port) + " " + std::to_string(c.signal) + "\n");
        EXPECT_EQ(out.ops(), c.ops) << c.port << "/" << c.signal;
        EXPECT_EQ(out.log, c.log) << c.port << "/" << c.signal;
        // No row has an exchange seizure or an idle with the flag at 1, the events that change
        // flags, so the flag must stay as it was.
        EXPECT_EQ(run.ports.nFlagSaida[c.port], c.flagBefore);
    }
}

// Port 60 has gone idle but port 30 has not, so flag 30 is still 1 from the first call. The second
// seizure does not skip any step for that: it disables both threads, connects and sends again.
TEST(R2Signals, SeizureWhilePassingThroughRunsTheWholeSetUpAgain) {
    ScriptRun run;
    run.step("event OnR2Received 60 1\nevent OnR2Received 60 9\n");
    const Output again = run.step("event OnR2Received 60 1\n");
    EXPECT_THAT(again.ops(), ElementsAre("DisableE1Thread(60) = 0", "DisableE1Thread(30) = 0",
                                         "LocalBridgeConnect(30, 60) = 0", "SendR2Signal(30, 1) = 0"));
    EXPECT_EQ(run.ports.nFlagSaida[30], 1);
    EXPECT_EQ(run.ports.nFlagSaida[60], 1);
}

}  // namespace
}  // namespace kelthar::testing
