#pragma once
// What the card needs from the program around it: where its events go, its timers, its clock (the Clock it
// derives from) and a nudge when an operation has given it work. Implemented by whatever drives the card:
// the simulated world (platform/sim/World) and the DAHDI line's I/O loop (platform/dahdi/IoLoop). Called on
// the thread that drives the card: the world's in the simulator, the I/O thread on DAHDI; post() never waits
// for the handlers.
#include <cstdint>
#include <functional>

#include "platform/card/Clock.h"
#include "telephony/Component.h"

namespace kelthar::card {

class CardHost : public Clock {
public:
    using Action = std::function<void()>;

    // An event for the program's handlers (only while the library is started: the card checks).
    virtual void post(telephony::Event event) = 0;
    // Runs `action` on the card's thread `ms` milliseconds from now, after actions due earlier.
    virtual void after(std::int64_t ms, Action action) = 0;
    // An operation may have given the card work while its driver was waiting for nothing.
    virtual void wake() = 0;
};

}  // namespace kelthar::card
