/*
 * Unpacks the answers that are read: the variant is asked for the one type the operation gives,
 * and an answer of another type becomes a ComponentFailure that names the operation.
 */
#include "telephony/Tombrellib.h"

namespace kelthar::telephony {

namespace {
[[noreturn]] void wrongAnswer(Op op) {
    throw ComponentFailure("O componente respondeu " + std::string(info(op).name) +
                           " com um valor de tipo errado");
}
}  // namespace

std::int16_t Tombrellib::asInt16(Op op, const Value& answer) {
    if (const auto* v = std::get_if<std::int16_t>(&answer)) return *v;
    wrongAnswer(op);
}

bool Tombrellib::IsPlaying(std::int16_t port) {
    const Value answer = call(Op::IsPlaying, port);
    if (const auto* v = std::get_if<Bool16>(&answer)) return v->isTrue();
    wrongAnswer(Op::IsPlaying);
}

std::u16string Tombrellib::GetBNumber(std::int16_t port) {
    Value answer = call(Op::GetBNumber, port);
    // The answer belongs to this method and was already shown to the observers inside call, so its
    // text can be moved out.
    if (auto* v = std::get_if<std::u16string>(&answer)) return std::move(*v);
    wrongAnswer(Op::GetBNumber);
}

void Tombrellib::GetErrorMessage(std::int16_t code, TextBuffer& buffer) {
    // The answer itself goes unread; the text arrives in the buffer.
    call(Op::GetErrorMessage, code, &buffer);
}

std::int16_t Tombrellib::GetVersion(TextBuffer& buffer, std::int16_t which) {
    return code(Op::GetVersion, &buffer, which);
}

}  // namespace kelthar::telephony
