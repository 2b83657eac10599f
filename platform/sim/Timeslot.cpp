/*
 * Passes line signals and audio both ways between a card port and its far end, one block each per
 * tick. takeSent() must run before deliver(), which hands over the blocks it stored.
 */
#include "platform/sim/Timeslot.h"

#include "platform/sim/World.h"

namespace kelthar::sim {

// farChannel_ is declared before far_, so the channel exists when far_ is built on it.
Timeslot::Timeslot(World& world, int port, Side side, R2Context& farContext)
    : port_(port),
      near_(world.near()),
      farChannel_(world.device().add(farEndChannel(port), World::spanOf(port), card::timeslotOf(port))),
      far_(world, side, port, farChannel_, farContext) {
    // The far end starts out seeing the card idle.
    world.device().receiveBits(farChannel_, telephony::R2_IDLE);
}

void Timeslot::takeSent() {
    cardSent_ = near_.sent(port_);
    farSent_ = far_.produce();
}

void Timeslot::deliver(bool lineDown) {
    if (lineDown) {
        static const Block silence = idleBlock();
        near_.receive(port_, std::nullopt, silence);
        // Handing the far end its own rxBits leaves its line signal unchanged.
        far_.receive(silence, farChannel_.rxBits);
        return;
    }
    // Kept so that signalsCrossed() can tell whether the far end has changed its bits since.
    cardRx_ = far_.txBits();
    near_.receive(port_, cardRx_, farSent_);
    far_.receive(cardSent_, near_.txBits(port_));
}

bool Timeslot::quiet(bool lineDown) {
    return signalsCrossed(lineDown) && near_.quiet(port_) && far_.quiet();
}

bool Timeslot::settled(bool lineDown) {
    return signalsCrossed(lineDown) && near_.settled(port_) && far_.settled(lineDown);
}

bool Timeslot::signalsCrossed(bool lineDown) const {
    return lineDown || (cardRx_ == far_.txBits() && farChannel_.rxBits == near_.txBits(port_));
}

}  // namespace kelthar::sim
