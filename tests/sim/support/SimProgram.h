#pragma once
// The real program on the simulated card: every event the harness delivers goes through the program's router
// to its handlers, which call the card back through the same component. The announcement is copied as
// Mensagem.wav into a folder of this run's own, which the program takes as its folder.
#include <filesystem>
#include <string>
#include <vector>

#include "host/Program.h"
#include "tests/sim/support/SimHarness.h"

namespace kelthar::sim::testing {

class SimProgram : private LogSink {
public:
    SimProgram(SimHarness& harness, const TempWav& announcement);
    ~SimProgram() override;

    // The program's creation handler: versions, start of the library, set-up of every card and port.
    void start();

    // No port left passing through.
    bool flagsClear() const;
    // What the program shows of each port and span ("Portas", --status).
    const PortStatus& status() const { return program_.status; }
    // The handlers' context, for the settings a test gives before start().
    passthrough::Context& context() { return program_.ctx; }

    passthrough::PortTables ports;
    std::vector<std::string> log;       // the program's log lines, as the window shows them
    std::vector<std::string> failures;  // what the standard error report would show

private:
    void appendLine(std::string_view line) override { log.emplace_back(line); }
    void clearLines() override { log.clear(); }

    std::filesystem::path folder_;
    telephony::TextBuffer szRetorno_;
    Program program_;
};

}  // namespace kelthar::sim::testing
