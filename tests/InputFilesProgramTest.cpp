// The program's input files, as operators hand them over: component scripts and scenarios that are not
// regular files or are too large are refused before start-up, and a scenario reads and reports the same
// under the operators' own locale as under C.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <vector>

#include "platform/ScriptParser.h"
#include "platform/sim/Scenario.h"
#include "tests/support/RunProgram.h"
#include "tests/support/ScratchFolder.h"

namespace kelthar::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

// A refused file is refused at once. A reader that waits on a FIFO or reads /dev/zero for ever is stopped
// after this long (its row then fails with the timeout's exit code, not with a hung suite).
constexpr int kHangSeconds = 60;

// One folder for the suite, holding a file of each kind that cannot be read whole.
class InputFiles {
public:
    InputFiles() {
        std::filesystem::create_directory(folder_ / "pasta");
        mkfifo((folder_ / "fifo").c_str(), 0600);
        // Sparse: one byte past the limit costs no disk.
        std::ofstream(folder_ / "script-grande.txt").close();
        std::filesystem::resize_file(folder_ / "script-grande.txt", platform::kMaxScriptBytes + 1);
        std::ofstream(folder_ / "cenario-grande.txt").close();
        std::filesystem::resize_file(folder_ / "cenario-grande.txt", sim::kMaxScenarioBytes + 1);
    }
    std::string path(const std::string& name) const { return (folder_ / name).string(); }

private:
    ScratchFolder folder_{"inputs"};
};

struct Refusal {
    const char* component;  // script or sim
    const char* file;       // a name in InputFiles, or an absolute path
    const char* says;       // after "PATH: "
};

class RefusedInputFile : public ::testing::TestWithParam<Refusal> {
protected:
    static void SetUpTestSuite() { files_ = new InputFiles; }
    static void TearDownTestSuite() {
        delete files_;
        files_ = nullptr;
    }
    static InputFiles* files_;
};
InputFiles* RefusedInputFile::files_ = nullptr;

TEST_P(RefusedInputFile, EndsWithCodeOneAndSaysWhyBeforeAnyLogLine) {
    const Refusal& row = GetParam();
    const std::string path = row.file[0] == '/' ? row.file : files_->path(row.file);
    // --virtual-time belongs to the simulated card; the scripted component refuses it.
    const std::string component = row.component;
    const Result r = runProgram(std::string(component == "sim" ? "--virtual-time " : "") +
                                    "--log-stdout --component " + component + ":" + path,
                                kHangSeconds);
    EXPECT_NE(r.exitCode, kTimedOut) << "still running after " << kHangSeconds << " s";
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_THAT(r.out, IsEmpty());
    EXPECT_THAT(r.err, HasSubstr("kelthar: " + path + ": " + row.says));
}

INSTANTIATE_TEST_SUITE_P(
    NotRegularOrTooLarge, RefusedInputFile,
    ::testing::Values(
        Refusal{"script", "/dev/zero", "o roteiro precisa ser um arquivo comum, e este é um dispositivo"},
        Refusal{"script", "pasta", "o roteiro precisa ser um arquivo comum, e este é uma pasta"},
        Refusal{"script", "fifo", "o roteiro precisa ser um arquivo comum, e este é um FIFO (pipe)"},
        Refusal{"script", "script-grande.txt", "o roteiro passa do limite de 16 MiB"},
        Refusal{"sim", "/dev/zero", "o cenário precisa ser um arquivo comum, e este é um dispositivo"},
        Refusal{"sim", "pasta", "o cenário precisa ser um arquivo comum, e este é uma pasta"},
        Refusal{"sim", "fifo", "o cenário precisa ser um arquivo comum, e este é um FIFO (pipe)"},
        Refusal{"sim", "cenario-grande.txt", "o cenário passa do limite de 4 MiB"}),
    [](const ::testing::TestParamInfo<Refusal>& info) {
        std::string name = std::string(info.param.component) + "_" + info.param.file;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

// The limit itself is allowed: a file of exactly that many bytes runs.
TEST(InputFileAtTheLimit, IsRead) {
    const std::string close = "close\n", fechaNoFim = "fecha-no-fim\n";
    const std::string script =
        writeScript("limite", std::string(platform::kMaxScriptBytes - close.size(), '\n') + close);
    EXPECT_EQ(runProgram("--component script:" + script, kHangSeconds).exitCode, 0);
    const std::string scenario =
        writeScript("limite", std::string(sim::kMaxScenarioBytes - fechaNoFim.size(), '\n') + fechaNoFim);
    EXPECT_EQ(runProgram("--virtual-time --component sim:" + scenario, kHangSeconds).exitCode, 0);
    std::filesystem::remove(script);
    std::filesystem::remove(scenario);
}

// The report's lines: what the far ends said, in order.
std::vector<std::string> reportLines(const Result& r) {
    std::vector<std::string> lines;
    std::istringstream err(r.err);
    for (std::string line; std::getline(err, line);)
        if (line.rfind("sim ", 0) == 0) lines.push_back(line);
    return lines;
}

// The people who run the program have a Portuguese locale, whose decimal separator is a comma. Scenario
// files and --sim-report are the same there as anywhere: times with a decimal point.
TEST(PortugueseLocale, ScenarioTimesAndTheReportAreAsUnderC) {
    if (locale_t portuguese = newlocale(LC_ALL_MASK, "pt_BR.UTF-8", nullptr))
        freelocale(portuguese);
    else
        GTEST_SKIP() << "the locale pt_BR.UTF-8 is not installed here (tools/install-deps.sh installs it)";

    const std::string scenario = writeScript("cenario", R"(pabx 2000 atende toques 2 fala tom 1400
em 1.5s rede 5 chama 2000 de 1133334444 fala tom 1000 desliga 20.5s
fecha-no-fim
)");
    const std::string args = "--virtual-time --log-stdout --sim-report --component sim:" + scenario;
    const Result portuguese = runProgram(args, 600, "LC_ALL=pt_BR.UTF-8");
    const Result c = runProgram(args, 600, "LC_ALL=C");
    std::filesystem::remove(scenario);
    ASSERT_EQ(portuguese.exitCode, 0) << portuguese.err;
    ASSERT_EQ(c.exitCode, 0) << c.err;

    // Every line starts "sim SECONDS " with a point and three decimals; the calls' summaries give what was
    // heard in seconds with a point and two decimals.
    const std::vector<std::string> lines = reportLines(portuguese);
    EXPECT_EQ(lines, reportLines(c));
    for (const std::string& line : lines)
        EXPECT_TRUE(std::regex_search(line, std::regex(R"(^sim \d+\.\d{3} )"))) << line;
    EXPECT_THAT(
        lines,
        ::testing::Contains(::testing::ContainsRegex(
            R"(pabx 35: fim da chamada recebida: ouviu áudio [0-9]+\.[0-9][0-9] s; .*1000 Hz [0-9]+\.[0-9][0-9] s)")));
    EXPECT_THAT(lines, ::testing::Contains(HasSubstr("pabx 35: chamada recebida de 1133334444 para 2000")));
}

}  // namespace
}  // namespace kelthar::testing
