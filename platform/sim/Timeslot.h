#pragma once
// One E1 timeslot of the simulated spans: the wire between a card port (the world's near end) and the far end
// across it (a line of the public network or of the PABX). It owns the far end and its channel on the world's
// device, the line signal the card port was last given, and the blocks each end sent this tick; it carries
// line signals and audio between the two ends. Owned by the world; runs on the thread
// that ticks it (see World).
#include "platform/sim/CallPlan.h"
#include "platform/sim/CardNames.h"
#include "platform/sim/FarEnd.h"
#include "platform/sim/NearEnd.h"
#include "telephony/Values.h"

namespace kelthar::sim {

class World;

class Timeslot {
public:
    // The card's port p is channel p of the card's own device; the far ends sit above every card port, on the
    // world's device.
    static constexpr int kFarEndChannelBase = 100;
    static constexpr int farEndChannel(int port) { return kFarEndChannelBase + port; }

    // Adds the far end's channel to the world's device and opens it in `farContext`.
    Timeslot(World& world, int port, Side side, R2Context& farContext);
    Timeslot(const Timeslot&) = delete;
    Timeslot& operator=(const Timeslot&) = delete;

    int port() const { return port_; }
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
    NearEnd& near_;
    DeviceChannel& farChannel_;
    FarEnd far_;
    int cardRx_ = telephony::R2_IDLE;  // what the card port was last given
    Block cardSent_{};
    Block farSent_{};
};

}  // namespace kelthar::sim
