/*
 * Connects the program to the harness: events go in through deliver(), log lines come back through
 * the sink, and error messages are collected in `failures`. Construction only wires things up;
 * start() must follow before the card is set up. The harness keeps a handler that points at this
 * object, so no events may be delivered after it is gone.
 */
#include "tests/sim/support/SimProgram.h"

#include <algorithm>

#include "host/Settings.h"
#include "passthrough/InboundRelay.h"

namespace kelthar::sim::testing {

namespace {

// Runs while `folder_` is initialised, so the announcement is in place before the program is given
// the path. copy_file throws if the target exists, which tempPath's new name per call avoids.
std::filesystem::path folderWith(const TempWav& announcement) {
    const std::filesystem::path folder = tempPath("programa");
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(announcement.path(), folder / passthrough::kAnnouncementFile);
    return folder;
}

}  // namespace

SimProgram::SimProgram(SimHarness& harness, const TempWav& announcement)
    : folder_(folderWith(announcement)),
      program_(*harness.component, ports, szRetorno_, folder_.string() + "/",
               [this](std::string_view message) { failures.emplace_back(message); }) {
    program_.log.setSink(this);
    harness.onEvent = [this](const telephony::Event& event) { program_.deliver(event); };
}

// The error_code overload keeps a failed removal from throwing out of the destructor.
SimProgram::~SimProgram() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

void SimProgram::start() {
    program_.FormCreate(kDefaultANumber);
}

bool SimProgram::flagsClear() const {
    return std::all_of(ports.nFlagSaida.begin(), ports.nFlagSaida.end(),
                       [](std::int32_t f) { return f == 0; });
}

}  // namespace kelthar::sim::testing
