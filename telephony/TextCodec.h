#pragma once
// Conversions between the component's wide (UTF-16) texts and the program's narrow (UTF-8) texts.
// Bytes that are not valid UTF-8 travel through wide text as lone surrogates U+DC80..U+DCFF and come back
// as the same bytes, so a caller id made of any bytes reaches the log unchanged (and there escaped).
#include <string>
#include <string_view>

namespace kelthar::telephony {

std::u16string toWide(std::string_view narrow);
std::string toNarrow(std::u16string_view wide);

// Drops an incomplete UTF-8 sequence at the end of a text cut at a fixed length.
std::string_view trimPartialUtf8Tail(std::string_view text);

// How escapeText writes what must not appear as itself.
enum class EscapeStyle {
    LogLine,     // one log line: C1 controls and the Unicode line separators become \uHHHH too
    QuotedText,  // inside double quotes: '"' and '\\' are escaped too
};

// Writes control characters as \n, \r, \t or \xHH and bytes that are not UTF-8 as \xHH; valid UTF-8
// otherwise passes unchanged.
std::string escapeText(std::string_view text, EscapeStyle style);
// The same, written at the end of `out`.
void appendEscapedText(std::string& out, std::string_view text, EscapeStyle style);

// Length of the valid UTF-8 sequence at the start of s, or 0 when s does not start with one.
std::size_t utf8SequenceLength(std::string_view s);

}  // namespace kelthar::telephony
