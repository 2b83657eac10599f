#pragma once
// Goertzel analysis of one 20 ms block: how much of the block's energy lies at one frequency.
#include <cmath>
#include <numbers>
#include <span>

#include "platform/sim/AudioBlock.h"

namespace kelthar::sim {

struct BlockAnalysis {
    double energy = 0;  // sum of squared samples
    std::span<const float> samples;

    // Share of the block's energy at `hz`, 0..1 (1 for a pure tone at that frequency).
    double share(double hz) const {
        if (energy <= 0) return 0;
        const double coeff = 2 * std::cos(2 * std::numbers::pi * hz / kSampleRate);
        double s1 = 0, s2 = 0;
        for (float x : samples) {
            const double s0 = x + coeff * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
        return 2 * power / (static_cast<double>(samples.size()) * energy);
    }
    // Root-mean-square level as a fraction of full scale.
    double rms() const {
        return samples.empty() ? 0 : std::sqrt(energy / static_cast<double>(samples.size())) / 32768.0;
    }
};

}  // namespace kelthar::sim
