/*
 * Answers valid calls with fixed values and keeps no state, so an answer never depends on earlier
 * calls. Unknown operations and mismatched arguments still raise ComponentFailure.
 */
#include "platform/NullComponent.h"

#include "telephony/Operations.h"
#include "telephony/Signature.h"
#include "telephony/StateBlock.h"
#include "telephony/TextBuffer.h"

namespace kelthar::platform {

using telephony::Op;
using telephony::Value;

void NullComponent::loadState(std::span<const std::uint8_t> block) {
    telephony::parseStateBlock(block);
}

Value NullComponent::invoke(std::int16_t dispId, std::span<const Value> args) {
    const telephony::OpInfo* op = telephony::findOp(dispId);
    // Must stay ahead of the switch: the indexing and std::get calls below rely on arguments that
    // match the operation.
    if (!op || !telephony::argumentsMatch(*op, args))
        throw telephony::ComponentFailure("Chamada inválida ao componente: id " + std::to_string(dispId));
    const auto buffer = [&](std::size_t i) { return std::get<telephony::BufferRef>(args[i]); };
    switch (op->id) {
        case Op::GetCardsCount:
            return std::int16_t{2};
        case Op::GetPortsCount:
            return std::int16_t{60};
        // With this answer DesligaPorta skips StopPlayFile and goes straight to Hangup.
        case Op::IsPlaying:
            return telephony::Bool16::of(false);
        case Op::GetBNumber:
            return std::u16string();
        case Op::GetErrorMessage: {
            const auto code = std::get<std::int16_t>(args[0]);
            // Code 0 reads "Sucesso"; code 5 reads "Erro 5".
            buffer(1)->assign(code == 0 ? "Sucesso" : "Erro " + std::to_string(code));
            return std::monostate{};
        }
        case Op::GetVersion:
            buffer(0)->assign("1.0");
            return std::int16_t{0};
        // Zero is the code the handlers treat as success.
        default:
            return std::int16_t{0};
    }
}

}  // namespace kelthar::platform
