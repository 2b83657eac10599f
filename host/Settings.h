#pragma once
// The program's one setting: the A-number every port is given at start-up. --a-number replaces it.
#include <cstdint>
#include <string>
#include <string_view>

namespace kelthar {

inline constexpr std::string_view kDefaultANumber = "1140040000";

// A valid A-number is exactly ten digits.
bool isValidANumber(std::string_view digits);

// A count a setting takes (a number of files, of megabytes): digits only, 1 to 1 000 000 000; 0 when not.
std::uint64_t positiveCount(std::string_view digits);

}  // namespace kelthar
