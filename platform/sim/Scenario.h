#pragma once
// Scenario files for `--component sim:FILE`: how the far ends behave and what they do when (see
// Scenarios.md). Parsed whole before the program starts; applied to the world when the library starts.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <istream>
#include <string>
#include <vector>

namespace kelthar::sim {

class World;

struct Scenario {
    struct Step {
        std::int64_t atMs;
        int line;
        std::function<void(World&)> action;
    };
    std::vector<std::function<void(World&)>> settings;  // plans, number lengths: applied first
    std::vector<Step> steps;                            // timed far-end actions and alarms

    // Applies the settings and schedules the steps, times counted from now.
    void apply(World& world) const;
};

// Throws std::runtime_error("NAME:LINE: what is wrong"). Relative file names in the scenario are taken
// from `folder`.
Scenario parseScenario(std::istream& in, const std::string& name, const std::filesystem::path& folder);
Scenario loadScenario(const std::filesystem::path& path);

}  // namespace kelthar::sim
