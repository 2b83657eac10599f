#pragma once
// Creates the component named on the command line: `sim[:FILE]` (the default), `script:FILE` or `null`.
#include <cstdio>
#include <memory>
#include <ostream>
#include <string_view>

#include "telephony/Component.h"

namespace kelthar::platform {

struct ComponentOptions {
    std::FILE* trace = stdout;          // where the scripted component writes its trace
    bool realTime = true;               // the simulated card follows the wall clock, or runs in virtual time
    bool demo = false;                  // the simulated card runs endless mixed traffic
    std::ostream* simReport = nullptr;  // where the simulated far ends report what they did
};

// Throws std::runtime_error with a message for the user when the component cannot be created.
std::unique_ptr<telephony::Component> makeComponent(std::string_view spec, const ComponentOptions& options);

}  // namespace kelthar::platform
