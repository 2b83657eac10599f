#include "platform/sim/Timeslot.h"

#include "platform/sim/World.h"

namespace kelthar::sim {

Timeslot::Timeslot(World& world, int port, Side side, R2Context& farContext)
    : port_(port),
      card_(world.card()),
      farChannel_(world.device().add(farEndChannel(port), World::spanOf(port), card::timeslotOf(port))),
      far_(world, side, port, farChannel_, farContext) {
    // The far end starts out seeing the card idle.
    world.device().receiveBits(farChannel_, telephony::R2_IDLE);
}

void Timeslot::takeSent() {
    cardSent_ = card_.audioToSend(port_);
    farSent_ = far_.produce();
}

void Timeslot::deliver(bool lineDown) {
    if (lineDown) {
        static const Block silence = idleBlock();
        card_.audioReceived(port_, silence);
        far_.receive(silence, farChannel_.rxBits);
        return;
    }
    cardRx_ = far_.txBits();
    card_.bitsReceived(port_, cardRx_);
    card_.audioReceived(port_, farSent_);
    far_.receive(cardSent_, cardTx_);
}

bool Timeslot::quiet(bool lineDown) {
    return signalsCrossed(lineDown) && card_.quiet(port_) && far_.quiet();
}

bool Timeslot::settled(bool lineDown) {
    return signalsCrossed(lineDown) && card_.settled(port_) && far_.settled(lineDown);
}

bool Timeslot::signalsCrossed(bool lineDown) const {
    return lineDown || (cardRx_ == far_.txBits() && farChannel_.rxBits == cardTx_);
}

}  // namespace kelthar::sim
