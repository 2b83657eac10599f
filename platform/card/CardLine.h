#pragma once
// What the wire of the card's spans does when the card asks: send a port's line signal, and join two ports'
// audio natively. What the wire brings in (received bits, audio blocks, alarms) and takes out (the block
// to send) goes the other way, through the card's drive calls (Card::bitsReceived, audioReceived,
// audioToSend, spanAlarm). Implemented by the line behind the card: the simulated spans (platform/sim/World)
// and DAHDI (platform/dahdi/DahdiLine). Called on the thread that drives the card (the world's in the
// simulator, the I/O thread on DAHDI); it never calls back into the card.

namespace kelthar::card {

class CardLine {
public:
    virtual ~CardLine() = default;

    // Port `port` now transmits the ABCD bits `abcd` (0-15). Called only when they change; every port starts
    // out sending idle (1001).
    virtual void transmitBits(int port, int abcd) = 0;
    // Joins the two ports' audio on the line itself, each sending what the other receives. False when the
    // line cannot: the card then mixes the bridge in software.
    virtual bool crossConnect(int a, int b) = 0;
    // Undoes the cross-connect that `port` is in.
    virtual void clearConnect(int port) = 0;
};

}  // namespace kelthar::card
