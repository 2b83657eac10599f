// The program's real handlers (host/Program, no window) on the dahdi-sim component: the DAHDI line's I/O
// thread, the simulated kernel, and the simulated world's hardware thread, all in one process and in real
// time, so that ThreadSanitizer sees every thread the hardware path runs. The test's thread runs the
// handlers, as the relay's thread does in the program.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "host/Program.h"
#include "host/Settings.h"
#include "passthrough/InboundRelay.h"
#include "platform/dahdisim/DahdiSimComponent.h"
#include "tests/sim/support/SimHarness.h"

namespace kelthar::dahdisim {
namespace {

using sim::testing::tempPath;
using sim::testing::TempWav;
using ::testing::HasSubstr;

// Wakes the test's thread whenever the program's queue has something (any thread may post).
struct Doorbell {
    std::mutex mutex;
    std::condition_variable rung;
    bool pending = false;

    void ring() {
        {
            std::lock_guard lock(mutex);
            pending = true;
        }
        rung.notify_one();
    }
    void wait(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex);
        rung.wait_for(lock, limit, [this] { return pending; });
        pending = false;
    }
};

// A run's files: the scenario, and the folder with the announcement the program plays.
struct RunFiles {
    explicit RunFiles(const std::string& scenarioText)
        : folder(tempPath("dahdi-sim")), scenario(folder / "cenario.txt") {
        std::filesystem::create_directories(folder);
        std::filesystem::copy_file(announcement.path(), folder / passthrough::kAnnouncementFile);
        std::ofstream(scenario) << scenarioText;
    }
    ~RunFiles() {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    TempWav announcement{440, 500};
    std::filesystem::path folder;
    std::filesystem::path scenario;
};

struct LogLines : LogSink {
    std::vector<std::string> lines;
    void appendLine(std::string_view line) override { lines.emplace_back(line); }
    void clearLines() override { lines.clear(); }
};

TEST(DahdiSimComponent, CallsInBothDirectionsRunThroughTheProgramAndEveryPortComesToRest) {
    const RunFiles files(
        "rede 1133334444 atende toques 1 fala tom 1000\n"
        "pabx 2000 atende toques 1 fala tom 1400\n"
        "em 1s pabx 31 chama 1133334444 de 2001 fala tom 1400 desliga 3s desiste 12s\n"
        "em 1s rede 2 chama 2000 de 1133330002 fala tom 1000 desliga 4s desiste 12s\n"
        "fecha-no-fim\n");
    std::ostringstream report;  // written on the hardware thread, read once it has stopped
    LogLines log;
    bool closed = false;
    {
        Doorbell doorbell;  // outlives the component, whose threads ring it
        auto component =
            makeDahdiSimComponent(files.scenario.string(), sim::SimOptions{true, false, &report}, {});
        passthrough::PortTables ports;
        telephony::TextBuffer szRetorno;
        std::vector<std::string> failures;
        Program program(
            *component, ports, szRetorno, files.folder.string() + "/",
            [&](std::string_view failure) { failures.emplace_back(failure); }, [&] { doorbell.ring(); });
        program.log.setSink(&log);
        program.hostComponent();
        program.FormCreate(kDefaultANumber);

        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!closed && std::chrono::steady_clock::now() < deadline) {
            doorbell.wait(std::chrono::milliseconds(100));
            while (auto item = program.queue.take()) {
                if (const auto* event = std::get_if<telephony::Event>(&*item))
                    program.deliver(*event);
                else if (std::get<telephony::UserAction>(*item) == telephony::UserAction::CloseWindow)
                    closed = true;
            }
        }
        program.FormClose();
        EXPECT_EQ(failures, std::vector<std::string>{});
    }
    ASSERT_TRUE(closed) << report.str();
    const std::string far = report.str();
    // Passed through: the network's OpenR2 decoded the exchange's numbers from tones that crossed the bridge.
    EXPECT_THAT(far, HasSubstr("rede 1: chamada recebida de 2001 para 1133334444"));
    EXPECT_THAT(far, HasSubstr("pabx 31: chamada atendida"));
    // Relayed: the exchange got the caller's numbers after the announcement, and answered.
    EXPECT_THAT(far, HasSubstr("pabx 32: chamada recebida de 1133330002 para 2000"));
    EXPECT_THAT(far, HasSubstr("rede 2: chamada atendida"));
    EXPECT_THAT(far, HasSubstr("fim: todas as portas livres, com o E1 ativo"));
}

}  // namespace
}  // namespace kelthar::dahdisim
