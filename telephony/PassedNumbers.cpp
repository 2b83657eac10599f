/*
 * Writes a PassedNumbers as a single tab-separated line and reads it back. Both directions share
 * the marker words below, so a change to one of them makes notes already written unreadable.
 * Reading is strict about field count, marker and digits, and gives no numbers at all from a line
 * that fails.
 */
#include "telephony/PassedNumbers.h"

#include <array>

namespace kelthar::telephony {

namespace {

constexpr std::string_view kDecoded = "decoded", kNotDecoded = "not decoded";
// The A-number field when the caller withheld it.
constexpr std::string_view kRestrictedField = "restricted";

// A tab inside a value would shift the fields after it, and a line break would split the note;
// each becomes one space.
std::string clean(std::string_view field) {
    std::string out(field);
    for (char& c : out)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return out;
}

// True for empty text, which lets a number that was not read pass the check.
bool allDigits(std::string_view text) {
    for (const char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

std::string toNoteText(const PassedNumbers& numbers) {
    std::string text(numbers.decoded ? kDecoded : kNotDecoded);
    text.append("\t").append(clean(numbers.bNumber));
    text.append("\t").append(numbers.aRestricted ? std::string(kRestrictedField) : clean(numbers.aNumber));
    text.append("\t").append(clean(numbers.category));
    text.append("\t").append(clean(numbers.reason));
    return text;
}

PassedNumbers passedNumbersFrom(std::string_view text) {
    // Fields the text lacks stay empty views, so looking at fields[2] is fine even when only one
    // was found.
    std::array<std::string_view, 5> fields{};
    std::size_t count = 0;
    while (count < fields.size()) {
        const auto tab = text.find('\t');
        fields[count++] = text.substr(0, tab);
        if (tab == std::string_view::npos) break;
        text.remove_prefix(tab + 1);
    }
    PassedNumbers numbers;
    const bool restricted = fields[2] == kRestrictedField;
    if (count != fields.size() || (fields[0] != kDecoded && fields[0] != kNotDecoded) || !allDigits(fields[1]) ||
        (!restricted && !allDigits(fields[2]))) {
        numbers.reason = "nota ilegível";
        return numbers;
    }
    numbers.decoded = fields[0] == kDecoded;
    numbers.reason = fields[4];
    // A note marked not decoded yields its reason only, even if number fields were filled in.
    if (!numbers.decoded) return numbers;
    numbers.bNumber = fields[1];
    numbers.aRestricted = restricted;
    if (!restricted) numbers.aNumber = fields[2];
    numbers.category = fields[3];
    return numbers;
}

}  // namespace kelthar::telephony
