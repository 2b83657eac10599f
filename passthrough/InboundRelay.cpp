#include "passthrough/InboundRelay.h"

#include <array>
#include <string>

#include "app/EventLog.h"
#include "passthrough/DesligaPorta.h"
#include "telephony/TextCodec.h"

namespace kelthar::passthrough {

namespace {

constexpr std::int16_t kAnswered = 5;  // OnAfterMakeCall: the far end answered

// Indexed by the outcome status of OnAfterMakeCall.
constexpr std::array<std::string_view, 9> kAfterMakeCallTexts{
    "Ligação Finalizada.",
    "Sem tom de discagem.",
    "Ligação entregue sem supervisão.",
    "Sem resposta. Não atendeu",
    "Ocupado.",
    "Ligação Atendida.",
    "MakeCall Abortado.",
    "Recebeu tom de linha após discagem.",
    "Fax detectado.",
};

// Indexed by the status of OnCallStateChange; 5 to 7 have no text.
constexpr std::array<std::string_view, 11> kCallStateTexts{
    "Falando frase inicial",
    "Iniciando discagem externa",
    "Flash Inicial para Transferência",
    "Discando prefixo",
    "Iniciando supervisão",
    "",
    "",
    "",
    "Esperando tom de discagem...",
    "Discando",
    "Chamando...",
};

template <std::size_t N>
std::string_view lookUp(const std::array<std::string_view, N>& table, std::int16_t status) {
    return status >= 0 && static_cast<std::size_t>(status) < N ? table[static_cast<std::size_t>(status)]
                                                               : std::string_view{};
}

std::string withText(std::string_view head, std::string_view text) {
    return std::string(head).append(text);
}

}  // namespace

std::string_view afterMakeCallText(std::int16_t status) {
    return lookUp(kAfterMakeCallTexts, status);
}
std::string_view callStateText(std::int16_t status) {
    return lookUp(kCallStateTexts, status);
}

void olibE1StateChange(Context& ctx, std::int16_t Port, std::int16_t State) {
    if (State != kBNumberState) return;
    ctx.ports.sNumeroB[Port] = telephony::toNarrow(ctx.olib.GetBNumber(Port));
    GravaLog(Port, withText("Número de B recebido: ", ctx.ports.sNumeroB[Port]));
}

void olibCallerID(Context& ctx, std::int16_t Port, std::u16string_view Number) {
    ctx.ports.sNumeroA[Port] = telephony::toNarrow(Number);
    GravaLog(Port, withText("Número de A recebido: ", ctx.ports.sNumeroA[Port]));
}

void olibRingDetected(Context& ctx, std::int16_t Port) {
    GravaLog(Port, "OnRingDetected");
    const std::int16_t r = ctx.olib.Pickup(Port, 1000);
    GravaLog(Port, withText("Pickup - ", ctx.textFor(r)));
}

void olibAfterPickup(Context& ctx, std::int16_t Port) {
    GravaLog(Port, "OnAfterPickup");
    ctx.ports.nContaToques[Port] = 0;
    if (ctx.ports.nFlagSaida[Port] != 0) return;  // a passed-through call hears no announcement
    const std::string path = ctx.programFolder + std::string(kAnnouncementFile);
    const std::int16_t r = ctx.olib.PlayFile(Port, telephony::toWide(path), u"", 0);
    GravaLog(Port, withText("PlayFile - ", ctx.textFor(r)) + " arquivo: " + ctx.programFolder +
                       std::string(kAnnouncementFile));
}

void olibPlayStop(Context& ctx, std::int16_t Port, std::int16_t StopStatus) {
    if (isPabxSide(Port)) return;  // the exchange side plays nothing of ours
    if (StopStatus == 0) {
        GravaLog(Port, "OnPlayStop - Finalizou a reprodução da mensagem com sucesso");
        const auto pabxPort = static_cast<std::int16_t>(Port + kSideSize);
        ctx.olib.SetANumber(pabxPort, telephony::toWide(ctx.ports.sNumeroA[Port]));
        // The rings counted on the exchange-side port must be those of this call, not of an earlier one.
        ctx.ports.nContaToques[pabxPort] = 0;
        const std::int16_t r =
            ctx.olib.MakeCall(pabxPort, 0, telephony::toWide(ctx.ports.sNumeroB[Port]), u"", true, 1);
        GravaLog(Port, withText("MakeCall - Número Discado: ", ctx.ports.sNumeroB[Port]));
        if (r != 0) GravaLog(Port, withText("MakeCall - ", ctx.textFor(r)));
        return;
    }
    GravaLog(Port, StopStatus == 3 ? "OnPlayStop - Reprodução da frase foi interrompida por fax ou ocupado"
                                   : "OnPlayStop - Erro ao finalizar reprodução da mensagem");
    DesligaPorta(ctx, Port);
}

void olibAfterMakeCall(Context& ctx, std::int16_t Port, std::int16_t Status) {
    const std::string_view text = afterMakeCallText(Status);
    if (Status == kAnswered && isPabxSide(Port))
        ctx.olib.LocalBridgeConnect(static_cast<std::int16_t>(Port - kSideSize), Port);
    GravaLog(Port, withText("OnAfterMakeCall -> ", text));
}

void olibCallStateChange(Context&, std::int16_t Port, std::int16_t Status) {
    GravaLog(Port, withText("OnCallStateChange - ", callStateText(Status)));
}

}  // namespace kelthar::passthrough
