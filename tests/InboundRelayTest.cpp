// The road of an inbound call, event by event, through the real handlers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/ScriptRun.h"

namespace kelthar::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Drives the relay of a call through scripted events and checks the component operations, the log
// and the port tables. Network ports 1 to 30 are paired with exchange-side ports 30 higher. A ring
// is picked up, the pickup starts the announcement, and its end on the network port dials the
// paired port with the stored A and B numbers; an answer there bridges the two. Each step returns
// only its own output, while the tables in run.ports last from step to step, which is how a later
// call can see what an earlier one left.
TEST(InboundRelay, CallIsAnsweredAnnouncedRedialledAndBridged) {
    ScriptRun run;
    // The order matters: state 4109 fetches the B-number and the caller id brings the A-number,
    // and both must be stored before OnPlayStop dials with them.
    const Output out = run.step(R"(
        bnumber 5 "2000"
        event OnE1StateChange 5 4109
        event OnCallerID 5 "1133334444"
        event OnRingDetected 5
        event OnAfterPickup 5
        event OnPlayStop 5 0
        event OnCallStateChange 35 8
        event OnCallStateChange 35 9
        event OnCallStateChange 35 10
        event OnCalling 35
        event OnAfterMakeCall 35 5
    )");
    // The A-number is set on port 35 before MakeCall, so that the outgoing call carries the
    // original caller. Port 35 is 5 + 30, and the bridge names the network port first.
    EXPECT_THAT(
        out.ops(),
        ElementsAre("GetBNumber(5) = \"2000\"", "Pickup(5, 1000) = 0", "GetErrorMessage(0) = \"Sucesso\"",
                    "PlayFile(5, \"/opt/kelthar/Mensagem.wav\", \"\", 0) = 0",
                    "GetErrorMessage(0) = \"Sucesso\"", "SetANumber(35, \"1133334444\") = 0",
                    "MakeCall(35, 0, \"2000\", \"\", true, 1) = 0", "LocalBridgeConnect(5, 35) = 0"));
    EXPECT_THAT(
        out.log,
        ElementsAre("(Porta 5) - Número de B recebido: 2000", "(Porta 5) - Número de A recebido: 1133334444",
                    "(Porta 5) - OnRingDetected", "(Porta 5) - Pickup - Sucesso", "(Porta 5) - OnAfterPickup",
                    "(Porta 5) - PlayFile - Sucesso arquivo: /opt/kelthar/Mensagem.wav",
                    "(Porta 5) - OnPlayStop - Finalizou a reprodução da mensagem com sucesso",
                    "(Porta 5) - MakeCall - Número Discado: 2000",
                    "(Porta 35) - OnCallStateChange - Esperando tom de discagem...",
                    "(Porta 35) - OnCallStateChange - Discando",
                    "(Porta 35) - OnCallStateChange - Chamando...", "(Porta 35) - OnCalling 1º toque(s)...",
                    "(Porta 35) - OnAfterMakeCall -> Ligação Atendida."));
    // Both numbers are kept under the network port, 5, and are still there after the bridge.
    EXPECT_EQ(run.ports.sNumeroA[5], "1133334444");
    EXPECT_EQ(run.ports.sNumeroB[5], "2000");
}

TEST(InboundRelay, NumbersStayUntilReplacedAndNothingElseTouchesThem) {
    ScriptRun run;
    // First call on port 7 stores both numbers; the second brings neither and dials the old ones.
    run.step("bnumber 7 \"3000\"\nevent OnE1StateChange 7 4109\nevent OnCallerID 7 \"2122223333\"\n");
    // State 4108 fetches no B-number and no caller id arrives, so the dialling uses whatever the
    // first step stored.
    const Output second = run.step("event OnE1StateChange 7 4108\nevent OnPlayStop 7 0\n");
    EXPECT_THAT(second.ops(), ElementsAre("SetANumber(37, \"2122223333\") = 0",
                                          "MakeCall(37, 0, \"3000\", \"\", true, 1) = 0"));
    // A port that never had a call dials empty numbers; an empty caller id stores an empty A-number.
    EXPECT_THAT(run.step("event OnPlayStop 8 0\n").ops(),
                ElementsAre("SetANumber(38, \"\") = 0", "MakeCall(38, 0, \"\", \"\", true, 1) = 0"));
    // An empty caller id is a value like any other: it replaces the old number instead of being
    // skipped.
    EXPECT_THAT(run.step("event OnCallerID 7 \"\"\n").log, ElementsAre("(Porta 7) - Número de A recebido: "));
    EXPECT_EQ(run.ports.sNumeroA[7], "");
}

TEST(InboundRelay, CallerIdOfAnyBytesIsStoredAndLoggedOnOneLine) {
    ScriptRun run;
    // The doubled backslashes reach the script as escapes, which it turns into real bytes: a
    // newline, 0xFF and a tab.
    const Output out = run.step("event OnCallerID 3 \"11\\n22\\xFF\\t\"\nevent OnPlayStop 3 0\n");
    EXPECT_THAT(out.log[0], "(Porta 3) - Número de A recebido: 11\\n22\\xFF\\t");
    // The table holds the raw bytes; escaping belongs to the log line alone, otherwise the number
    // handed back to the component would be altered.
    EXPECT_EQ(run.ports.sNumeroA[3], "11\n22\xFF\t");
    EXPECT_EQ(out.ops()[0], "SetANumber(33, \"11\\n22\\xFF\\t\") = 0");  // handed back byte for byte
}

TEST(InboundRelay, FlaggedPortClearsItsCounterAndPlaysNothing) {
    ScriptRun run;
    // The flag is set directly in the table, and the counter is given a value other than zero so
    // that its clearing can be seen.
    run.ports.nFlagSaida[4] = 1;
    run.ports.nContaToques[4] = 3;
    const Output out = run.step("event OnAfterPickup 4\n");
    EXPECT_THAT(out.ops(), IsEmpty());
    EXPECT_THAT(out.log, ElementsAre("(Porta 4) - OnAfterPickup"));
    EXPECT_EQ(run.ports.nContaToques[4], 0);
}

TEST(InboundRelay, ExchangeSidePortIsPickedUpAndPlaysButItsPlayStopIsIgnored) {
    ScriptRun run;
    // Port 31 is the lowest exchange-side port and so tests the edge. The three OnPlayStop events
    // carry different statuses, to show that the port decides and not the status.
    const Output out = run.step(
        "event OnRingDetected 40\nevent OnAfterPickup 40\n"
        "event OnPlayStop 40 0\nevent OnPlayStop 40 3\nevent OnPlayStop 31 9\n");
    EXPECT_THAT(out.ops(), ElementsAre("Pickup(40, 1000) = 0", "GetErrorMessage(0) = \"Sucesso\"",
                                       "PlayFile(40, \"/opt/kelthar/Mensagem.wav\", \"\", 0) = 0",
                                       "GetErrorMessage(0) = \"Sucesso\""));
    // Two event lines and two results, from Pickup and PlayFile; the three OnPlayStop events add
    // nothing.
    EXPECT_EQ(out.log.size(), 4u);
}

// A script for a fresh run and the complete log it must leave, in order; an empty list means that
// the events pass in silence.
struct PlayStopCase {
    const char* script;
    std::vector<std::string> log;
};

// Any end of the announcement other than 0 in these rows hangs up and clears the ring counter, and
// a file still playing is stopped before the hangup. A refused MakeCall, Pickup or PlayFile is
// logged with the component's text for the code, such as 6 giving "Porta ocupada", and with
// nothing done after it.
TEST(InboundRelay, AnnouncementEndsAndFailures) {
    const PlayStopCase cases[] = {
        {"event OnPlayStop 5 3\n",
         {"(Porta 5) - OnPlayStop - Reprodução da frase foi interrompida por fax ou ocupado",
          "(Porta 5) - Hangup - Sucesso", "(Porta 5) - Zerou contador de toques:0"}},
        {"playing 5 yes\nevent OnPlayStop 5 -1\n",
         {"(Porta 5) - OnPlayStop - Erro ao finalizar reprodução da mensagem",
          "(Porta 5) - StopPlayFile - Sucesso", "(Porta 5) - Hangup - Sucesso",
          "(Porta 5) - Zerou contador de toques:0"}},
        {"result MakeCall 35 6\ntext 6 \"Porta ocupada\"\nevent OnPlayStop 5 0\n",
         {"(Porta 5) - OnPlayStop - Finalizou a reprodução da mensagem com sucesso",
          "(Porta 5) - MakeCall - Número Discado: ", "(Porta 5) - MakeCall - Porta ocupada"}},
        {"result Pickup 2\nevent OnRingDetected 5\n",
         {"(Porta 5) - OnRingDetected", "(Porta 5) - Pickup - Erro 2"}},
        {"result PlayFile 9\nevent OnAfterPickup 5\n",
         {"(Porta 5) - OnAfterPickup", "(Porta 5) - PlayFile - Erro 9 arquivo: /opt/kelthar/Mensagem.wav"}},
        {"event OnE1StateChange 5 4108\nevent OnE1StateChange 5 -1\n", {}},
    };
    for (const auto& c : cases) {
        // A fresh run for each row, since scripted results and stored numbers would otherwise
        // carry over into the next.
        ScriptRun run;
        EXPECT_EQ(run.step(c.script).log, c.log) << c.script;
    }
}

// A status without a text still writes its line, with nothing after the arrow or dash; the rows
// just past each end of the known codes, and the gap from 5 to 7 among the states, hold that rule.
TEST(InboundRelay, OutcomeAndProgressTexts) {
    const std::pair<int, const char*> outcomes[] = {{0, "Ligação Finalizada."},
                                                    {1, "Sem tom de discagem."},
                                                    {2, "Ligação entregue sem supervisão."},
                                                    {3, "Sem resposta. Não atendeu"},
                                                    {4, "Ocupado."},
                                                    {5, "Ligação Atendida."},
                                                    {6, "MakeCall Abortado."},
                                                    {7, "Recebeu tom de linha após discagem."},
                                                    {8, "Fax detectado."},
                                                    {9, ""},
                                                    {-1, ""},
                                                    {32767, ""}};
    for (const auto& [status, text] : outcomes) {
        ScriptRun run;
        const Output out = run.step("event OnAfterMakeCall 36 " + std::to_string(status) + "\n");
        EXPECT_THAT(out.log, ElementsAre("(Porta 36) - OnAfterMakeCall -> " + std::string(text)));
        // Only 5, the answered call, leads to an operation, the bridge; the other outcomes are
        // just logged.
        EXPECT_EQ(out.ops().size(), status == 5 ? 1u : 0u);
    }
    const std::pair<int, const char*> states[] = {{0, "Falando frase inicial"},
                                                  {1, "Iniciando discagem externa"},
                                                  {2, "Flash Inicial para Transferência"},
                                                  {3, "Discando prefixo"},
                                                  {4, "Iniciando supervisão"},
                                                  {5, ""},
                                                  {6, ""},
                                                  {7, ""},
                                                  {8, "Esperando tom de discagem..."},
                                                  {9, "Discando"},
                                                  {10, "Chamando..."},
                                                  {11, ""},
                                                  {-3, ""}};
    for (const auto& [status, text] : states) {
        ScriptRun run;
        // Port 2 is on the network side, so progress is logged there too and not just on the port
        // that dials.
        EXPECT_THAT(run.step("event OnCallStateChange 2 " + std::to_string(status) + "\n").log,
                    ElementsAre("(Porta 2) - OnCallStateChange - " + std::string(text)));
    }
}

TEST(InboundRelay, AnswerBridgesOnlyFromTheExchangeSide) {
    ScriptRun run;
    // Port 5 is a network port, so even an answered status must not bridge it.
    EXPECT_THAT(run.step("event OnAfterMakeCall 5 5\n").ops(), IsEmpty());
    // The partner is 30 below: 31 - 30 = 1, the lowest pair.
    EXPECT_THAT(run.step("event OnAfterMakeCall 31 5\n").ops(), ElementsAre("LocalBridgeConnect(1, 31) = 0"));
}

TEST(InboundRelay, SecondCallOnAPairCountsItsOwnRings) {
    ScriptRun run;
    run.step(
        "event OnPlayStop 5 0\nevent OnCalling 35\nevent OnCalling 35\nevent OnCalling 35\n"
        "event OnAfterMakeCall 35 5\n");
    // The count is still 3 after the answer, so answering does not clear it; the restart has to
    // come within the second call.
    ASSERT_EQ(run.ports.nContaToques[35], 3);
    const Output second =
        run.step("event OnPlayStop 5 0\nevent OnCalling 35\nevent OnCalling 35\nevent OnCalling 35\n");
    // Without a restart the second call's rings would go on to 4, 5 and 6, and this line would say
    // 6.
    EXPECT_EQ(second.log.back(), "(Porta 35) - OnCalling 3º toque(s)...");
    EXPECT_EQ(run.ports.nContaToques[35], 3);
}

}  // namespace
}  // namespace kelthar::testing
