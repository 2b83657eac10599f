#pragma once
// Local date and time as the program writes them in its files (the log file, the call records): ISO 8601 to
// the second, with the UTC offset in its extended form, "2026-12-15T14:25:53-03:00". Pure functions; any
// thread.
#include <chrono>
#include <ctime>
#include <string>

namespace kelthar {

// A moment, with the UTC offset of local time then.
struct Instant {
    std::chrono::system_clock::time_point at;
    std::chrono::seconds utcOffset{0};
};

// The system clock now, and the local time zone's offset.
Instant localNow();
// The second `t`, with the local time zone's offset then.
Instant localInstant(std::time_t t);

// "2026-12-15T14:25:53-03:00": to the second (any fraction dropped), with the offset.
std::string isoTime(const Instant& t);

}  // namespace kelthar
