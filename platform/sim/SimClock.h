#pragma once
// The simulation's clock: microseconds since the card was built. It moves only when the simulation runs a
// tick, so OpenR2's timers and the far ends' cadences follow simulated time whether the simulation is paced
// by the wall clock or runs as fast as it can. Owned by the world; read on the user-interface thread.
#include <sys/time.h>

#include <cstdint>

namespace kelthar::sim {

class SimClock {
public:
    std::int64_t nowUs() const { return nowUs_; }
    std::int64_t nowMs() const { return nowUs_ / 1000; }
    void advanceTo(std::int64_t us) {
        if (us > nowUs_) nowUs_ = us;
    }

    // What gettimeofday answers OpenR2: a fixed epoch plus simulated time, so runs repeat exactly.
    timeval timeOfDay() const {
        const std::int64_t us = kEpochUs + nowUs_;
        return timeval{static_cast<time_t>(us / 1'000'000), static_cast<suseconds_t>(us % 1'000'000)};
    }

private:
    static constexpr std::int64_t kEpochUs = 1'767'225'600'000'000;  // 2026-01-01 00:00 UTC
    std::int64_t nowUs_ = 0;
};

}  // namespace kelthar::sim
