/*
 * Makes text printable for logs or quoted strings, and carries bytes that may not be UTF-8 through
 * UTF-16 and back. utf8SequenceLength is the gate for both jobs: decodeAt runs only on a length it
 * has approved, and a byte it refuses is handled alone, so the scan picks up again at the next
 * byte. Narrow text sent through toWide and then toNarrow comes back byte for byte. The functions
 * share no state.
 */
#include "telephony/TextCodec.h"

#include <cstdint>
#include <cstring>

namespace kelthar::telephony {

namespace {

constexpr char16_t kEscapeBase = 0xDC00;  // a byte b that is not UTF-8 travels as U+DC00 + b (b >= 0x80)

// Strips the marker bits and joins six bits from each following byte, without checking them. For
// E2 82 AC: 0x2000 | 0x80 | 0x2C = U+20AC.
char32_t decodeAt(std::string_view s, std::size_t len) {
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    switch (len) {
        case 1:
            return b(0);
        case 2:
            return ((b(0) & 0x1Fu) << 6) | (b(1) & 0x3Fu);
        case 3:
            return ((b(0) & 0x0Fu) << 12) | ((b(1) & 0x3Fu) << 6) | (b(2) & 0x3Fu);
        default:
            return ((b(0) & 0x07u) << 18) | ((b(1) & 0x3Fu) << 12) | ((b(2) & 0x3Fu) << 6) | (b(3) & 0x3Fu);
    }
}

// Would encode a surrogate as three bytes without complaint, so toNarrow sorts those out before
// calling.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Pads with zeros and keeps only the lowest digits: 0x85 with four digits gives 0085.
void appendHex(std::string& out, unsigned value, int digits) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

// C1 controls (U+0080..U+009F) and U+2028/U+2029 would break a line in a text view.
bool breaksLine(char32_t c) {
    return (c >= 0x80 && c < 0xA0) || c == 0x2028 || c == 0x2029;
}

// Quotes and backslashes need escaping only outside the LogLine style. DEL (0x7F) is not plain in
// either case.
bool plain(unsigned char c, EscapeStyle style) {
    if (c < 0x20 || c >= 0x7F) return false;
    return style == EscapeStyle::LogLine || (c != '"' && c != '\\');
}

// Where the first byte that is not plain is, or text.size(). A caller id can be megabytes long: eight bytes
// are checked at a time, each word for a byte below 0x20 or above 0x7E (the classic bit tricks, exact for
// the question "is there one").
std::size_t plainRun(std::string_view text, EscapeStyle style) {
    constexpr std::uint64_t kOnes = 0x0101010101010101;
    constexpr std::uint64_t kHighs = 0x8080808080808080;
    std::size_t i = 0;
    if (style == EscapeStyle::LogLine) {
        for (; i + 8 <= text.size(); i += 8) {
            std::uint64_t word;
            // memcpy allows a load from any alignment. Byte order does not matter, as the word is
            // only asked whether it holds such a byte.
            std::memcpy(&word, text.data() + i, 8);
            // A tab, 0x09 - 0x20, wraps to 0xE9 and sets the high bit, while 'A' gives 0x21 and
            // does not. Masking with ~word drops bytes that had the high bit already. A borrow can
            // mark a neighbour wrongly, but only in a word that holds a real hit.
            const std::uint64_t below = (word - kOnes * 0x20) & ~word & kHighs;
            // Adding 1 turns 0x7F into 0x80 and leaves 0x7E below it; or-ing word in catches bytes
            // from 0x80 up.
            const std::uint64_t above = ((word + kOnes * (0x7F - 0x7E)) | word) & kHighs;
            if ((below | above) != 0) break;
        }
    }
    while (i < text.size() && plain(static_cast<unsigned char>(text[i]), style)) ++i;
    return i;
}

}  // namespace

std::string escapeText(std::string_view text, EscapeStyle style) {
    std::string out;
    appendEscapedText(out, text, style);
    return out;
}

// text must not be a view into out, because appending can move out's storage.
void appendEscapedText(std::string& out, std::string_view text, EscapeStyle style) {
    std::size_t i = plainRun(text, style);
    out.append(text.substr(0, i));  // the common case: nothing to escape
    if (i == text.size()) return;

    // Room for a few escapes only; a byte can grow to four characters, and the string then
    // reallocates by itself.
    out.reserve(out.size() + text.size() - i + 8);
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (plain(c, style)) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        if (c >= 0x80) {
            // A complete character is copied whole. A byte that starts none falls through to the
            // switch and becomes \x with two digits, so E2 82 followed by A gives \xE2\x82A.
            if (const std::size_t len = utf8SequenceLength(text.substr(i)); len > 0) {
                const char32_t decoded = decodeAt(text.substr(i), len);
                if (style == EscapeStyle::LogLine && breaksLine(decoded)) {
                    out += "\\u";
                    appendHex(out, decoded, 4);
                } else {
                    out.append(text.substr(i, len));
                }
                i += len;
                continue;
            }
        }
        switch (c) {
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            default:
                out += "\\x";
                appendHex(out, c, 2);
        }
        ++i;
    }
}

// Returns 0 for empty, malformed and cut-off input alike, so a caller cannot tell a truncated
// character from a bad one.
std::size_t utf8SequenceLength(std::string_view s) {
    if (s.empty()) return 0;
    const auto c0 = static_cast<unsigned char>(s[0]);
    std::size_t len = 0;
    if (c0 < 0x80) return 1;
    // C0 and C1 could only start overlong forms, and F5 upwards would exceed U+10FFFF, so they are
    // no lead bytes.
    if (c0 >= 0xC2 && c0 <= 0xDF)
        len = 2;
    else if (c0 >= 0xE0 && c0 <= 0xEF)
        len = 3;
    else if (c0 >= 0xF0 && c0 <= 0xF4)
        len = 4;
    else
        return 0;
    if (s.size() < len) return 0;
    for (std::size_t i = 1; i < len; ++i)
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return 0;
    const auto c1 = static_cast<unsigned char>(s[1]);
    // Overlong forms, surrogates and values above U+10FFFF are not UTF-8.
    if (c0 == 0xE0 && c1 < 0xA0) return 0;
    // Also protects the byte escapes: ED B2 80 would decode to U+DC80, the very unit that stands
    // for a lone byte 80.
    if (c0 == 0xED && c1 >= 0xA0) return 0;
    if (c0 == 0xF0 && c1 < 0x90) return 0;
    if (c0 == 0xF4 && c1 >= 0x90) return 0;
    return len;
}

std::u16string toWide(std::string_view narrow) {
    std::u16string out;
    // Enough for any input: no sequence yields more units than it has bytes.
    out.reserve(narrow.size());
    for (std::size_t i = 0; i < narrow.size();) {
        const std::size_t len = utf8SequenceLength(narrow.substr(i));
        if (len == 0) {
            out += static_cast<char16_t>(kEscapeBase + static_cast<unsigned char>(narrow[i]));
            ++i;
            continue;
        }
        const char32_t c = decodeAt(narrow.substr(i), len);
        if (c >= 0x10000) {
            // U+1F600 leaves 0xF600 after the subtraction; its top ten bits give D83D and its low
            // ten DE00.
            out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
        i += len;
    }
    return out;
}

std::string toNarrow(std::u16string_view wide) {
    std::string out;
    out.reserve(wide.size());
    for (std::size_t i = 0; i < wide.size(); ++i) {
        const char16_t u = wide[i];
        // Pairs must be tested before byte escapes, as a low half can lie in the escape range:
        // U+10080 is D800 DC80, and its second unit is not a byte 80.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
            wide[i + 1] <= 0xDFFF) {
            appendUtf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(wide[i + 1]) - 0xDC00));
            ++i;
        } else if (u >= kEscapeBase + 0x80 && u <= kEscapeBase + 0xFF) {
            out += static_cast<char>(u - kEscapeBase);  // a byte that came in as non-UTF-8
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            appendUtf8(out, 0xFFFD);  // any other lone surrogate
        } else {
            appendUtf8(out, u);
        }
    }
    return out;
}

// Judges only whether the last character is complete, not whether the text is valid. For 'a' E2 82
// it stops at E2, which needs three bytes and has two, and returns "a". The result views the same
// memory.
std::string_view trimPartialUtf8Tail(std::string_view text) {
    // Walk back over at most three continuation bytes to the lead byte of the last character.
    std::size_t start = text.size();
    for (int back = 0; back < 4 && start > 0; ++back) {
        --start;
        if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80) break;
    }
    // True only for empty text.
    if (start >= text.size()) return text;
    const auto lead = static_cast<unsigned char>(text[start]);
    std::size_t need = 1;
    if (lead >= 0xF0)
        need = 4;
    else if (lead >= 0xE0)
        need = 3;
    else if (lead >= 0xC0)
        need = 2;
    return text.size() - start < need ? text.substr(0, start) : text;
}

}  // namespace kelthar::telephony
