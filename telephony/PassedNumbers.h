#pragma once
// The numbers of a call passed through a bridge, as the card read them off the MF signalling that crossed it,
// and their form in the PassedNumbers note (telephony/LineNotes.h): one line of five tab-separated fields,
// "decoded" or "not decoded", the B-number, the A-number, the category's name, and why not decoded. A
// number not read is empty: a wrong number is worse than none. Plain data, any thread.
#include <string>
#include <string_view>

namespace kelthar::telephony {

struct PassedNumbers {
    bool decoded = false;
    std::string bNumber, aNumber;  // digits
    bool aRestricted = false;      // the caller's side withheld the A-number
    std::string category;          // as kR2CategoryNames names it; empty when none was read
    std::string reason;            // why not decoded

    bool operator==(const PassedNumbers&) const = default;
};

// The note's text, and back; a text that is not one gives a "not decoded" whose reason says so.
std::string toNoteText(const PassedNumbers& numbers);
PassedNumbers passedNumbersFrom(std::string_view text);

// What the call records' column and the status say of them.
inline constexpr std::string_view kRestrictedText = "restrito";

}  // namespace kelthar::telephony
