#pragma once
// How the scripted component writes values in its trace: integers in decimal, texts in double quotes with
// quotes, backslashes, control characters and bytes that are not UTF-8 escaped, booleans as true/false.
#include <string>
#include <string_view>

#include "telephony/Value.h"

namespace kelthar::platform {

std::string quoteText(std::string_view bytes);
// A value as an argument or an answer; buffers are not written (empty result).
std::string formatValue(const telephony::Value& value);

}  // namespace kelthar::platform
