/*
 * Formats numbers into stack buffers with to_chars; padded is appendPadded run on an empty string.
 */
#include "host/PlainNumbers.h"

#include <charconv>
#include <cmath>

namespace kelthar {

std::string decimal(double value, int places) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
    // 309 digits before the point, a sign and the point leave room for 89 places.
    char text[400];  // the largest double in fixed notation, with its decimals
    const auto written = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, places);
    if (written.ec != std::errc()) return "NaN";
    return {text, written.ptr};
}

void appendPadded(std::string& out, long long value, int width) {
    // The longest 64-bit value takes 20 characters, sign included.
    char text[24];
    const auto written = std::to_chars(text, text + sizeof text, value);
    const std::string_view digits(text, static_cast<std::size_t>(written.ptr - text));
    const bool negative = !digits.empty() && digits.front() == '-';
    if (negative) out += '-';
    const std::string_view bare = digits.substr(negative ? 1 : 0);
    // The width leaves out the sign: -7 at width 3 gives -007. Comparing first keeps the unsigned
    // subtraction from wrapping when the digits exceed the width.
    if (static_cast<int>(bare.size()) < width) out.append(static_cast<std::size_t>(width) - bare.size(), '0');
    out += bare;
}

std::string padded(long long value, int width) {
    std::string out;
    appendPadded(out, value, width);
    return out;
}

}  // namespace kelthar
