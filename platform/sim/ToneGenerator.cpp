#include "platform/sim/ToneGenerator.h"

#include <cmath>
#include <numbers>
#include <numeric>

namespace kelthar::sim {

bool ToneGenerator::onAt(std::int64_t sample) const {
    if (spec_.cadenceMs.empty()) return true;
    const std::int64_t period =
        std::accumulate(spec_.cadenceMs.begin(), spec_.cadenceMs.end(), std::int64_t{0});
    std::int64_t ms = (sample * 1000 / kSampleRate) % period;
    for (std::size_t i = 0; i < spec_.cadenceMs.size(); ++i) {
        if (ms < spec_.cadenceMs[i]) return i % 2 == 0;
        ms -= spec_.cadenceMs[i];
    }
    return false;
}

void ToneGenerator::next(LinearBlock& out) {
    constexpr double kTwoPi = 2 * std::numbers::pi;
    const double amplitude = spec_.level * 32767 / (spec_.hz2 > 0 ? 2 : 1);
    for (auto& sample : out) {
        double value = 0;
        if (onAt(samples_)) {
            const double t = static_cast<double>(samples_) / kSampleRate;
            value = std::sin(kTwoPi * spec_.hz * t);
            if (spec_.hz2 > 0) value += std::sin(kTwoPi * spec_.hz2 * t);
        }
        sample = static_cast<std::int16_t>(std::lround(value * amplitude));
        ++samples_;
    }
}

}  // namespace kelthar::sim
