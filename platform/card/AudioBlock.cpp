/*
 * Mixes blocks by summing decoded samples, while keeping the first source's codes so that a lone
 * source is returned without recoding.
 */
#include "platform/card/AudioBlock.h"

#include <algorithm>

namespace kelthar::card {

void BlockMixer::add(std::span<const std::uint8_t> codes) {
    const std::size_t n = std::min(codes.size(), single_.size());
    // Filling with idle first covers the tail when the source is shorter than a block.
    if (sources_ == 0) {
        single_.fill(alaw::kIdle);
        std::copy_n(codes.begin(), n, single_.begin());
    }
    for (std::size_t i = 0; i < n; ++i) sum_[i] += alaw::decode(codes[i]);
    ++sources_;
}

void BlockMixer::add(const LinearBlock& samples) {
    Block codes;
    for (std::size_t i = 0; i < codes.size(); ++i) codes[i] = alaw::encode(samples[i]);
    add(codes);
}

Block BlockMixer::result() const {
    if (sources_ == 0) return idleBlock();
    if (sources_ == 1) return single_;
    Block mixed;
    // The sum is not averaged; loud sources saturate in encode.
    for (std::size_t i = 0; i < mixed.size(); ++i) mixed[i] = alaw::encode(sum_[i]);
    return mixed;
}

}  // namespace kelthar::card
