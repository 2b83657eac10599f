/*
 * Renders values as trace text, with formatValue choosing the form by the type the variant holds
 * and sending texts through quoteText after narrowing them.
 */
#include "platform/TraceFormat.h"

#include "telephony/TextCodec.h"

namespace kelthar::platform {

std::string quoteText(std::string_view bytes) {
    return '"' + telephony::escapeText(bytes, telephony::EscapeStyle::QuotedText) + '"';
}

std::string formatValue(const telephony::Value& value) {
    struct Visitor {
        // No value gives an empty result, which differs from an empty text, written as two quotes.
        std::string operator()(std::monostate) const { return {}; }
        std::string operator()(std::int16_t v) const { return std::to_string(v); }
        std::string operator()(std::int32_t v) const { return std::to_string(v); }
        std::string operator()(telephony::Bool16 v) const { return v.isTrue() ? "true" : "false"; }
        std::string operator()(const std::u16string& v) const { return quoteText(telephony::toNarrow(v)); }
        std::string operator()(telephony::BufferRef) const { return {}; }
    };
    return std::visit(Visitor{}, value);
}

}  // namespace kelthar::platform
