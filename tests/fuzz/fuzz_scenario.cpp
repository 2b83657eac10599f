// Fuzz target: scenario files of the simulated card. Any text either reads, or is refused with
// "NAME:LINE: what is wrong" on one line. A scenario that reads is applied to a fresh world, its timed steps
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
    DroppedEvents events;
    std::ostringstream report;
    sim::World world(events, &report);
    world.setStarted(true);
    for (const auto& setting : scenario.settings) setting(world);
    for (const auto& step : scenario.steps) {
        step.action(world);
        world.tick();
    }
    for (int i = 0; i < kTicks; ++i) world.tick();
    fuzz::eventCount().add(scenario.steps.size() + scenario.settings.size());
    return 0;
}
