#include "passthrough/TearDown.h"

#include <string>

#include "passthrough/DesligaPorta.h"

namespace kelthar::passthrough {

namespace {

enum class Tone { Busy, Fax };

// Disconnects the pair's bridge (public-network port first), hangs up the other port, cancels call progress
// and releases the port that heard the tone. Busy heard on the public side cancels progress on the exchange
// port; fax always on the port that heard it. Results are not looked at.
void tearDown(Context& ctx, std::int16_t P, Tone tone) {
    const auto Q = static_cast<std::int16_t>(pairOf(P));
    const std::int16_t pstn = isPabxSide(P) ? Q : P;
    const std::int16_t pabx = isPabxSide(P) ? P : Q;
    ctx.olib.LocalBridgeDisconnect(pstn, pabx);
    ctx.olib.Hangup(Q);
    ctx.olib.CancelCallProgress(tone == Tone::Busy ? pabx : P);
    DesligaPorta(ctx, P);
}

}  // namespace

void olibBusyDetected(Context& ctx, std::int16_t Port) {
    GravaLog(ctx, Port, "OnBusyDetected");
    tearDown(ctx, Port, Tone::Busy);
}

void olibFaxDetected(Context& ctx, std::int16_t Port) {
    GravaLog(ctx, Port, "OnFaxDetected");
    tearDown(ctx, Port, Tone::Fax);
}

void olibCalling(Context& ctx, std::int16_t Port) {
    const std::int32_t n = ++ctx.ports.nContaToques[Port];
    GravaLog(ctx, Port, "OnCalling " + std::to_string(n) + "º toque(s)...");
    if (n < kNoAnswerRings) return;
    GravaLog(ctx, Port, "Destino não atendeu...");
    const std::int16_t r = ctx.olib.Hangup(Port);
    GravaLog(ctx, Port, std::string("Hangup - ").append(ctx.textFor(r)), telephony::resultOrigin(r));
}

}  // namespace kelthar::passthrough
