/*
 * Passes the program's operations on to the I/O loop and steps in for four of them. Starting opens
 * the line, then asks the card, then runs the I/O thread; shutting down asks the card, then stops
 * the thread, then closes the line. Creating a port's thread combines the card's answer with what
 * the line learnt when it opened that channel, and the version texts are filled in here. A call to
 * create a thread or get a version with unexpected arguments goes to the loop unchanged.
 */
#include "platform/dahdi/DahdiComponent.h"

#include <charconv>
#include <stdexcept>
#include <variant>

#include <openr2.h>

#include "platform/card/ResultCodes.h"
#include "telephony/Operations.h"
#include "telephony/TextBuffer.h"

namespace kelthar::dahdi {

namespace {

using telephony::Op;
using telephony::Value;

Value answer(card::Result result) {
    return Value{card::code(result)};
}

// Null both for a missing argument and for one holding another type, so one pointer test covers
// the two cases.
template <class T>
const T* argOf(std::span<const Value> args, std::size_t i) {
    return i < args.size() ? std::get_if<T>(&args[i]) : nullptr;
}

}  // namespace

DahdiComponent::DahdiComponent(DahdiSys& sys, std::array<int, card::kSpans> spans, IoLoop::Log log,
                               std::shared_ptr<const void> held, const card::Clock& clock,
                               IoIntervals intervals, const telephony::R2Settings& r2)
    : held_(std::move(held)),
      sys_(sys),
      line_(sys, spans, log),
      loop_(sys, line_, std::move(log), clock, intervals, r2) {}

// The loop stops first: its thread uses the line's descriptors, which must stay open until it is
// done.
DahdiComponent::~DahdiComponent() {
    loop_.stop();
    line_.stop();
}

void DahdiComponent::loadState(std::span<const std::uint8_t>) {
    // The stored settings name the maker's folders; the DAHDI line reads its own configuration.
}

Value DahdiComponent::invoke(std::int16_t dispId, std::span<const Value> args) {
    switch (static_cast<Op>(dispId)) {
        case Op::StartOmbrelLib:
            return start(args);
        case Op::ShutDownOmbrelLib:
            return shutDown(args);
        case Op::CreateE1Thread: {
            // A port whose channel the line could not open says why, once the library is started.
            const auto* port = argOf<std::int16_t>(args, 0);
            // One operation on the I/O thread, which alone reads the line's ports while it runs.
            if (port && card::validPort(*port) && args.size() == 1)
                return loop_.inLoop([&](card::Card& card) {
                    // The card answers first, so its own refusal goes back as it is. The line's
                    // reason replaces the answer only when the card said Ok.
                    const Value created = card.invoke(dispId, args);
                    const auto* code = std::get_if<std::int16_t>(&created);
                    if (code && *code == card::code(card::Result::Ok) &&
                        line_.portResult(*port) != card::Result::Ok) {
                        // The card has already created the thread, so it is destroyed again before
                        // the refusal goes back; otherwise the card would hold a thread the
                        // program was told it does not have.
                        const Value destroy[] = {Value{*port}};
                        card.invoke(static_cast<std::int16_t>(Op::DestroyE1Thread), destroy);
                        return answer(line_.portResult(*port));
                    }
                    return created;
                });
            break;
        }
        case Op::GetVersion: {
            const auto* buffer = argOf<telephony::BufferRef>(args, 0);
            const auto* which = argOf<std::int16_t>(args, 1);
            if (buffer && *buffer && which && (*which == 0 || *which == 1) && args.size() == 2) {
                (*buffer)->assign(*which == 0
                                      ? std::string("DAHDI E1 1.0 (OpenR2 ") + openr2_get_version() + ")"
                                      : std::string("DAHDI E1 componente 1.0 (DAHDI e OpenR2)"));
                return answer(card::Result::Ok);
            }
            break;
        }
        default:
            break;
    }
    return loop_.invoke(dispId, args);
}

Value DahdiComponent::start(std::span<const Value> args) {
    // Already started: the card says so, and the open line stays as it is.
    if (loop_.started()) return loop_.invoke(static_cast<std::int16_t>(Op::StartOmbrelLib), args);
    // The line opens before the card is asked, so an unreachable driver is reported while the card
    // is still not started.
    const card::Result reached = line_.start();
    if (reached != card::Result::Ok) return answer(reached);
    const Value started = loop_.invoke(static_cast<std::int16_t>(Op::StartOmbrelLib), args);
    if (std::get_if<std::int16_t>(&started) &&
        std::get<std::int16_t>(started) == card::code(card::Result::Ok)) {
        loop_.run();
        sys_.setRealtimePriority(kHandlerThreadPriority);
    }
    return started;
}

// The card is asked while the I/O thread still runs. Any answer but Ok leaves both the thread and
// the line as they were.
Value DahdiComponent::shutDown(std::span<const Value> args) {
    const Value stopped = loop_.invoke(static_cast<std::int16_t>(Op::ShutDownOmbrelLib), args);
    if (std::get_if<std::int16_t>(&stopped) &&
        std::get<std::int16_t>(stopped) == card::code(card::Result::Ok)) {
        loop_.stop();
        line_.stop();
    }
    return stopped;
}

std::array<int, card::kSpans> parseSpans(const std::string& arg) {
    if (arg.empty()) return {1, 2};
    const std::size_t comma = arg.find(',');
    std::array<int, card::kSpans> spans{};
    // Without a comma the first part is the whole text and the second is empty, so "1" is refused
    // below. "1,2,3" splits into "1" and "2,3", and the second fails because parsing stops at its
    // comma.
    const std::string parts[] = {arg.substr(0, comma),
                                 comma == std::string::npos ? "" : arg.substr(comma + 1)};
    for (std::size_t i = 0; i < spans.size(); ++i) {
        const std::string& part = parts[i];
        const auto [past, error] = std::from_chars(part.data(), part.data() + part.size(), spans[i]);
        // A number must fill its whole part: from_chars skips no leading spaces, and it reports a
        // number too large for an int as an error. "-1" parses but falls to the lower bound.
        if (part.empty() || error != std::errc{} || past != part.data() + part.size() || spans[i] < 1)
            throw std::invalid_argument("dahdi: esperados dois números de span, como dahdi:1,2 (recebido '" +
                                        arg + "')");
    }
    if (spans[0] == spans[1]) throw std::invalid_argument("dahdi: os dois spans precisam ser diferentes");
    return spans;
}

}  // namespace kelthar::dahdi
