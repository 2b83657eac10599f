#pragma once
// One E1 timeslot of the simulated card and both of its ends: the card's port on one side of the line and
// the far end (a line of the public network or of the PABX) on the other. It owns both ends, their channels
// on the simulated device and the blocks each sent this tick, and carries line signals and audio between
// them. Owned by the world; user-interface thread only.
#include "platform/sim/AudioBlock.h"
#include "platform/sim/CallPlan.h"
#include "platform/sim/CardPort.h"
#include "platform/sim/FarEnd.h"

namespace kelthar::sim {

class World;
struct DeviceChannel;

class Timeslot {
public:
    // The card's end of port p is device channel p; the far ends sit above every card port, so both ends of
    // all 60 timeslots share one device.
    static constexpr int kFarEndChannelBase = 100;
    static constexpr int farEndChannel(int port) { return kFarEndChannelBase + port; }

    // Adds both ends' channels to the world's device and opens each end in its own R2 context.
    Timeslot(World& world, int port, Side side, R2Context& cardContext, R2Context& farContext);
    Timeslot(const Timeslot&) = delete;
    Timeslot& operator=(const Timeslot&) = delete;

    int port() const { return port_; }
    CardPort& card() { return card_; }
    FarEnd& far() { return far_; }

    // Tick, after both ends' OpenR2 turns: every timeslot takes what its ends send before any timeslot
    // delivers, so a bridge carries what its partner received on the previous tick whatever the order.
    void takeSent();
    // Each end receives what the other sent. While the span's frames are down, each end keeps the line
    // signal it last recognised and hears silence.
    void deliver(bool lineDown);
    // The line signals each end sends have reached the other (always so while the line is down: nothing
    // crosses until the alarm clears) and neither end has anything left to do.
    bool quiet(bool lineDown);
    // The line signals have settled as above and neither end will change anything by itself.
    bool settled(bool lineDown);

private:
    bool signalsCrossed(bool lineDown) const;
    const int port_;
    DeviceChannel& cardChannel_;
    DeviceChannel& farChannel_;
    CardPort card_;
    FarEnd far_;
    Block cardSent_{};
    Block farSent_{};
};

}  // namespace kelthar::sim
