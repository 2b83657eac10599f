#pragma once
// `kelthar --status --json`: the port status, the spans' alarms and the health as one JSON object, for
// monitoring tools. The schema is documented in the README ("Estado em JSON"); `schema` goes up when a field
// changes meaning or goes away, never when one is added.
//
// Pure functions of a PortStatus; they run on the thread that owns it.
#include <chrono>
#include <string>
#include <string_view>

#include "host/PortStatus.h"

namespace kelthar {

inline constexpr int kStatusJsonSchema = 1;

// Who answers: the process, its component, its version and when it started (for its uptime).
struct ProgramIdentity {
    long pid = 0;
    std::string component;
    std::string version;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
};

// One object, on one line, ending in '\n'.
std::string statusJson(const PortStatus& status, const ProgramIdentity& who,
                       std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now(),
                       std::chrono::system_clock::time_point wallNow = std::chrono::system_clock::now());

// A text as a JSON string, quotes included.
std::string jsonString(std::string_view utf8);

}  // namespace kelthar
