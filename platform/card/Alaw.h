#pragma once
// G.711 A-law, the companding of E1 timeslots: 8-bit codes to 16-bit linear samples and back.
#include <cstdint>

namespace kelthar::card::alaw {

// The code an idle timeslot carries: A-law for 0 (positive).
inline constexpr std::uint8_t kIdle = 0xD5;

std::int16_t decode(std::uint8_t code);
std::uint8_t encode(int sample);

}  // namespace kelthar::card::alaw
