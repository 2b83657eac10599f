#pragma once
// What sits across the simulated spans from the far ends: the card. Either the world runs it itself, tick by
// tick on the same thread (the `sim` component), or the card runs on its own I/O thread behind a fake DAHDI
// kernel and the world only reaches the kernel's line side (the `dahdi-sim` component). Called on the thread
// that ticks the world.
#include <optional>

#include "platform/sim/CardNames.h"

namespace kelthar::sim {

class NearEnd {
public:
    virtual ~NearEnd() = default;

    // At the start of each tick: the card's own turn, when the world runs it.
    virtual void process() = 0;
    // The block the port puts on its timeslot this tick.
    virtual Block sent(int port) = 0;
    // The line signal the port sends now.
    virtual int txBits(int port) = 0;
    // What the far end sent reaches the port: its line signal and a block; while the span's frames are down,
    // silence and no line signal (the port keeps the one it last recognised).
    virtual void receive(int port, std::optional<int> bits, const Block& block) = 0;
    // One of the card's alarm codes went on or off on the span's wire.
    virtual void spanAlarm(int span, int code, bool on) = 0;
    // The port has taken in every line signal it was given and is idle with nothing left to do; whether it
    // will change nothing by itself (a call may be up).
    virtual bool quiet(int port) = 0;
    virtual bool settled(int port) = 0;
    // Timers of the card that are not the world's own are still to run.
    virtual bool timersPending() = 0;
    // What the card's port is doing, as a copy: the world never reaches into a card another thread drives.
    virtual PortView view(int port) = 0;
};

}  // namespace kelthar::sim
