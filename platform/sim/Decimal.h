#pragma once
// Numbers with a fraction as the simulated card writes them in its reports: with a decimal point in every
// locale, so that a report reads the same wherever the program runs (a locale's decimal comma would break
// the format Scenarios.md gives, and the tools that read it).
#include <charconv>
#include <string>

namespace kelthar::sim {

// `value` rounded to `decimals` digits after the point, as printf's %.Nf does in the C locale:
// fixedPoint(1.5, 3) is "1.500".
inline std::string fixedPoint(double value, int decimals) {
    char text[64];
    const auto [end, error] =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    if (error != std::errc{}) return "?";  // past 10^60: no time or length the card reports
    return std::string(text, end);
}

}  // namespace kelthar::sim
