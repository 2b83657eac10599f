// Fuzz target: scenario files of the simulated card. Any text either reads, or is refused with
// "NAME:LINE: what is wrong" on one line. A scenario that reads prints back to a text that reads to the same
// statements. It is applied to a fresh world, its timed steps
// run one per tick whatever time they name, and the world runs on for half a second: plans, alarms, traffic
// and far-end actions must not break the card.
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/sim/Scenario.h"
#include "platform/sim/World.h"
#include "tests/fuzz/EventCount.h"
#include "tests/fuzz/FuzzChecks.h"

namespace {

struct DroppedEvents : kelthar::sim::EventSink {
    void post(kelthar::telephony::Event) override {}
};

constexpr int kTicks = 25;  // half a simulated second

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kelthar;
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::istringstream in(text);
    sim::Scenario scenario;
    try {
        scenario = sim::parseScenario(in, "cenario", "/nonexistent");
    } catch (const std::runtime_error& refused) {
        const std::string_view what = refused.what();
        FUZZ_REQUIRE(fuzz::startsWith(what, "cenario:"), "refusal without the file's name: %s",
                     refused.what());
        FUZZ_REQUIRE(what.find('\n') == std::string_view::npos, "refusal on more than one line: %s",
                     refused.what());
        return 0;
    }
    const std::string printed = sim::printScenario(scenario);
    std::istringstream again(printed);
    FUZZ_REQUIRE(sim::parseScenario(again, "impresso", "/nonexistent") == scenario,
                 "printed back as a different scenario:\n%s", printed.c_str());
    DroppedEvents events;
    std::ostringstream report;
    sim::World world(events, &report);
    world.setStarted(true);
    for (const auto& statement : scenario.statements)
        if (!sim::isTimed(statement)) scenario.perform(world, statement);
    for (const auto& statement : scenario.statements) {
        if (!sim::isTimed(statement)) continue;
        scenario.perform(world, statement);
        world.tick();
    }
    for (int i = 0; i < kTicks; ++i) world.tick();
    fuzz::eventCount().add(scenario.statements.size());
    return 0;
}
