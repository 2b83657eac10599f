/*
 * Converts between A-law codes and linear samples by table lookup. Both tables are computed at
 * compile time from decodeOne and encodeOne, so a conversion at run time is one array read.
 */
#include "platform/card/Alaw.h"

#include <algorithm>
#include <array>

namespace kelthar::card::alaw {

namespace {

// Segment end points of the 13-bit magnitude (ITU-T G.711, table 1a).
constexpr std::array<int, 8> kSegmentEnd{0x1F, 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF};

// Code 0xFA xor 0x55 is 0xAF: sign bit set, segment 2, low bits 15, so (240 + 264) << 1 = 1008.
constexpr std::int16_t decodeOne(std::uint8_t code) {
    const int a = code ^ 0x55;
    int magnitude = (a & 0x0F) << 4;
    const int segment = (a & 0x70) >> 4;
    if (segment == 0)
        magnitude += 8;
    else
        magnitude = (magnitude + 0x108) << (segment - 1);
    return static_cast<std::int16_t>((a & 0x80) ? magnitude : -magnitude);
}

// Sample 1000 has magnitude 125, which falls in segment 2 and gives 0x2F, then 0xFA after the
// mask. Subtracting 1 for negatives keeps -32768 at magnitude 4095, inside the last segment.
constexpr std::uint8_t encodeOne(int sample) {
    const int mask = sample >= 0 ? 0xD5 : 0x55;
    const int magnitude = (sample >= 0 ? sample : -sample - 1) >> 3;  // 13-bit
    int segment = 0;
    while (segment < 8 && magnitude > kSegmentEnd[static_cast<std::size_t>(segment)]) ++segment;
    if (segment >= 8) return static_cast<std::uint8_t>(0x7F ^ mask);
    int code = segment << 4;
    code |= segment < 2 ? (magnitude >> 1) & 0x0F : (magnitude >> segment) & 0x0F;
    return static_cast<std::uint8_t>(code ^ mask);
}

constexpr std::array<std::int16_t, 256> kDecode = [] {
    std::array<std::int16_t, 256> table{};
    for (int i = 0; i < 256; ++i)
        table[static_cast<std::size_t>(i)] = decodeOne(static_cast<std::uint8_t>(i));
    return table;
}();

// Encoding depends only on the top 13 bits of a sample: one table entry for each of them.
constexpr std::array<std::uint8_t, 8192> kEncode = [] {
    std::array<std::uint8_t, 8192> table{};
    for (int i = 0; i < 8192; ++i) table[static_cast<std::size_t>(i)] = encodeOne((i - 4096) * 8);
    return table;
}();

}  // namespace

std::int16_t decode(std::uint8_t code) {
    return kDecode[code];
}

std::uint8_t encode(int sample) {
    // Mixed sums can exceed 16 bits, and the clamp keeps the index inside the table: 40000 becomes
    // 32767, then 4095 + 4096 = 8191, the last entry.
    sample = std::clamp(sample, -32768, 32767);
    return kEncode[static_cast<std::size_t>((sample >> 3) + 4096)];
}

}  // namespace kelthar::card::alaw
