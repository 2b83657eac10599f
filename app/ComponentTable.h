#pragma once
// The components the program can run on, one row each: `sim[:FILE]` (the default), `script:FILE` and `null`.
// Each row makes its component from the text after the colon and picks its own options from the command
// line. Qt-free; used once, by the program entry, on the user-interface thread.
#include <cstdio>
#include <functional>
#include <memory>
#include <string_view>

#include "telephony/Component.h"

namespace kelthar {

// Whether an option (its long name, without dashes) was given on the command line.
using OptionSet = std::function<bool(std::string_view option)>;

// `spec` is NAME or NAME:ARG; `out` is the program's standard output (the scripted component writes its trace
// there). Throws std::runtime_error with a message for the user when the component cannot be made.
std::unique_ptr<telephony::Component> makeComponent(std::string_view spec, const OptionSet& isSet,
                                                    std::FILE* out);

}  // namespace kelthar
