#pragma once
// What the card's ports are doing, copied out of the card: for whoever watches the card from outside the
// thread that drives it (the simulated world behind a fake kernel asks whether a run has come to rest, or
// which pair is free for its next call). A copy taken at one moment; it never reaches into the card.
#include <array>

#include "platform/card/CardPort.h"
#include "platform/card/PortMap.h"
#include "telephony/Values.h"

namespace kelthar::card {

struct PortView {
    CardPort::State state = CardPort::State::Idle;
    bool threadActive = false;
    bool bridged = false;
    bool quiet = true;    // Card::quiet
    bool settled = true;  // Card::settled
    int lineRxBits = telephony::R2_IDLE;
    int lineTxBits = telephony::R2_IDLE;
};

struct CardView {
    std::array<PortView, kPorts> ports{};
    bool timersPending = false;  // timed actions of the card's driver still to run

    const PortView& port(int number) const { return ports.at(static_cast<std::size_t>(number - 1)); }
};

}  // namespace kelthar::card
