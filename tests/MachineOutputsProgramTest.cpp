// What machines read from the real program is the same under any locale: the metrics (both formats, as a
// scraper's own checker reads them), --status --json, the call records and the R2 traces. The program runs
// under C and under the operators' pt_BR.UTF-8, whose decimal comma Qt would otherwise lend to every number,
// on the simulated card in virtual time with a relayed call and an alarm, from a scenario whose file name is
// not UTF-8 (it reaches the metrics' and the JSON's component).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <locale.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <thread>

#include "tests/support/HttpGet.h"
#include "tests/support/RunProgram.h"
#include "tests/support/ScratchFolder.h"

namespace kelthar::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

// A folder of the test's own, removed with it, whatever happens: the scenario, the records, the traces and
// the runtime folder --status looks in.
class Scratch : public ScratchFolder {
public:
    Scratch() : ScratchFolder("machine") {}
};

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Each sample's value, for every line of an exposition that is not a comment.
std::vector<std::string> sampleValues(const std::string& exposition) {
    std::vector<std::string> values;
    std::istringstream in(exposition);
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#') values.push_back(line.substr(line.rfind(' ') + 1));
    return values;
}

// What the scraper's own checker says of an exposition in the text format (it reads no other), and its exit
// code; none without the checker.
std::optional<std::pair<int, std::string>> promtoolCheck(const fs::path& file) {
    if (!fs::exists(PROMTOOL_EXE)) return std::nullopt;
    const std::string command = std::string(PROMTOOL_EXE) + " check metrics < '" + file.string() + "' 2>&1";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    std::string said;
    char buffer[512];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) said.append(buffer, n);
    const int status = ::pclose(pipe);
    return std::make_pair(WIFEXITED(status) ? WEXITSTATUS(status) : -1, said);
}

class MachineOutputs : public ::testing::TestWithParam<const char*> {};

TEST_P(MachineOutputs, HaveDecimalPointsAndUTF8UnderTheLocale) {
    const std::string locale = GetParam();
    if (locale_t wanted = ::newlocale(LC_ALL_MASK, locale.c_str(), nullptr))
        ::freelocale(wanted);
    else
        GTEST_SKIP() << "the locale " << locale << " is not installed here (tools/install-deps.sh installs it)";
    Scratch scratch;
    ASSERT_FALSE(scratch.path().empty());
    // A relayed call the PABX answers, over at once in virtual time; then a loss of signal that stays on.
    const fs::path scenario = scratch.path() / "cenário-\xff.txt";
    std::ofstream(scenario) << "pabx 2000 atende toques 2 fala tom 1400\n"
                               "em 1s rede 5 chama 2000 de 1133334444 fala tom 1000 desliga 20s\n"
                               "em 30s alarme 1 los ativa\n";
    const fs::path cdr = scratch.path() / "chamadas.csv";
    const fs::path traces = scratch.path() / "rastros";
    const std::uint16_t port = freeLoopbackPort();
    const std::vector<std::string> env{"LC_ALL=" + locale, "XDG_RUNTIME_DIR=" + scratch.path().string()};
    ProgramRun::Launch launch;
    launch.args = "--headless --virtual-time --component 'sim:" + scenario.string() + "' --metrics " +
                  std::to_string(port) + " --cdr " + cdr.string() + " --r2-trace " + traces.string();
    ProgramRun program(launch, env);

    // Once the call is counted and the alarm is on, the figures are read in both formats.
    const std::string answered = "kelthar_calls_total{direction=\"relayed\",outcome=\"answered\"} 1\n";
    const std::string alarm = "kelthar_span_alarm{span=\"1\",alarm=\"los\",code=\"16\"} 1\n";
    HttpAnswer scrape;
    for (int i = 0; i < 240; ++i) {
        scrape = httpGet(port, "/metrics");
        if (scrape.body.find(answered) != std::string::npos && scrape.body.find(alarm) != std::string::npos) break;
        std::this_thread::sleep_for(250ms);
    }
    ASSERT_THAT(scrape.body, HasSubstr(alarm)) << program.finish(1s).err;
    std::this_thread::sleep_for(100ms);  // the alarm's age has a fraction of a second
    for (const std::string accept : {"", "application/openmetrics-text;version=1.0.0"}) {
        const HttpAnswer metrics = httpGet(port, "/metrics", accept);
        ASSERT_EQ(metrics.status, 200) << accept;
        for (const std::string& value : sampleValues(metrics.body))
            EXPECT_TRUE(std::regex_match(value, std::regex(R"([0-9]+(\.[0-9]+)?)"))) << value << " (" << accept << ")";
        EXPECT_TRUE(std::regex_search(metrics.body, std::regex(R"(\nkelthar_uptime_seconds [0-9]+\.[0-9]{3}\n)")));
        EXPECT_TRUE(std::regex_search(metrics.body, std::regex(
            R"(\nkelthar_span_alarm_seconds\{span="1",alarm="los",code="16"\} [0-9]+\.[0-9]{3}\n)")));
        EXPECT_THAT(metrics.body, HasSubstr(",component=\"sim:" + scratch.path().string() + "/cenário-\\\\xFF.txt\"}"));
        const fs::path file = scratch.path() / "metrics.txt";
        std::ofstream(file, std::ios::binary) << metrics.body;
        if (const auto checked = accept.empty() ? promtoolCheck(file) : std::nullopt) {
            EXPECT_EQ(checked->first, 0) << accept << ": " << checked->second;
        }
    }

    const Result status = runProgram("--status --json", 60, kNoDisplay + " " + env[0] + " " + env[1]);
    ASSERT_EQ(status.out.size(), 1U) << status.err;
    QJsonParseError error{};
    const QJsonObject doc = QJsonDocument::fromJson(QByteArray::fromStdString(status.out[0]), &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << status.out[0];
    EXPECT_TRUE(std::regex_search(status.out[0], std::regex(R"("uptime_seconds":[0-9]+\.[0-9]{3},)"))) << status.out[0];
    EXPECT_TRUE(std::regex_search(status.out[0], std::regex(R"("on_seconds":[0-9]+\.[0-9]{3}\})"))) << status.out[0];
    EXPECT_EQ(doc["component"].toString().toStdString(), "sim:" + scratch.path().string() + "/cenário-\\xFF.txt");

    program.signal(SIGTERM);
    const Result end = program.finish(60s);
    EXPECT_EQ(end.exitCode, 0) << end.err;

    // The call's record: its times ISO 8601, its durations whole seconds.
    std::istringstream records(readFile(cdr));
    std::string header, record;
    std::getline(records, header);
    std::getline(records, record);
    const std::string time = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)";
    EXPECT_TRUE(std::regex_search(record, std::regex("^" + time + "," + time + "," + time +
                                                     R"(,5,35,relayed,1133334444,2000,answered,\d+,\d+,)")))
        << record;
    // The traces: named with the call's start to the millisecond, each line with its time.
    int files = 0;
    for (const auto& entry : fs::directory_iterator(traces)) {
        ++files;
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(std::regex_match(name, std::regex(R"(\d{8}-\d{6}\.\d{3}-porta\d\d-.*\.txt)"))) << name;
        std::istringstream lines(readFile(entry.path()));
        for (std::string line; std::getline(lines, line);) {
            if (line.starts_with("#")) continue;
            EXPECT_TRUE(std::regex_search(line, std::regex(R"(^\d\d:\d\d:\d\d\.\d{3} )"))) << line;
        }
    }
    EXPECT_EQ(files, 2);
}

INSTANTIATE_TEST_SUITE_P(Locales, MachineOutputs, ::testing::Values("C", "pt_BR.UTF-8"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param) == "C" ? std::string("C") : std::string("Portuguese");
                         });

}  // namespace
}  // namespace kelthar::testing
