#pragma once
// Tear-down of calls that will not be connected: busy or fax tone frees the whole pair, and the fifth
// unanswered ring hangs up the calling port. The relay's thread; Port 1 to 60.
#include <cstdint>

#include "passthrough/Context.h"

namespace kelthar::passthrough {

inline constexpr std::int32_t kNoAnswerRings = 5;

void olibBusyDetected(Context& ctx, std::int16_t Port);
void olibFaxDetected(Context& ctx, std::int16_t Port);
void olibCalling(Context& ctx, std::int16_t Port);

}  // namespace kelthar::passthrough
