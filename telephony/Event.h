#pragma once
// One component event as it crosses the boundary: its dispatch id and its parameters in order.
#include <array>
#include <cstdint>

#include "telephony/Value.h"

namespace kelthar::telephony {

struct Event {
    std::int16_t dispId = 0;
    std::uint8_t argc = 0;
    std::array<Value, 4> args{};
};

}  // namespace kelthar::telephony
