#pragma once
// The card's time: microseconds that never go back. OpenR2's timers read it through the channel device, the
// card's rings and give-ups through its host. The simulated world's clock today, a steady clock on
// hardware. Read on the thread that drives the card.
#include <cstdint>

namespace kelthar::card {

class Clock {
public:
    virtual ~Clock() = default;
    virtual std::int64_t nowUs() const = 0;
};

}  // namespace kelthar::card
