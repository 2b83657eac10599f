/*
 * Both gettimeofday and time read through the clock_gettime defined here, so the shared offset is
 * added in one place and once per reading.
 */
#include "tests/dahdi/WallClock.h"

#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

namespace {

std::atomic<std::int64_t> offsetSeconds{0};

// The kernel's own answer: no libc entry point, so that nothing here calls itself.
int systemTime(clockid_t id, timespec* ts) {
    return static_cast<int>(::syscall(SYS_clock_gettime, id, ts));
}

}  // namespace

namespace kelthar::dahdi::testing {

void setWallClockOffset(std::chrono::seconds offset) {
    // Replaces the previous offset rather than adding to it: 60 s, then 10 s, leaves 10.
    offsetSeconds = offset.count();
}

}  // namespace kelthar::dahdi::testing

extern "C" {

int clock_gettime(clockid_t id, timespec* ts) noexcept {
    const int result = systemTime(id, ts);
    // Whole seconds only, so tv_nsec keeps its range; a failed call's ts is not touched.
    if (result == 0 && (id == CLOCK_REALTIME || id == CLOCK_REALTIME_COARSE)) ts->tv_sec += offsetSeconds;
    return result;
}

int gettimeofday(timeval* __restrict tv, void* __restrict) noexcept {
    timespec ts{};
    if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return -1;
    tv->tv_sec = ts.tv_sec;
    // Truncates: 1999 ns gives 1 µs.
    tv->tv_usec = ts.tv_nsec / 1000;
    return 0;
}

time_t time(time_t* out) noexcept {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // A null `out` is allowed: the caller then uses just the return value.
    if (out) *out = ts.tv_sec;
    return ts.tv_sec;
}

}  // extern "C"
