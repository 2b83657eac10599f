#include "platform/TraceFormat.h"

#include "telephony/TextCodec.h"

namespace kelthar::platform {

std::string quoteText(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = "\"";
    for (std::size_t i = 0; i < bytes.size();) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c >= 0x80) {
            const std::size_t len = telephony::utf8SequenceLength(bytes.substr(i));
            if (len > 0) {
                out.append(bytes.substr(i, len));
                i += len;
                continue;
            }
        }
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20 || c == 0x7F || c >= 0x80) {
                    out += "\\x";
                    out += kHex[c >> 4];
                    out += kHex[c & 0xF];
                } else {
                    out += static_cast<char>(c);
                }
        }
        ++i;
    }
    out += '"';
    return out;
}

std::string formatValue(const telephony::Value& value) {
    struct Visitor {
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
