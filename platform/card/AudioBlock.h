#pragma once
// One 20 ms block of a timeslot's audio (160 A-law samples at 8 kHz), and the mixing of the sources that
// feed a timeslot's transmit side. A block with one source is passed on byte for byte, so audio that
// crosses a bridge or the line arrives exactly as it was sent.
#include <array>
#include <cstdint>
#include <span>

#include "platform/card/Alaw.h"

namespace kelthar::card {

inline constexpr int kSampleRate = 8000;
inline constexpr int kTickMs = 20;
inline constexpr std::int64_t kTickUs = kTickMs * 1000;
inline constexpr int kBlockSamples = kSampleRate * kTickMs / 1000;

using Block = std::array<std::uint8_t, kBlockSamples>;
using LinearBlock = std::array<std::int16_t, kBlockSamples>;

inline Block idleBlock() {
    Block block;
    block.fill(alaw::kIdle);
    return block;
}

class BlockMixer {
public:
    void add(std::span<const std::uint8_t> codes);  // A-law, up to one block; the rest counts as silence
    void add(const LinearBlock& samples);
    bool empty() const { return sources_ == 0; }
    Block result() const;

private:
    std::array<int, kBlockSamples> sum_{};
    Block single_{};
    int sources_ = 0;
};

}  // namespace kelthar::card
