/*
 * Checks values against the argument kinds of an operation, event or line note row, by count first
 * and then position by position. Nothing is converted: a 32-bit integer does not pass for I16,
 * even when its value would fit.
 */
#include "telephony/Signature.h"

#include <algorithm>

namespace kelthar::telephony {

bool matches(Arg kind, const Value& value) {
    switch (kind) {
        case Arg::I16:
            return std::holds_alternative<std::int16_t>(value);
        case Arg::I32:
            return std::holds_alternative<std::int32_t>(value);
        case Arg::Bool:
            return std::holds_alternative<Bool16>(value);
        case Arg::Text:
            return std::holds_alternative<std::u16string>(value);
        case Arg::Buffer: {
            const auto* buffer = std::get_if<BufferRef>(&value);
            return buffer && *buffer;
        }
    }
    // Reached only by a kind outside the enumeration, which matches nothing.
    return false;
}

namespace {
// A template because the rows' arrays differ in length, six kinds for operations and four for
// events.
template <typename Kinds>
bool allMatch(const Kinds& kinds, std::size_t argc, std::span<const Value> args) {
    if (args.size() != argc) return false;
    for (std::size_t i = 0; i < argc; ++i)
        if (!matches(kinds[i], args[i])) return false;
    return true;
}
}  // namespace

bool argumentsMatch(const OpInfo& op, std::span<const Value> args) {
    return allMatch(op.args, op.argc, args);
}

bool argumentsMatch(const EventInfo& event, const Event& e) {
    // The bound on e.argc has to come first: the span is built from it and would otherwise reach
    // past the event's array.
    return e.argc <= e.args.size() && allMatch(event.args, event.argc, std::span(e.args.data(), e.argc));
}

bool argumentsMatch(const LineNoteInfo& note, const Event& e) {
    return e.argc <= e.args.size() && allMatch(note.args, note.argc, std::span(e.args.data(), e.argc));
}

}  // namespace kelthar::telephony
