// A machine with two pairs of spans: two instances of kelthar@.service side by side, each started with the
// template's own command line and runtime folder and with its own settings file, on dahdi-sim in real time.
// Both relay calls, each into its own log, call records, traces and metrics port, and --status lists both;
// one stopped, the other goes on relaying and is the only one listed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/HttpGet.h"
#include "tests/support/RunProgram.h"
#include "tests/support/ScratchFolder.h"

namespace kelthar::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The template's ExecStart= for `instance`, the installed program's path taken off and /etc/kelthar moved to
// `settings`: what follows the program, as shell words.
std::string instanceArguments(const std::string& instance, const fs::path& settings) {
    std::istringstream unit(readFile(KELTHAR_TEMPLATE_UNIT));
    for (std::string line; std::getline(unit, line);) {
        if (line.rfind("ExecStart=", 0) != 0) continue;
        const std::string program = "ExecStart=/usr/bin/kelthar ";
        EXPECT_EQ(line.rfind(program, 0), 0u) << line;
        return replaceAll(replaceAll(line.substr(program.size()), "/etc/kelthar/", settings.string() + "/"), "%i",
                          instance);
    }
    ADD_FAILURE() << "no ExecStart= in " << KELTHAR_TEMPLATE_UNIT;
    return {};
}

bool eventually(std::chrono::milliseconds limit, const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(200ms);
    }
    return true;
}

// Calls from the network every two seconds, round the 30 pairs, for three minutes; the PABX answers each and
// the caller clears 15 s after the answer.
std::string steadyCalls() {
    std::string text = "pabx padrao atende toques 1\n";
    for (int second = 1; second <= 180; second += 2)
        text += "em " + std::to_string(second) + "s rede " + std::to_string(second / 2 % 30 + 1) +
                " chama 2000 de 1133334444 desliga 15s\n";
    return text;
}

// The machine's folders as the units see them: /etc/kelthar, /run/kelthar and /var/log/kelthar, in a
// scratch folder removed with the test.
class Machine {
public:
    Machine() {
        for (const char* folder : {"etc", "run", "log"}) fs::create_directory(root_ / folder);
        fs::permissions(root_ / "run", fs::perms::owner_all);  // RuntimeDirectoryMode=0700
        std::ofstream(root_ / "cenario.txt") << steadyCalls();
    }
    fs::path settings() const { return root_ / "etc"; }
    fs::path runtime() const { return root_ / "run"; }
    fs::path logs(const std::string& instance) const { return root_ / "log" / instance; }
    fs::path scenario() const { return root_ / "cenario.txt"; }

private:
    const ScratchFolder scratch_{"pairs"};
    const fs::path root_ = scratch_.path();
};

// One instance: its settings file, written as the README shows one, and its program, started as the unit
// starts it (RuntimeDirectory= gives it RUNTIME_DIRECTORY, LogsDirectory= its folder of logs).
struct Instance {
    Instance(const Machine& machine, const std::string& name) : name(name), metrics(freeLoopbackPort()) {
        logs = machine.logs(name);
        fs::create_directories(logs);
        std::ofstream(machine.settings() / (name + ".conf"))
            << "[programa]\ncomponente = dahdi-sim:" << machine.scenario().string() << "\nmetricas = " << metrics
            << "\nlog = " << (logs / "kelthar.log").string() << "\ncdr = " << (logs / "chamadas.csv").string()
            << "\nrastro-r2 = " << (logs / "r2").string() << "\n";
        ProgramRun::Launch launch;
        launch.args = instanceArguments(name, machine.settings());
        program = std::make_unique<ProgramRun>(
            launch, std::vector<std::string>{"RUNTIME_DIRECTORY=" + machine.runtime().string(), "XDG_RUNTIME_DIR="});
    }
    // Call records written so far (the header aside).
    long records() const {
        const std::string text = readFile(logs / "chamadas.csv");
        const long lines = std::count(text.begin(), text.end(), '\n');
        return lines > 0 ? lines - 1 : 0;
    }
    std::string heading() const {
        return "Kelthar — processo " + std::to_string(program->pid()) + ", componente dahdi-sim:";
    }

    std::string name;
    std::uint16_t metrics;
    fs::path logs;
    std::unique_ptr<ProgramRun> program;
};

// The headings --status wrote, as a root login asks (no XDG_RUNTIME_DIR) with the units' runtime folder.
std::vector<std::string> headings(const Machine& machine) {
    const Result r = runProgram("--status", 60, kNoDisplay + " env -u XDG_RUNTIME_DIR RUNTIME_DIRECTORY=" +
                                                    machine.runtime().string());
    std::vector<std::string> found;
    for (const std::string& line : r.out)
        if (line.rfind("Kelthar — processo ", 0) == 0) found.push_back(line);
    return found;
}

TEST(PairsOfSpans, TwoInstancesRelaySideBySideAndOneStopsAlone) {
    Machine machine;
    Instance first(machine, "1-2");
    Instance second(machine, "3-4");

    // Both relay calls, each into its own files.
    for (const Instance* i : {&first, &second})
        ASSERT_TRUE(eventually(150s, [&] { return i->records() >= 2; }))
            << i->name << ": " << i->program->finish(1s).err;
    for (const Instance* i : {&first, &second}) {
        EXPECT_THAT(readFile(i->logs / "kelthar.log"), HasSubstr("Registro de chamada ")) << i->name;
        EXPECT_FALSE(fs::is_empty(i->logs / "r2")) << i->name;
        const HttpAnswer scraped = httpGet(i->metrics, "/metrics");
        EXPECT_EQ(scraped.status, 200) << i->name;
        EXPECT_THAT(scraped.body, HasSubstr("kelthar_call_seizures_total{direction=\"relayed\"}"))
            << i->name;
    }
    // --status lists both, each with its spans.
    const std::vector<std::string> both = headings(machine);
    ASSERT_EQ(both.size(), 2u) << ::testing::PrintToString(both);
    for (const Instance* i : {&first, &second})
        EXPECT_TRUE(std::any_of(both.begin(), both.end(), [&](const std::string& line) {
            return line.rfind(i->heading(), 0) == 0 && line.ends_with(", spans 1 e 2");
        })) << i->name << ": " << ::testing::PrintToString(both);

    // `systemctl stop kelthar@3-4`: SIGTERM to that instance alone.
    second.program->signal(SIGTERM);
    const Result stopped = second.program->finish(60s);
    EXPECT_EQ(stopped.exitCode, 0) << stopped.err;
    const long before = first.records();
    EXPECT_TRUE(eventually(90s, [&] { return first.records() >= before + 2; }))
        << "the first instance stopped relaying: " << first.program->finish(1s).err;
    EXPECT_EQ(httpGet(first.metrics, "/metrics").status, 200);
    const std::vector<std::string> one = headings(machine);
    ASSERT_EQ(one.size(), 1u) << ::testing::PrintToString(one);
    EXPECT_EQ(one[0].rfind(first.heading(), 0), 0u) << one[0];

    first.program->signal(SIGTERM);
    EXPECT_EQ(first.program->finish(60s).exitCode, 0);
}

// Without its own settings file an instance does not start, rather than run the default spans.
TEST(PairsOfSpans, AnInstanceWithoutItsSettingsFileDoesNotStart) {
    Machine machine;
    const Result r = runProgram(instanceArguments("5-6", machine.settings()), 60,
                                kNoDisplay + " RUNTIME_DIRECTORY=" + machine.runtime().string());
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_THAT(r.err, HasSubstr((machine.settings() / "5-6.conf").string() + ": não foi possível abrir"));
}

}  // namespace
}  // namespace kelthar::testing
