/*
 * Frees one port step by step, stopping playback before hanging up, and carries on to the next
 * step whatever result code the component returns.
 */
#include "passthrough/DesligaPorta.h"

#include <string>

namespace kelthar::passthrough {

void DesligaPorta(Context& ctx, std::int32_t Port) {
    const auto port = static_cast<std::int16_t>(Port);
    if (ctx.olib.IsPlaying(port)) {
        const std::int16_t r = ctx.olib.StopPlayFile(port);
        GravaLog(ctx, Port, std::string("StopPlayFile - ").append(ctx.textFor(r)), telephony::resultOrigin(r));
    }
    const std::int16_t r = ctx.olib.Hangup(port);
    GravaLog(ctx, Port, std::string("Hangup - ").append(ctx.textFor(r)), telephony::resultOrigin(r));
    // Back to zero, so the first ring olibCalling counts afterwards is 1.
    ctx.ports.nContaToques[Port] = 0;
    GravaLog(ctx, Port, "Zerou contador de toques:" + std::to_string(ctx.ports.nContaToques[Port]));
}

}  // namespace kelthar::passthrough
