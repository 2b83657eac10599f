#pragma once
// The simulation's clock: microseconds since the world was built. It moves only when the simulation runs a
// tick, so OpenR2's timers (on the card's and the far ends' channel devices), the card's rings and the far
// ends' cadences follow simulated time whether the simulation is paced by the wall clock or runs as fast as
// it can. Owned by the world; moved and read on the thread that ticks the world (see World).
#include <cstdint>

#include "platform/card/Clock.h"

namespace kelthar::sim {

class SimClock final : public card::Clock {
public:
    std::int64_t nowUs() const override { return nowUs_; }
    std::int64_t nowMs() const { return nowUs_ / 1000; }
    void advanceTo(std::int64_t us) {
        if (us > nowUs_) nowUs_ = us;
    }

private:
    std::int64_t nowUs_ = 0;
};

}  // namespace kelthar::sim
