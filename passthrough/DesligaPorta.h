#pragma once
#include <cstdint>

#include "passthrough/Context.h"

namespace kelthar::passthrough {

// Releases a port: stops a playback in progress, hangs up and clears the ring counter, logging each step.
// The port must be 1 to 60.
void DesligaPorta(Context& ctx, std::int32_t Port);

}  // namespace kelthar::passthrough
