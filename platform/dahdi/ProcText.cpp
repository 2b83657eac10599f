/*
 * Fetches a short text through the system-call table and picks numbers out of it. Both parsers
 * move a view over the caller's text without copying it, and strip blanks themselves because
 * from_chars skips none. A missing number comes out as nullopt, so zero is not mistaken for a
 * failure.
 */
#include "platform/dahdi/ProcText.h"

#include <algorithm>
#include <charconv>

namespace kelthar::dahdi {

namespace {

constexpr std::size_t kProcTextMax = 8192;

}  // namespace

std::optional<std::string> readProcText(DahdiSys& sys, const std::string& path) {
    std::string text(kProcTextMax, '\0');
    const ssize_t n = sys.readText(path.c_str(), text.data(), text.size());
    if (n <= 0) return std::nullopt;
    text.resize(static_cast<std::size_t>(n));
    return text;
}

std::optional<int> firstNumberOfALine(std::string_view text) {
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without a newline leaves the view empty, which ends the loop after that
        // line.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        const std::size_t start = line.find_first_not_of(" \t");
        if (start == std::string_view::npos) continue;
        line.remove_prefix(start);
        int number = 0;
        const auto [past, error] = std::from_chars(line.data(), line.data() + line.size(), number);
        // from_chars stops at the first character past the digits, so "17 abc" gives 17. Lines
        // giving 0, a negative or an overflowing number are passed over and the next is tried.
        if (error == std::errc{} && past != line.data() && number > 0) return number;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> numberAfter(std::string_view text, std::string_view label) {
    const std::size_t at = text.find(label);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = text.substr(at + label.size());
    // With nothing but blanks after the label the search gives npos; min turns that into the whole
    // length, since removing more than the view holds is undefined.
    rest.remove_prefix(std::min(rest.find_first_not_of(" \t"), rest.size()));
    std::uint64_t number = 0;
    const auto [past, error] = std::from_chars(rest.data(), rest.data() + rest.size(), number);
    if (error != std::errc{} || past == rest.data()) return std::nullopt;
    return number;
}

}  // namespace kelthar::dahdi
