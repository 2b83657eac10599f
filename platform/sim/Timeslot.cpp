#include "platform/sim/Timeslot.h"

#include "platform/sim/ChannelDevice.h"
#include "platform/sim/World.h"
#include "telephony/Values.h"

namespace kelthar::sim {

Timeslot::Timeslot(World& world, int port, Side side, R2Context& cardContext, R2Context& farContext)
    : port_(port),
      cardChannel_(world.device().add(port)),
      farChannel_(world.device().add(farEndChannel(port))),
      card_(world, port, cardChannel_, cardContext),
      far_(world, side, port, farChannel_, farContext) {
    // Both ends start out seeing each other idle.
    world.device().receiveBits(cardChannel_, telephony::R2_IDLE);
    world.device().receiveBits(farChannel_, telephony::R2_IDLE);
}

void Timeslot::takeSent() {
    cardSent_ = card_.produce();
    farSent_ = far_.produce();
}

void Timeslot::deliver(bool lineDown) {
    if (lineDown) {
        static const Block silence = idleBlock();
        card_.receive(silence, card_.lineRxBits());
        far_.receive(silence, farChannel_.rxBits);
        return;
    }
    card_.receive(farSent_, far_.txBits());
    far_.receive(cardSent_, card_.lineTxBits());
}

bool Timeslot::quiet(bool lineDown) {
    return signalsCrossed(lineDown) && card_.quiet() && far_.quiet();
}

bool Timeslot::settled(bool lineDown) {
    return signalsCrossed(lineDown) && card_.settled(lineDown) && far_.settled(lineDown);
}

bool Timeslot::signalsCrossed(bool lineDown) const {
    return lineDown || (card_.lineRxBits() == far_.txBits() && farChannel_.rxBits == card_.lineTxBits());
}

}  // namespace kelthar::sim
