#include "passthrough/R2PassThrough.h"

#include <string>

#include "telephony/Values.h"

namespace kelthar::passthrough {

namespace {

using telephony::R2_IDLE;
using telephony::R2_SEIZURE;

// Logs an operation's name, calls it, and logs its text only when it fails.
template <typename Call>
std::int16_t announced(Context& ctx, std::int32_t tag, const char* name, Call call) {
    GravaLog(ctx, tag, name);
    const std::int16_t r = call();
    if (r != 0) GravaLog(ctx, tag, std::string(name).append(" - ").append(ctx.textFor(r)), telephony::LineOrigin::FailedResult);
    return r;
}

void logIfFailed(Context& ctx, std::int32_t tag, const char* name, std::int16_t r) {
    if (r != 0) GravaLog(ctx, tag, std::string(name).append(" - ").append(ctx.textFor(r)), telephony::LineOrigin::FailedResult);
}

// The exchange seized port P (31-60): take both ports from the card's own call handling and join them.
void passThrough(Context& ctx, std::int16_t P, std::int16_t Q) {
    announced(ctx, P, "DisableE1Thread", [&] { return ctx.olib.DisableE1Thread(P); });
    announced(ctx, Q, "DisableE1Thread", [&] { return ctx.olib.DisableE1Thread(Q); });
    announced(ctx, P, "LocalBridgeConnect", [&] { return ctx.olib.LocalBridgeConnect(Q, P); });
    GravaLog(ctx, P, "nFlagSaida[Port] := 1");
    ctx.ports.nFlagSaida[P] = 1;
    ctx.ports.nFlagSaida[Q] = 1;
}

// Idle on a port that passes through: idle goes out on both ports and P alone returns to normal.
void release(Context& ctx, std::int16_t P, std::int16_t Q) {
    ctx.olib.SendR2Signal(P, R2_IDLE);
    ctx.olib.SendR2Signal(Q, R2_IDLE);
    announced(ctx, P, "EnableE1Thread", [&] { return ctx.olib.EnableE1Thread(P); });
    GravaLog(ctx, P, isPabxSide(P) ? "LocalBC" : "LocalBD");
    logIfFailed(ctx, P, "LocalBridgeDisconnect", ctx.olib.LocalBridgeDisconnect(Q, P));
    ctx.ports.nFlagSaida[P] = 0;
}

}  // namespace

void olibR2Received(Context& ctx, std::int16_t Port, std::int16_t Signal) {
    const std::int16_t P = Port;
    const auto Q = static_cast<std::int16_t>(pairOf(P));
    GravaLog(ctx, P, "R2--------------- - " + std::to_string(Signal));
    if (Signal == R2_SEIZURE) {
        GravaLog(ctx, P, "Entrou R2_SEIZURE");
        if (isPabxSide(P)) passThrough(ctx, P, Q);
    } else if (Signal == R2_IDLE) {
        GravaLog(ctx, P, "R2_IDLE");
        if (ctx.ports.nFlagSaida[P] != 0) release(ctx, P, Q);
    }
    if (ctx.ports.nFlagSaida[P] != 0) ctx.olib.SendR2Signal(Q, Signal);
}

}  // namespace kelthar::passthrough
