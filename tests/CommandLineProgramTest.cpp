// The command line as operators meet it, through the real executable: every answer comes with no display at
// all (no DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM), with the exit code the README gives and one line in
// Portuguese; nothing aborts. Then --headless: the same trace as the window's, and the close steps at a
// request to end; and a normal run that says nothing on standard error.
//
// Every run is bounded by kHangSeconds (60 s); each is meant to take a second or two.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/RunProgram.h"
#include "tests/support/ScratchFolder.h"

namespace kelthar::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr int kHangSeconds = 60;
const std::string kShutDown = "<T> - ShutDownOmbrelLib - Finalizou OmbrelLib - Sucesso";

// The script of the README's "Replaying a session offline".
const std::string kReadmeScript = R"(bnumber 5 "2000"
event OnE1StateChange 5 4109
event OnCallerID 5 "1133334444"
event OnRingDetected 5
event OnAfterPickup 5
event OnPlayStop 5 0
event OnAfterMakeCall 35 5
dump
close
)";

struct LineCase {
    const char* name;
    std::string args;
    int exitCode;
    std::string err;  // standard error exactly; for code 0 also empty
    std::string out;  // a line standard output must hold, or empty for none at all
    std::string env = "";  // NAME=VALUE assignments for the run
};

class CommandLineWithoutDisplay : public ::testing::TestWithParam<LineCase> {};

TEST_P(CommandLineWithoutDisplay, EndsWithItsCodeAndOneLine) {
    const LineCase& row = GetParam();
    const Result r = runProgram(row.args, kHangSeconds, kNoDisplay + " " + row.env);
    EXPECT_EQ(r.exitCode, row.exitCode) << r.err;
    EXPECT_EQ(r.err, row.err);
    if (row.out.empty())
        EXPECT_THAT(r.out, ::testing::IsEmpty());
    else
        EXPECT_THAT(r.out, Contains(row.out));
}

std::string closeScript() {
    static const std::string path = writeScript("close", "close\n");
    return path;
}

// A settings file, and one with a mistake on its third line.
std::string settingsFile() {
    static const std::string path =
        writeScript("settings", "# Kelthar\n[programa]\nnumero-a = 1133330000\nliberar-rede = sim\n[pabx]\n"
                                "variante = MX\n");
    return path;
}
// The folder of the program under test, with its separator: where the build puts Mensagem.wav.
std::string programFolder() {
    return std::filesystem::canonical(KELTHAR_EXE).parent_path().string() + "/";
}
std::string badSettingsFile() {
    static const std::string path = writeScript("settings-bad", "[programa]\nlog = a\nlog = b\n");
    return path;
}

INSTANTIATE_TEST_SUITE_P(
    Settings, CommandLineWithoutDisplay,
    ::testing::Values(
        LineCase{"FileValueShownWithItsLine", "--config " + settingsFile() + " --check-config", 0, "",
                 "[programa] liberar-rede = sim  (" + settingsFile() + ":4)"},
        LineCase{"CommandLineOverridesTheFile", "--config " + settingsFile() + " --check-config --a-number 1199990000",
                 0, "", "[programa] numero-a = 1199990000  (linha de comando, --a-number)"},
        LineCase{"DefaultsWithoutAFile", "--config /dev/null --check-config", 0, "",
                 "[programa] numero-a = 1140040000  (padrão)"},
        LineCase{"SpanValueShownWithItsLine", "--config " + settingsFile() + " --check-config", 0, "",
                 "[pabx] variante = MX  (" + settingsFile() + ":6)"},
        LineCase{"SpanDefaultShown", "--config /dev/null --check-config", 0, "",
                 "[rede] variante = BR  (padrão)"},
        LineCase{"AnnouncementBesideTheProgramByDefault", "--config /dev/null --check-config", 0, "",
                 "mensagem: " + programFolder() + "Mensagem.wav"},
        LineCase{"AnnouncementFolderDefaultShown", "--config /dev/null --check-config", 0, "",
                 "[programa] pasta-mensagem = " + programFolder() + "  (padrão: a pasta do executável)"},
        LineCase{"AnnouncementShownWithWhatIsWrong",
                 "--config /dev/null --check-config --announcement-folder /nonexistent", 0, "",
                 "mensagem: Mensagem.wav não encontrado: /nonexistent/Mensagem.wav — as chamadas serão atendidas "
                 "sem mensagem"},
        LineCase{"BadFileStopsBeforeAnything", "--config " + badSettingsFile() + " --component null", 2,
                 "kelthar: " + badSettingsFile() + ":3: chave repetida: log\n", ""},
        // A host's installed file never reaches a test run; the variable moves the default place, missing
        // or not, and --config still wins over it.
        LineCase{"TestRunsReadNoHostFile", "--check-config", 0, "",
                 std::string("arquivo de configuração: ") + kTestRunSettingsFile},
        LineCase{"DefaultPlaceMoved", "--check-config", 0, "",
                 "[programa] liberar-rede = sim  (" + settingsFile() + ":4)", "KELTHAR_CONFIG=" + settingsFile()},
        LineCase{"MovedDefaultMayBeMissing", "--check-config", 0, "",
                 "arquivo de configuração: /nonexistent/kelthar.conf (não existe: valem os padrões)",
                 "KELTHAR_CONFIG=/nonexistent/kelthar.conf"},
        LineCase{"NamedFileWinsOverTheMovedDefault", "--config /dev/null --check-config", 0, "",
                 "[programa] liberar-rede = não  (padrão)", "KELTHAR_CONFIG=" + settingsFile()},
        LineCase{"NamedFileMissing", "--config /nonexistent/kelthar.conf --component null", 2,
                 "kelthar: /nonexistent/kelthar.conf: não foi possível abrir o arquivo de configuração: No such file "
                 "or directory\n",
                 ""}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Rows, CommandLineWithoutDisplay,
    ::testing::Values(
        LineCase{"Help", "--help", 0, "", "Uso: kelthar [OPÇÕES]"},
        LineCase{"Version", "--version", 0, "", "kelthar " KELTHAR_VERSION},
        LineCase{"UnknownOption", "--bogus", 2,
                 "kelthar: opção desconhecida: --bogus (veja kelthar --help)\n", ""},
        LineCase{"MissingValue", "--component", 2, "kelthar: --component precisa de um valor: NOME[:ARG]\n",
                 ""},
        LineCase{"LogFileWithoutValue", "--component null --log-file", 2,
                 "kelthar: --log-file precisa de um valor: ARQUIVO\n", ""},
        LineCase{"ValueOnAFlag", "--demo=1", 2, "kelthar: --demo não recebe valor\n", ""},
        LineCase{"UnknownComponent", "--component foo", 2,
                 "kelthar: componente desconhecido: foo (use sim[:ARQUIVO], script:ARQUIVO, null, "
                 "dahdi[:S1,S2] ou dahdi-sim[:ARQUIVO])\n",
                 ""},
        LineCase{"ArgumentToNull", "--component null:abc", 2,
                 "kelthar: o componente null não recebe argumento: --component null\n", ""},
        LineCase{"DahdiSameSpanTwice", "--component dahdi:1,1", 2,
                 "kelthar: dahdi: os dois spans precisam ser diferentes\n", ""},
        LineCase{"DahdiOneSpanOnly", "--component dahdi:3", 2,
                 "kelthar: dahdi: esperados dois números de span, como dahdi:1,2 (recebido '3')\n", ""},
        LineCase{"ScriptWithoutFile", "--component script", 2,
                 "kelthar: --component script precisa de um arquivo: script:ARQUIVO\n", ""},
        LineCase{"SimWithEmptyFileName", "--component sim:", 2,
                 "kelthar: --component sim: falta o argumento depois de ':' (--component sim[:ARQUIVO])\n",
                 ""},
        LineCase{"DahdiWithEmptySpans", "--component dahdi:", 2,
                 "kelthar: --component dahdi: falta o argumento depois de ':' (--component dahdi[:S1,S2])\n",
                 ""},
        LineCase{"DemoWithNull", "--demo --component null", 2,
                 "kelthar: --demo só vale com os componentes sim (--component sim[:ARQUIVO]) e dahdi-sim "
                 "(--component dahdi-sim[:ARQUIVO])\n", ""},
        LineCase{"VirtualTimeWithNull", "--virtual-time --component null", 2,
                 "kelthar: --virtual-time só vale com o componente sim (--component sim[:ARQUIVO])\n", ""},
        // The simulated kernel runs in real time only.
        LineCase{"VirtualTimeWithDahdiSim", "--virtual-time --component dahdi-sim", 2,
                 "kelthar: --virtual-time só vale com o componente sim (--component sim[:ARQUIVO])\n", ""},
        LineCase{"SimReportWithScript", "--sim-report --component script:/x", 2,
                 "kelthar: --sim-report só vale com os componentes sim (--component sim[:ARQUIVO]) e dahdi-sim "
                 "(--component dahdi-sim[:ARQUIVO])\n", ""},
        // What the user typed is echoed escaped: an escape sequence is never played back to the terminal.
        LineCase{"EscapeSequenceInAnOption", "--component \"$(printf 'x\\033[2J\\a')\"", 2,
                 "kelthar: componente desconhecido: x\\x1B[2J\\x07 (use sim[:ARQUIVO], script:ARQUIVO, null, "
                 "dahdi[:S1,S2] ou dahdi-sim[:ARQUIVO])\n",
                 ""},
        LineCase{"EscapeSequenceAsAnArgument", "--component null \"$(printf '\\033]0;x\\a')\"", 2,
                 "kelthar: argumento inesperado: \\x1B]0;x\\x07 (veja kelthar --help)\n", ""},
        // Call records that cannot be kept are a start failure, as a log file that cannot be written is.
        LineCase{"CallRecordsThatCannotBeOpened", "--headless --component null --cdr /nonexistent/chamadas.csv", 1,
                 "kelthar: não foi possível abrir o arquivo de registro de chamadas /nonexistent/chamadas.csv: No "
                 "such file or directory\n",
                 ""},
        // An empty value is a mistake, never a feature switched off in silence (`--cdr "$UNSET"` in a unit).
        LineCase{"EmptyCallRecords", "--headless --component null --cdr ''", 2,
                 "kelthar: --cdr com valor vazio: dê ARQUIVO ou deixe a opção de fora\n", ""},
        LineCase{"EmptyLogFileAfterEquals", "--headless --component null --log-file=", 2,
                 "kelthar: --log-file com valor vazio: dê ARQUIVO ou deixe a opção de fora\n", ""},
        LineCase{"EmptyMetrics", "--headless --component null --metrics ''", 2,
                 "kelthar: --metrics com valor vazio: dê [ENDEREÇO:]PORTA ou deixe a opção de fora\n", ""},
        LineCase{"EmptyR2Trace", "--headless --component null --r2-trace ''", 2,
                 "kelthar: --r2-trace com valor vazio: dê PASTA ou deixe a opção de fora\n", ""},
        LineCase{"EmptyConfig", "--config '' --check-config", 2,
                 "kelthar: --config com valor vazio: dê ARQUIVO ou deixe a opção de fora\n", ""},
        LineCase{"EmptyAnnouncementFolder", "--announcement-folder '' --check-config", 2,
                 "kelthar: --announcement-folder com valor vazio: dê PASTA ou deixe a opção de fora\n", ""},
        LineCase{"StrayArgument", "--component null extra", 2,
                 "kelthar: argumento inesperado: extra (veja kelthar --help)\n", ""},
        LineCase{"BadANumberAfterEquals", "--a-number=12345 --component=null", 2,
                 "kelthar: --a-number precisa de exatamente dez dígitos: 12345\n", ""},
        LineCase{"BadANumber", "--a-number 12345 --component null", 2,
                 "kelthar: --a-number precisa de exatamente dez dígitos: 12345\n", ""},
        LineCase{
            "NoDisplayWithoutHeadless", "--component null", 1,
            "kelthar: não há tela para a janela (DISPLAY, WAYLAND_DISPLAY e QT_QPA_PLATFORM vazios); use "
            "--headless para rodar sem janela\n",
            ""},
        LineCase{"HeadlessFileThatCannotBeRead", "--headless --component script:/nonexistent/x.txt", 1,
                 "kelthar: /nonexistent/x.txt: não foi possível abrir o roteiro: No such file or directory\n", ""},
        LineCase{"HeadlessScript", "--headless --component script:" + closeScript(), 0, "", kShutDown}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

// Runs with files of the test's own, in a folder that goes with everything in it however the test ends; `@` in
// a case stands for the folder. None of these runs may leave anything at @/saida.
class WithScratchFiles : public ::testing::TestWithParam<LineCase> {
protected:
    void SetUp() override {
        ASSERT_EQ(::mkfifo(at("@/fifo").c_str(), 0600), 0);
        std::ofstream(at("@/big")) << std::string((std::size_t{1} << 20) + 1, '#');  // past the 1 MiB limit
        std::ofstream(at("@/x.csv")) << "";
        std::filesystem::create_hard_link(at("@/x.csv"), at("@/y.csv"));
        std::filesystem::create_directory(at("@/sub"));
        std::filesystem::create_directory_symlink(at("@/sub"), at("@/link"));
        std::ofstream(at("@/outputs.conf")) << at("[programa]\nlog = @/saida\n");
        std::ofstream(at("@/metrics.conf")) << "[programa]\nmetricas = abc\n";
        std::ofstream(at("@/empty.conf")) << "[programa]\ncdr =\n";
        std::ofstream(at("@/control.conf")) << "[programa]\nlog = /tmp/a\033]0;b\a\n";
        std::ofstream(at("@/control-bad.conf")) << "[programa]\nnumero-a = 1\033[2J\a\n";
    }

    std::string at(std::string text) const {
        for (auto mark = text.find('@'); mark != std::string::npos; mark = text.find('@', mark + folder_.size()))
            text.replace(mark, 1, folder_);
        return text;
    }

    const ScratchFolder scratch_{"settings"};
    const std::string folder_ = scratch_.path().string();
};

TEST_P(WithScratchFiles, EndsWithItsCodeAndOneLine) {
    const LineCase& row = GetParam();
    const Result r = runProgram(at(row.args), kHangSeconds, kNoDisplay + " " + at(row.env));
    EXPECT_FALSE(r.hung);
    EXPECT_EQ(r.exitCode, row.exitCode) << r.err;
    EXPECT_EQ(r.err, at(row.err));
    if (row.out.empty())
        EXPECT_THAT(r.out, ::testing::IsEmpty());
    else
        EXPECT_THAT(r.out, Contains(at(row.out)));
    EXPECT_FALSE(std::filesystem::exists(at("@/saida")));
}

// A value the file gives is checked where it is, whatever checks it, and named by its line.
INSTANTIATE_TEST_SUITE_P(
    SettingsValues, WithScratchFiles,
    ::testing::Values(
        LineCase{"BadMetricsInTheFile", "--config @/metrics.conf --component null --headless", 2,
                 "kelthar: @/metrics.conf:2: metricas abc: porta inválida (de 0 a 65535)\n", ""},
        LineCase{"BadMetricsOnTheCommandLine", "--config /dev/null --metrics abc --check-config", 2,
                 "kelthar: --metrics abc: porta inválida (de 0 a 65535)\n", ""},
        LineCase{"FilesMistakeUnderTheCommandLine", "--config @/metrics.conf --metrics 9464 --check-config", 2,
                 "kelthar: @/metrics.conf:2: metricas abc: porta inválida (de 0 a 65535)\n", ""},
        LineCase{"EmptyValueInTheFile", "--config @/empty.conf --component null --headless", 2,
                 "kelthar: @/empty.conf:2: cdr está vazio: dê um valor ou tire a chave, que fica com o padrão\n",
                 ""},
        // What the file holds reaches the terminal escaped, in a mistake and in --check-config alike.
        LineCase{"ControlCharactersInAMistake", "--config @/control-bad.conf --component null", 2,
                 "kelthar: @/control-bad.conf:2: numero-a precisa de exatamente dez dígitos: 1\\x1B[2J\\x07\n",
                 ""},
        LineCase{"ControlCharactersInCheckConfig", "--config @/control.conf --check-config", 0, "",
                 "[programa] log = /tmp/a\\x1B]0;b\\x07  (@/control.conf:2)"}),
    [](const auto& info) { return std::string(info.param.name); });

const std::string kNotRegular = ": o arquivo de configuração precisa ser um arquivo comum, e este é ";

// A settings file that is not a regular file is refused at once: never waited on (a FIFO), never read on
// without end (a device), never taken for a file that sets nothing (a folder).
INSTANTIATE_TEST_SUITE_P(
    SettingsFileKinds, WithScratchFiles,
    ::testing::Values(
        LineCase{"Fifo", "--config @/fifo --headless --component null", 2,
                 "kelthar: @/fifo" + kNotRegular + "um FIFO (pipe)\n", ""},
        LineCase{"FifoAtTheDefaultPlace", "--headless --component null", 2,
                 "kelthar: @/fifo" + kNotRegular + "um FIFO (pipe)\n", "", "KELTHAR_CONFIG=@/fifo"},
        LineCase{"EndlessZeros", "--config /dev/zero --headless --component null", 2,
                 "kelthar: /dev/zero" + kNotRegular + "um dispositivo\n", ""},
        LineCase{"EndlessRandom", "--config /dev/urandom --check-config", 2,
                 "kelthar: /dev/urandom" + kNotRegular + "um dispositivo\n", ""},
        LineCase{"Folder", "--config @/sub/ --headless --component null", 2,
                 "kelthar: @/sub/" + kNotRegular + "uma pasta\n", ""},
        LineCase{"FolderAtTheDefaultPlace", "--check-config", 2, "kelthar: @/sub" + kNotRegular + "uma pasta\n",
                 "", "KELTHAR_CONFIG=@/sub"},
        LineCase{"PastTheLimit", "--config @/big --check-config", 2,
                 "kelthar: @/big: o arquivo de configuração passa do limite de 1 MiB\n", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Two outputs that lead to one file, however spelled, would mix their lines: refused before either is opened.
INSTANTIATE_TEST_SUITE_P(
    OutputsApart, WithScratchFiles,
    ::testing::Values(
        LineCase{"SamePath", "--headless --component null --cdr @/saida --log-file @/saida", 2,
                 "kelthar: --cdr @/saida leva ao mesmo arquivo que --log-file @/saida; cada saída precisa de um "
                 "arquivo seu\n",
                 ""},
        LineCase{"DotDot", "--headless --component null --log-file @/saida --cdr @/sub/../saida", 2,
                 "kelthar: --cdr @/sub/../saida leva ao mesmo arquivo que --log-file @/saida; cada saída precisa "
                 "de um arquivo seu\n",
                 ""},
        LineCase{"LinkedFolder", "--headless --component null --cdr @/link/saida --log-file @/sub/saida", 2,
                 "kelthar: --cdr @/link/saida leva ao mesmo arquivo que --log-file @/sub/saida; cada saída "
                 "precisa de um arquivo seu\n",
                 ""},
        LineCase{"TraceFolder", "--headless --component null --cdr @/saida --r2-trace @/saida/", 2,
                 "kelthar: --r2-trace @/saida/ leva ao mesmo arquivo que --cdr @/saida; cada saída precisa de um "
                 "arquivo seu\n",
                 ""},
        LineCase{"HardLink", "--headless --component null --cdr @/x.csv --log-file @/y.csv", 2,
                 "kelthar: --cdr @/x.csv leva ao mesmo arquivo que --log-file @/y.csv; cada saída precisa de um "
                 "arquivo seu\n",
                 ""},
        LineCase{"OneFromTheSettingsFile", "--config @/outputs.conf --headless --component null --cdr @/saida", 2,
                 "kelthar: @/outputs.conf:2: log @/saida leva ao mesmo arquivo que --cdr @/saida; cada saída "
                 "precisa de um arquivo seu\n",
                 ""},
        // Discarding both is not mixing them.
        LineCase{"NullDeviceTakesBoth",
                 "--headless --component script:" + closeScript() + " --cdr /dev/null --log-file /dev/null", 0, "",
                 kShutDown}),
    [](const auto& info) { return std::string(info.param.name); });

// The help is the program's own, in one language: none of Qt's English headings.
TEST(CommandLine, HelpIsPortugueseAndListsEveryOption) {
    const Result r = runProgram("--help", kHangSeconds, kNoDisplay);
    ASSERT_EQ(r.exitCode, 0);
    for (const char* option :
         {"--component", "--log-stdout", "--log-file", "--cdr", "--a-number", "--headless", "--demo",
          "--sim-report", "--virtual-time", "--status", "--help", "--version"})
        EXPECT_THAT(r.out, Contains(HasSubstr(option))) << option;
    for (const char* english : {"Usage:", "Options:", "Displays", "help"})
        EXPECT_THAT(r.out, Not(Contains(HasSubstr(std::string(" ") + english + " ")))) << english;
}

// Headless and windowed runs of one script write the same trace and log lines, byte for byte once the time
// stamps are replaced, `dump` included; the headless run logs on standard output without being asked.
TEST(Headless, WritesTheSameTraceAsTheWindow) {
    const std::string script = writeScript("readme", kReadmeScript);
    const Result window = runProgram("--log-stdout --component script:" + script, kHangSeconds);
    const Result headless = runProgram("--headless --component script:" + script, kHangSeconds, kNoDisplay);
    ASSERT_EQ(window.exitCode, 0) << window.err;
    ASSERT_EQ(headless.exitCode, 0) << headless.err;
    EXPECT_THAT(window.out, Contains("view end"));
    EXPECT_THAT(window.out, Contains(kShutDown));
    EXPECT_EQ(headless.out, window.out);
    EXPECT_EQ(headless.err, window.err);
}

// A request to end runs the close steps, as closing the window does.
TEST(Headless, SigtermRunsTheCloseSteps) {
    ProgramRun run({"--headless --component null", {}, ""});
    ASSERT_TRUE(run.waitFor("Número Total de Portas: 60", 60s));
    run.signal(SIGTERM);
    const Result r = run.finish(60s);
    EXPECT_FALSE(r.hung);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(r.out.back(), kShutDown);
    EXPECT_EQ(r.err, "");
}

// A normal run with the window says nothing on standard error: Qt's harmless warnings are filtered. With no
// XDG_RUNTIME_DIR, Qt makes its runtime folder in TMPDIR, and the program its own where the service manager's
// variable says: both in the test's scratch folder.
TEST(Quiet, NormalOffscreenRunWritesNothingOnStandardError) {
    const ScratchFolder scratch("quiet");
    const Result r = runProgram("--component script:" + writeScript("readme", kReadmeScript), kHangSeconds,
                                "env -u XDG_RUNTIME_DIR TMPDIR=" + scratch.string() +
                                    " RUNTIME_DIRECTORY=" + (scratch / "kelthar").string());
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace kelthar::testing
