// The program as operators run it: the real executable, offscreen, driven by a component script.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/support/RunProgram.h"

namespace kelthar::testing {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// The matcher at the end compares the whole of standard output, so a line that is missing, extra
// or out of place fails the test. The script sets neither cards nor ports, and the component then
// answers 2 and 60. The expected lines are built in the order the program works: versions and
// library start, cards, ports, close.
TEST(Program, CloseOnlyScriptRunsStartUpAndCloseInOrder) {
    const Result r = runProgram("--log-stdout --component script:" + writeScript("close", "close\n"));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // GetErrorMessage is asked even when StartOmbrelLib returns 0, because its text, Sucesso, ends
    // the log line that follows. Start-up asks for each count twice, once for the total it logs
    // and again just before it sets up the cards or the ports, which is why a second GetCardsCount
    // ends this list.
    std::vector<std::string> expected = {"op GetVersion(0) = 0",
                                         "<T> - Versão DLL -> 1.0",
                                         "op GetVersion(1) = 0",
                                         "<T> - Versão OCX -> 1.0",
                                         "op StartOmbrelLib() = 0",
                                         "op GetErrorMessage(0) = \"Sucesso\"",
                                         "<T> - StartOmbrelLib - Iniciou OmbrelLib - Sucesso",
                                         "op GetCardsCount() = 2",
                                         "<T> - Número Total de Placas: 2",
                                         "op GetPortsCount() = 60",
                                         "<T> - Número Total de Portas: 60",
                                         "op GetCardsCount() = 2"};
    // Both parameters of card 1 are set before card 2 is touched: A(1, 1), B(1, 2), A(2, 1), B(2,
    // 2).
    for (int card : {1, 2}) {
        expected.push_back("op SetCardParamA(" + std::to_string(card) + ", 1) = 0");
        expected.push_back("op SetCardParamB(" + std::to_string(card) + ", 2) = 0");
    }
    expected.push_back("op GetPortsCount() = 60");
    // Set-up finishes one port before it starts the next: nine calls each, 540 lines for 60 ports.
    // Calls that return 0 here write no log line, so only op lines are expected.
    for (int p = 1; p <= 60; ++p) {
        const std::string n = std::to_string(p);
        for (const std::string& op : std::vector<std::string>{
                 "CreateE1Thread(" + n + ")", "SetE1Parameter(" + n + ", 10, 1)",
                 "SetANumber(" + n + ", \"1140040000\")", "SetE1Parameter(" + n + ", 7, 4)",
                 "SetE1Parameter(" + n + ", 9, 1)", "SetE1Parameter(" + n + ", 8, 2)",
                 "SetPlayFormat(" + n + ", 0)", "SetCallNoAnswerRingCount(" + n + ", 5)",
                 "SetCallAfterAnswer(" + n + ", \"\", 100, false)"})
            expected.push_back("op " + op + " = 0");
    }
    // The close asks for the count once more, the third time in the run, and then releases the
    // ports in rising order.
    expected.push_back("op GetPortsCount() = 60");
    for (int p = 1; p <= 60; ++p) {
        const std::string n = std::to_string(p);
        for (const std::string& line : closeOfPort(n)) expected.push_back(line);
    }
    // The braced list holds C strings, so the loop variable is a std::string by value, built anew
    // for each line.
    for (const std::string line : {"op ShutDownOmbrelLib() = 0", "op GetErrorMessage(0) = \"Sucesso\"",
                                   "<T> - ShutDownOmbrelLib - Finalizou OmbrelLib - Sucesso"})
        expected.push_back(line);
    EXPECT_THAT(r.out, ElementsAreArray(expected));
}

// The script has no close command: it runs out after the event on port 61, and the program then
// closes by itself with code 0. The raw string hands the script a backslash and an n, not a line
// break, and the expected lines show the same two characters, so the caller id stays on one log
// line.
TEST(Program, EventsUserActionsAndFailuresAsTheScriptSays) {
    const Result r =
        runProgram("--log-stdout --a-number 2133334444 --component script:" + writeScript("events", R"(
        ports 1
        cards 0
        event OnCallerID 1 "11\n22"
        fail Pickup
        event OnRingDetected 1
        event OnE1Alarm 2 0 16 1
        wait 30
        dump
        click btnLimpaLog
        dump
        event OnRingDetected 61
    )"));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Searching backwards from position 0 can match only at the start of a line, so this is a
    // prefix test and "view " lines do not pass it. With no event line at all the vector below is
    // empty and the comparison fails.
    const auto firstEvent = std::find_if(r.out.begin(), r.out.end(),
                                         [](const std::string& line) { return line.rfind("ev ", 0) == 0; });
    const std::vector<std::string> afterStartUp(firstEvent, r.out.end());
    // The raised Pickup stops neither the script nor the program: the alarm is handled next, and
    // logged for card 2 although the script has no cards. The first dump lists only the timed log
    // lines, without op, ev or error lines; after btnLimpaLog the second has nothing but its "view
    // end". Port 61 is refused against the range 1 to 60, not against this script's single port.
    EXPECT_THAT(afterStartUp,
                ElementsAreArray<std::string>({"ev OnCallerID(1, \"11\\n22\")",
                                               "<T> - (Porta 1) - Número de A recebido: 11\\n22",
                                               "ev OnRingDetected(1)",
                                               "<T> - (Porta 1) - OnRingDetected",
                                               "op Pickup(1, 1000) = raised",
                                               "error Falha na chamada de Pickup",
                                               "ev OnE1Alarm(2, 0, 16, 1)",
                                               "<T> - Placa 2 ->Perda de sinal ON",
                                               "view <T> - Versão DLL -> 1.0",
                                               "view <T> - Versão OCX -> 1.0",
                                               "view <T> - StartOmbrelLib - Iniciou OmbrelLib - Sucesso",
                                               "view <T> - Número Total de Placas: 0",
                                               "view <T> - Número Total de Portas: 1",
                                               "view <T> - (Porta 1) - Número de A recebido: 11\\n22",
                                               "view <T> - (Porta 1) - OnRingDetected",
                                               "view <T> - Placa 2 ->Perda de sinal ON",
                                               "view end",
                                               "view end",
                                               "ev OnRingDetected(61)",
                                               "<T> - OnRingDetected ignorado: porta 61 fora de 1 a 60",
                                               "op GetPortsCount() = 1",
                                               "op IsPlaying(1) = false",
                                               "op Hangup(1) = 0",
                                               "op GetErrorMessage(0) = \"Sucesso\"",
                                               "<T> - (Porta 1) - Hangup - Sucesso",
                                               "<T> - (Porta 1) - Zerou contador de toques:0",
                                               "op DestroyE1Thread(1) = 0",
                                               "op GetErrorMessage(0) = \"Sucesso\"",
                                               "<T> - (Porta 1) - DestroyE1Thread - Sucesso",
                                               "op ShutDownOmbrelLib() = 0",
                                               "op GetErrorMessage(0) = \"Sucesso\"",
                                               "<T> - ShutDownOmbrelLib - Finalizou OmbrelLib - Sucesso"}));
    // The number is set during start-up, before the first event, so it is looked for in the whole
    // output. The option takes the place of the 1140040000 that the first test sees without it.
    EXPECT_THAT(r.out, ::testing::Contains("op SetANumber(1, \"2133334444\") = 0"));
    // A raised call is reported in two places: as the error line on standard output and, with the
    // program's name in front, on standard error.
    EXPECT_THAT(r.err, HasSubstr("kelthar: Falha na chamada de Pickup"));
}

// A caller id of ten million digits is logged whole on standard output and in the view's store (the window
// shows it cut), and the program goes on to a normal close. The run is stopped after a generous 120 s; it
// takes a few seconds, where laying the whole line out once took minutes under a real display.
TEST(Program, ATenMegabyteLogLineReachesStandardOutputWhole) {
    std::string digits;
    // The size ends the loop, at exactly 10,000,000 digits; the counter only picks the next digit,
    // 0 to 9 over and over.
    for (int i = 0; digits.size() < 10'000'000; ++i) digits += static_cast<char>('0' + i % 10);
    const std::string script = "event OnCallerID 5 \"" + digits + "\"\ndump\nclose\n";
    const Result r = runProgram("--log-stdout --component script:" + writeScript("long", script), 120);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string logged = "<T> - (Porta 5) - Número de A recebido: " + digits;
    // Whole lines are compared, so a cut or split one would count 0 and a repeated one 2. The
    // dump's copy starts with "view ", so neither count can pick up the other's line.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), logged), 1);
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), "view " + logged), 1);
    // The close's lines follow; on a machine so loaded that this test's reader stalls for a fifth of a second
    // mid-line, standard output's writer drops them as it drops for any stalled reader, and says so.
    const bool closed =
        std::count(r.out.begin(), r.out.end(), "<T> - ShutDownOmbrelLib - Finalizou OmbrelLib - Sucesso") == 1;
    // The word is searched without its ending, so it also matches the plural, as in "linhas do log
    // descartadas".
    const bool dropSaid = std::any_of(r.out.begin(), r.out.end(), [](const std::string& line) {
        return line.find("descartada") != std::string::npos;
    });
    EXPECT_TRUE(closed || dropSaid) << "the close's lines are neither written nor said to be dropped";
}

TEST(Program, ComponentThatCannotBeCreatedEndsWithCodeOneBeforeAnyLogLine) {
    const std::string broken = writeScript("broken", "ports 2\nevent OnRingDetected\n");
    const Result bad = runProgram("--log-stdout --component script:" + broken);
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_THAT(bad.out, ::testing::IsEmpty());
    EXPECT_THAT(bad.err, HasSubstr(broken + ":2: falta um argumento"));

    // A script file that does not exist fails at the same early point, and the message names its
    // path.
    const Result missing = runProgram("--log-stdout --component script:/nonexistent/x.txt");
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_THAT(missing.out, ::testing::IsEmpty());
    EXPECT_THAT(missing.err, HasSubstr("/nonexistent/x.txt"));

    EXPECT_EQ(runProgram("--component nada").exitCode, 2);  // a command line that cannot be used
}

// The number must pass on length and on content: 12345 is too short, while 12345678ab has ten
// characters of which two are not digits, so a check of length alone would accept it.
TEST(Program, CommandLine) {
    const Result badNumber = runProgram("--a-number 12345 --component null");
    EXPECT_EQ(badNumber.exitCode, 2);
    EXPECT_THAT(badNumber.err, HasSubstr("--a-number precisa de exatamente dez dígitos: 12345"));
    EXPECT_EQ(runProgram("--a-number 12345678ab").exitCode, 2);

    // Both options answer on standard output and end with 0, with no component named.
    const Result version = runProgram("--version");
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_THAT(version.out[0], ::testing::StartsWith("kelthar "));
    const Result help = runProgram("--help");
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_THAT(help.out, ::testing::Contains(HasSubstr("--component")));
}

}  // namespace
}  // namespace kelthar::testing
