#pragma once
// R2 line-signal pass-through: a seizure from the exchange side joins the pair, every line signal either port
// receives is repeated on the other, and idle releases each port in turn. The relay's thread; Port 1 to
// 60.
#include <cstdint>

#include "passthrough/Context.h"

namespace kelthar::passthrough {

void olibR2Received(Context& ctx, std::int16_t Port, std::int16_t Signal);

}  // namespace kelthar::passthrough
