// The card's operations, as the component answers them: each call is checked against its row of the
// operation table, then answered by the card or by one of its ports.
#include <cstdint>
#include <string>

#include "platform/card/Card.h"
#include "platform/card/CardPort.h"
#include "platform/card/ResultCodes.h"
#include "telephony/TextBuffer.h"
#include "telephony/TextCodec.h"

namespace kelthar::card {

using telephony::Arg;
using telephony::Bool16;
using telephony::BufferRef;
using telephony::ComponentFailure;
using telephony::Op;
using telephony::Value;

namespace {

// Takes either integer width and only ever turns ok to false, so a failure found earlier is never
// erased.
std::int64_t numberArg(const Value& value, bool& ok) {
    if (auto* v = std::get_if<std::int16_t>(&value)) return *v;
    if (auto* v = std::get_if<std::int32_t>(&value)) return *v;
    ok = false;
    return 0;
}

// Checks the arguments against the operation's row; a call that does not match fails outright.
void checkArgs(const telephony::OpInfo& op, std::span<const Value> args) {
    // The count is compared first, and the loop stops at the first mismatch, so no argument is
    // read beyond the operation's row.
    bool ok = args.size() == op.argc;
    for (std::size_t i = 0; ok && i < args.size(); ++i) {
        const Value& v = args[i];
        switch (op.args[i]) {
            case Arg::I16: {
                // A 32-bit value is accepted for a 16-bit argument when it fits: 200 passes, 40000
                // is refused.
                const std::int64_t n = numberArg(v, ok);
                ok = ok && n >= INT16_MIN && n <= INT16_MAX;
                break;
            }
            case Arg::I32:
                numberArg(v, ok);
                break;
            case Arg::Bool:
                ok = std::holds_alternative<Bool16>(v);
                break;
            case Arg::Text:
                ok = std::holds_alternative<std::u16string>(v);
                break;
            case Arg::Buffer:
                // A null buffer is refused here, which lets GetErrorMessage and GetVersion write
                // through theirs without testing it.
                ok = std::holds_alternative<BufferRef>(v) && std::get<BufferRef>(v) != nullptr;
                break;
        }
    }
    if (!ok) throw ComponentFailure("SimE1: argumentos inválidos para " + std::string(op.name));
}

// Relies on checkArgs having run: the flag is ignored, and a value that is not a number would read
// as 0.
std::int32_t num(std::span<const Value> args, std::size_t i) {
    bool ok = true;
    return static_cast<std::int32_t>(numberArg(args[i], ok));
}
// Also depends on checkArgs, as std::get throws when the value holds another type.
std::string text(std::span<const Value> args, std::size_t i) {
    return telephony::toNarrow(std::get<std::u16string>(args[i]));
}
Value answer(Result result) {
    return Value{code(result)};
}

}  // namespace

// Unknown operations and mismatched arguments throw before anything changes. Refusals such as a
// bad port come back as ordinary result values, and the line is still synchronised after them.
Value Card::invoke(std::int16_t dispId, std::span<const Value> args) {
    const telephony::OpInfo* op = telephony::findOp(dispId);
    if (!op) throw ComponentFailure("SimE1: operação desconhecida " + std::to_string(dispId));
    checkArgs(*op, args);
    Value result = dispatch(op->id, args);
    // The operation may have changed what ports send, and given the card work while its driver waited.
    syncLine();
    host_.wake();
    return result;
}

// Answers in stages, and the order matters: first operations that work while the library is
// stopped, then the started check, then card operations, and last those whose first argument is a
// port.
Value Card::dispatch(Op op, std::span<const Value> args) {
    switch (op) {
        case Op::GetPortsCount:
            return Value{static_cast<std::int16_t>(kPorts)};
        case Op::GetCardsCount:
            return Value{static_cast<std::int16_t>(kSpans)};
        case Op::GetErrorMessage:
            std::get<BufferRef>(args[1])->assign(resultText(static_cast<std::int16_t>(num(args, 0))));
            return Value{};
        case Op::GetVersion: {
            const std::int32_t which = num(args, 1);
            if (which != 0 && which != 1) return answer(Result::InvalidParameter);
            const std::string version = which == 0
                                            ? std::string("SimE1 1.0 (OpenR2 ") + openr2_get_version() + ")"
                                            : std::string("SimE1 componente 1.0");
            std::get<BufferRef>(args[0])->assign(version);
            return answer(Result::Ok);
        }
        case Op::StartOmbrelLib:
            if (started_) return answer(Result::AlreadyStarted);
            // Set before the announcement, because post discards notes while this is false.
            started_ = true;
            noteAllBitsSent();
            return answer(Result::Ok);
        case Op::ShutDownOmbrelLib:
            if (!started_) return answer(Result::NotStarted);
            // Ports are reset while the library still counts as started, so what they post on the
            // way down gets through. Bits changed by the reset reach the line from invoke's
            // syncLine afterwards, but their notes are dropped.
            for (auto& port : ports_) port->reset();
            started_ = false;
            return answer(Result::Ok);
        default:
            break;
    }

    // Everything else needs the library started; port operations a valid port.
    const bool boolAnswer = op == Op::IsPlaying;
    // Answered ahead of the started check, so the number can be read after shutdown too. Its
    // answer is text, so an invalid port gives an empty string in place of a code.
    if (op == Op::GetBNumber) {
        const int p = num(args, 0);
        return Value{validPort(p) ? telephony::toWide(this->port(p).bNumber()) : std::u16string()};
    }
    if (!started_) return boolAnswer ? Value{Bool16::of(false)} : answer(Result::NotStarted);
    // The first argument here is a card, not a port, so this has to come before the port check.
    // With two spans, 1 and 2 are accepted and 3 is InvalidCard.
    if (op == Op::SetCardParamA || op == Op::SetCardParamB) {
        const int card = num(args, 0);
        return answer(card >= 1 && card <= kSpans ? Result::Ok : Result::InvalidCard);
    }
    const int p = num(args, 0);
    if (!validPort(p)) return boolAnswer ? Value{Bool16::of(false)} : answer(Result::InvalidPort);
    CardPort& port = this->port(p);
    switch (op) {
        case Op::Pickup:
            return answer(port.pickup());
        case Op::Hangup:
            return answer(port.hangup());
        case Op::SendR2Signal:
            return answer(port.sendR2(num(args, 1)));
        case Op::SetPlayFormat:
            return answer(num(args, 1) >= 0 ? Result::Ok : Result::InvalidParameter);
        case Op::PlayFile:
            return answer(port.playFile(text(args, 1)));
        case Op::StopPlayFile:
            return answer(port.stopPlay());
        case Op::IsPlaying:
            return Value{Bool16::of(port.playing())};
        case Op::CreateE1Thread:
            return answer(port.createThread());
        case Op::DestroyE1Thread:
            return answer(port.destroyThread());
        case Op::SetANumber:
            port.setANumber(text(args, 1));
            return answer(Result::Ok);
        case Op::SetCallNoAnswerRingCount:
            // Only negative counts are refused; zero is passed on to the port.
            if (num(args, 1) < 0) return answer(Result::InvalidParameter);
            port.setNoAnswerRings(num(args, 1));
            return answer(Result::Ok);
        case Op::SetCallAfterAnswer:
            return answer(Result::Ok);
        case Op::CancelCallProgress:
            return answer(port.cancelCallProgress());
        case Op::MakeCall:
            return answer(port.makeCall(text(args, 2)));
        case Op::SetE1Parameter:
            return answer(port.setE1Parameter(num(args, 1), num(args, 2)));
        case Op::EnableE1Thread:
            return answer(port.enableThread());
        case Op::DisableE1Thread:
            return answer(port.disableThread());
        case Op::LocalBridgeConnect: {
            const int other = num(args, 1);
            // A port cannot be its own partner: connect would store the port as its own bridge.
            if (!validPort(other) || other == p) return answer(Result::InvalidPort);
            connect(port, this->port(other));
            return answer(Result::Ok);
        }
        case Op::LocalBridgeDisconnect: {
            const int other = num(args, 1);
            // Naming the same port twice passes this check but ends as NoBridge, since no port is
            // ever bridged to itself. The same answer comes when the port is bridged to a third
            // one.
            if (!validPort(other)) return answer(Result::InvalidPort);
            return answer(disconnect(port, this->port(other)) ? Result::Ok : Result::NoBridge);
        }
        default:
            // An operation that is in the table but has no case fails outright, so it cannot be
            // mistaken for one that ran.
            throw ComponentFailure("SimE1: operação não tratada");
    }
}

}  // namespace kelthar::card
