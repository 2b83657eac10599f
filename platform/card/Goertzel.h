#pragma once
// Goertzel analysis of 20 ms blocks: how much of a block's energy lies at one frequency.
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <span>

#include "platform/card/AudioBlock.h"

namespace kelthar::card {

// One received block, decoded once for every frequency asked of it.
struct DecodedBlock {
    std::array<float, kBlockSamples> samples{};
    float energy = 0;  // sum of squared samples

    static DecodedBlock of(std::span<const std::uint8_t> block) {
        DecodedBlock d;
        for (std::size_t i = 0; i < block.size() && i < d.samples.size(); ++i) {
            d.samples[i] = alaw::decode(block[i]);
            d.energy += d.samples[i] * d.samples[i];
        }
        return d;
    }
    // Root-mean-square level as a fraction of full scale.
    float rms() const { return std::sqrt(energy / static_cast<float>(samples.size())) / 32768.0F; }
};

class GoertzelFilter {
public:
    explicit GoertzelFilter(double hz)
        : hz_(hz), coeff_(static_cast<float>(2 * std::cos(2 * std::numbers::pi * hz / kSampleRate))) {}

    double hz() const { return hz_; }

    // Share of the block's energy at this frequency, 0..1 (1 for a pure tone at it).
    float share(const DecodedBlock& block) const {
        if (block.energy <= 0) return 0;
        float s1 = 0, s2 = 0;
        for (float x : block.samples) {
            const float s0 = x + coeff_ * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        const float power = s1 * s1 + s2 * s2 - coeff_ * s1 * s2;
        return 2 * power / (static_cast<float>(block.samples.size()) * block.energy);
    }

    // Shares of several filters at once: their recurrences run side by side in one pass over the samples.
    template <std::size_t N>
    static std::array<float, N> shares(const DecodedBlock& block,
                                       const std::array<const GoertzelFilter*, N>& filters,
                                       std::size_t count = N) {
        std::array<float, N> s1{}, s2{}, coeff{}, out{};
        for (std::size_t f = 0; f < count; ++f) coeff[f] = filters[f]->coeff_;
        if (block.energy <= 0) return out;
        for (float x : block.samples)
            for (std::size_t f = 0; f < N; ++f) {
                const float s0 = x + coeff[f] * s1[f] - s2[f];
                s2[f] = s1[f];
                s1[f] = s0;
            }
        for (std::size_t f = 0; f < count; ++f) {
            const float power = s1[f] * s1[f] + s2[f] * s2[f] - coeff[f] * s1[f] * s2[f];
            out[f] = 2 * power / (static_cast<float>(block.samples.size()) * block.energy);
        }
        return out;
    }

private:
    double hz_;
    float coeff_;
};

// A block of idle code (digital silence) needs no analysis.
inline bool isIdle(std::span<const std::uint8_t> block) {
    for (std::uint8_t b : block)
        if (b != alaw::kIdle) return false;
    return true;
}

}  // namespace kelthar::card
