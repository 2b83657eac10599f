#pragma once
// The components the program can run on, one row each: `dahdi[:S1,S2]`, `sim[:FILE]`, `script:FILE` and
// `null`.
// Each row says whether it takes a file after the colon and which of the command line's options belong to it,
// and makes its component. Qt-free; used once, by the program entry, on the main thread.
#include <array>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "telephony/Component.h"
#include "telephony/R2Settings.h"

namespace kelthar {

// Whether an option (its long name, without dashes) was given on the command line.
using OptionSet = std::function<bool(std::string_view option)>;

// The component when the command line names none: the real card when DAHDI's control device is there (the
// driver is loaded), the simulated card otherwise.
inline constexpr const char* kDahdiControlDevice = "/dev/dahdi/ctl";
std::string defaultComponent(const char* controlDevice = kDahdiControlDevice);

// Checks `spec` (NAME or NAME:ARG) and the options given against the component table without making
// anything. Throws UsageError (app/CommandLine.h) for an unknown component, an argument it does not take or
// lacks, an empty file name, or an option that belongs to another component.
void checkComponent(std::string_view spec, const OptionSet& isSet);

// Where a component's own threads say what only an operator can act on (the DAHDI line's channels lost,
// buffer overruns): called on any of them, the DAHDI line's real-time I/O thread included, so it must never
// wait (see OperatorLines).
using OperatorLog = std::function<void(const std::string& line)>;

// Makes the component `spec` names, after checkComponent; `out` is the program's standard output (the
// scripted component writes its trace there); `log`, where the DAHDI line's operator lines go; `r2`, the
// spans' R2 settings for a component with a card. Throws std::runtime_error with a message for the user when
// the component cannot be made from its file.
std::unique_ptr<telephony::Component> makeComponent(std::string_view spec, const OptionSet& isSet,
                                                    std::FILE* out, const OperatorLog& log,
                                                    const telephony::R2Settings& r2 = {});

// The DAHDI spans a checked `spec` drives (`dahdi:3,4`: 3 and 4; `dahdi` and the simulated kernel's
// `dahdi-sim`: 1 and 2), or nothing for a component with no DAHDI span; for --status, which tells apart the
// programs of a machine with several pairs.
std::optional<std::array<int, 2>> componentSpans(std::string_view spec);

}  // namespace kelthar
