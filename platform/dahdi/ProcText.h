#pragma once
// The small texts DAHDI reports in files (/proc/dahdi/N, a span's basechan in sysfs), read through the line's
// system-call table, and the numbers the line takes from them. Pure functions but for the reading; any
// thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/dahdi/DahdiSys.h"

namespace kelthar::dahdi {

// The start of the text file at `path` (its first 8 KiB: a span's page lists its 31 channels in about 2 KiB);
// nothing when it cannot be read or is empty.
std::optional<std::string> readProcText(DahdiSys& sys, const std::string& path);

// The number at the start of the first line of `text` that starts with one (after blanks): a span's page
// lists its channels one a line, first the channel number, while its header and counters start with letters.
std::optional<int> firstNumberOfALine(std::string_view text);

// The number after the first `label` in `text` (blanks between them skipped), as in "Timing slips: 3";
// nothing without the label or a number after it.
std::optional<std::uint64_t> numberAfter(std::string_view text, std::string_view label);

}  // namespace kelthar::dahdi
