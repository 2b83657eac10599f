/*
 * Carries a relayed call forward one event at a time, from the numbers and the pickup to the
 * bridge with the paired port. What a later step needs is kept in the port tables: the A- and
 * B-numbers must have arrived on the network port before its announcement finishes, when they are
 * read back for dialling. A port with nFlagSaida set is left to the R2 pass-through: it gets no
 * announcement after pickup and is not released when the PABX leg fails.
 */
#include "passthrough/InboundRelay.h"

#include <string>

#include "passthrough/DesligaPorta.h"
#include "telephony/TextCodec.h"
#include "telephony/Values.h"

namespace kelthar::passthrough {

namespace {

std::string withText(std::string_view head, std::string_view text) {
    return std::string(head).append(text);
}

}  // namespace

// Other states are ignored. The number is stored under the network port and replaces the one from
// the port's previous call.
void olibE1StateChange(Context& ctx, std::int16_t Port, std::int16_t State) {
    if (State != telephony::kE1StateBNumber) return;
    ctx.ports.sNumeroB[Port] = telephony::toNarrow(ctx.olib.GetBNumber(Port));
    GravaLog(ctx, Port, withText("Número de B recebido: ", ctx.ports.sNumeroB[Port]));
}

// Stored as a UTF-8 copy, because olibPlayStop needs the number long after this event and a view
// does not keep its text alive.
void olibCallerID(Context& ctx, std::int16_t Port, std::u16string_view Number) {
    ctx.ports.sNumeroA[Port] = telephony::toNarrow(Number);
    GravaLog(ctx, Port, withText("Número de A recebido: ", ctx.ports.sNumeroA[Port]));
}

void olibRingDetected(Context& ctx, std::int16_t Port) {
    GravaLog(ctx, Port, "OnRingDetected");
    const std::int16_t r = ctx.olib.Pickup(Port, 1000);
    GravaLog(ctx, Port, withText("Pickup - ", ctx.textFor(r)), telephony::resultOrigin(r));
}

// The ring counter is cleared ahead of the pass-through check, so both kinds of call start from
// zero.
void olibAfterPickup(Context& ctx, std::int16_t Port) {
    GravaLog(ctx, Port, "OnAfterPickup");
    ctx.ports.nContaToques[Port] = 0;
    if (ctx.ports.nFlagSaida[Port] != 0) return;  // a passed-through call hears no announcement
    const std::string path = ctx.programFolder + std::string(kAnnouncementFile);
    const std::int16_t r = ctx.olib.PlayFile(Port, telephony::toWide(path), u"", 0);
    GravaLog(ctx, Port,
             withText("PlayFile - ", ctx.textFor(r)) + " arquivo: " + ctx.programFolder +
                 std::string(kAnnouncementFile),
             telephony::resultOrigin(r));
}

void olibPlayStop(Context& ctx, std::int16_t Port, std::int16_t StopStatus) {
    if (isPabxSide(Port)) return;  // the exchange side plays nothing of ours
    if (StopStatus == telephony::kPlayStopFinished) {
        GravaLog(ctx, Port, "OnPlayStop - Finalizou a reprodução da mensagem com sucesso");
        // The guard above leaves ports 1 to 30, so the sum stays within 31 to 60: port 5 dials out
        // on port 35.
        const auto pabxPort = static_cast<std::int16_t>(Port + kSideSize);
        ctx.olib.SetANumber(pabxPort, telephony::toWide(ctx.ports.sNumeroA[Port]));
        // The rings counted on the exchange-side port must be those of this call, not of an earlier one.
        ctx.ports.nContaToques[pabxPort] = 0;
        const std::int16_t r =
            ctx.olib.MakeCall(pabxPort, 0, telephony::toWide(ctx.ports.sNumeroB[Port]), u"", true, 1);
        GravaLog(ctx, Port, withText("MakeCall - Número Discado: ", ctx.ports.sNumeroB[Port]));
        if (r != 0) GravaLog(ctx, Port, withText("MakeCall - ", ctx.textFor(r)), telephony::LineOrigin::FailedResult);
        return;
    }
    // Without a finished announcement no call is dialled; the network port is released instead.
    GravaLog(ctx, Port,
             StopStatus == telephony::kPlayStopInterrupted
                 ? "OnPlayStop - Reprodução da frase foi interrompida por fax ou ocupado"
                 : "OnPlayStop - Erro ao finalizar reprodução da mensagem");
    DesligaPorta(ctx, Port);
}

void olibAfterMakeCall(Context& ctx, std::int16_t Port, std::int16_t Status) {
    const std::string_view text = telephony::textOf(telephony::kCallOutcomes, Status);
    // An answer on port 35 joins ports 5 and 35, network port first, the order tearDown uses to
    // undo it. Outcomes on ports 1 to 30 are just logged.
    if (Status == static_cast<std::int16_t>(telephony::CallOutcome::Answered) && isPabxSide(Port))
        ctx.olib.LocalBridgeConnect(static_cast<std::int16_t>(Port - kSideSize), Port);
    GravaLog(ctx, Port, withText("OnAfterMakeCall -> ", text));
    // Off unless the operator asks: the caller would otherwise stay held, in silence, until they clear.
    if (ctx.releaseNetworkAfterPabxLeg && isPabxSide(Port) &&
        Status != static_cast<std::int16_t>(telephony::CallOutcome::Answered)) {
        const auto network = static_cast<std::int16_t>(Port - kSideSize);
        if (ctx.ports.nFlagSaida[network] != 0) return;  // the network port passes a call through
        GravaLog(ctx, network, "Ligação no PABX terminou sem atendimento: liberando a porta da rede");
        DesligaPorta(ctx, network);
    }
}

void olibCallStateChange(Context& ctx, std::int16_t Port, std::int16_t Status) {
    GravaLog(ctx, Port,
             withText("OnCallStateChange - ", telephony::textOf(telephony::kCallProgress, Status)));
}

}  // namespace kelthar::passthrough
