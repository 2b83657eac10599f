#pragma once
// The simulated E1 card as a telephony component: `--component sim[:FILE]`, and what the simulated world
// sets up when a run starts, which `dahdi-sim` shares.
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string_view>
#include <vector>

#include "telephony/Component.h"
#include "telephony/R2Settings.h"

namespace kelthar::sim {

struct SimOptions {
    // Real time paces the simulation by the wall clock, for a person watching the window. Virtual time
    // advances only once the program has handled every event raised so far: fast and repeatable.
    bool realTime = false;
    // Endless mixed traffic on both spans.
    bool demo = false;
    // Where every finished far-end action is reported, one line each (--sim-report); nullptr for none.
    std::ostream* report = nullptr;
    // The card's R2 settings per span, and the far ends' per side (the card's own when not given, so that a
    // run with any settings file still talks to its far ends).
    telephony::R2Settings r2{};
    std::optional<telephony::R2Settings> farR2{};
};

class World;
// What a run sets up in the world once the card's library first starts: the scenario's settings and timed
// steps, the demo's traffic.
using StartHook = std::function<void(World&)>;

// The start-up of a scenario (`arg`, the path of its file, or empty) and of the demo traffic. Throws
// std::runtime_error ("FILE:LINE: what is wrong") when the scenario cannot be used.
std::vector<StartHook> startHooks(std::string_view arg, const SimOptions& options);

// `arg` is empty or the path of a scenario file. Throws std::runtime_error ("FILE:LINE: what is wrong")
// when the scenario cannot be used.
std::unique_ptr<telephony::Component> makeSimComponent(std::string_view arg, const SimOptions& options);

}  // namespace kelthar::sim
