#pragma once
// Numbers as machines read them: in the metrics, the JSON status, the call records and the R2 traces. They
// never follow the locale (the service runs under pt_BR.UTF-8, whose decimal separator is a comma, and Qt
// takes the environment's locale for the whole process), so they are written with std::to_chars and never
// with printf or a stream. Pure functions; any thread.
#include <cstdint>
#include <string>

namespace kelthar {

// `value` with `places` digits after a decimal point: "61.500". A value that is not finite is written as
// the exposition formats and most readers take it: "NaN", "+Inf", "-Inf".
std::string decimal(double value, int places);

// `value` in decimal, at least `width` digits, zeros in front: appendPadded(s, 7, 2) appends "07". A
// negative value gets its '-' before the zeros.
void appendPadded(std::string& out, long long value, int width);
std::string padded(long long value, int width);

}  // namespace kelthar
