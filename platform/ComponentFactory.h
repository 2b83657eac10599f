#pragma once
// Creates the component named on the command line: `script:FILE`, or the built-in one.
#include <cstdio>
#include <memory>
#include <string_view>

#include "telephony/Component.h"

namespace kelthar::platform {

struct ComponentOptions {
    std::FILE* trace = stdout;  // where the scripted component writes its trace
};

// Throws std::runtime_error with a message for the user when the component cannot be created.
std::unique_ptr<telephony::Component> makeComponent(std::string_view spec, const ComponentOptions& options);

}  // namespace kelthar::platform
