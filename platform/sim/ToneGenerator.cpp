/*
 * Plays tones by looping one stored second of samples. waveOf() computes that second and shares it
 * between generators of the same tone, while each generator keeps its own place in the wave, the
 * cadence and the phase reversals. next() moves these on sample by sample, so a tone runs on
 * unbroken from one block to the next.
 */
#include "platform/sim/ToneGenerator.h"

#include <cmath>
#include <map>
#include <mutex>
#include <numbers>
#include <tuple>

namespace kelthar::sim {

namespace {

std::int64_t samplesOf(int ms) {
    return static_cast<std::int64_t>(ms) * kSampleRate / 1000;
}

// One second of each tone, computed once: tones are sent on many timeslots at a time.
std::shared_ptr<const std::vector<std::int16_t>> waveOf(double hz, double hz2, double level, double amDepth) {
    static std::mutex mutex;
    static std::map<std::tuple<long, long, long, long>, std::shared_ptr<const std::vector<std::int16_t>>> cache;
    // Whole numbers make equal tones match exactly: a level of 0.25 becomes 250000.
    const auto key =
        std::make_tuple(std::lround(hz), std::lround(hz2), std::lround(level * 1e6), std::lround(amDepth * 1e6));
    std::lock_guard lock(mutex);
    auto& wave = cache[key];
    if (!wave) {
        auto samples = std::make_shared<std::vector<std::int16_t>>(kSampleRate);
        // A pair splits the amplitude so that the sum stays within the level: at 0.25 a single
        // tone peaks near 8192, each of two near 4096.
        const double amplitude = level * 32767 / (hz2 > 0 ? 2 : 1);
        for (int n = 0; n < kSampleRate; ++n) {
            const double t = 2 * std::numbers::pi * n / kSampleRate;
            // Uses the rounded frequency of the key, so the second holds whole cycles and loops
            // without a jump.
            double value = std::sin(std::get<0>(key) * t);
            if (hz2 > 0) value += std::sin(std::get<1>(key) * t);
            // 15 Hz repeats within the second; the peak stays at the level.
            if (amDepth > 0) value *= (1 + amDepth * std::sin(15 * t)) / (1 + amDepth);
            (*samples)[static_cast<std::size_t>(n)] =
                static_cast<std::int16_t>(std::lrint(value * amplitude));
        }
        wave = std::move(samples);
    }
    return wave;
}

}  // namespace

ToneGenerator::ToneGenerator(ToneShape shape)
    : shape_(std::move(shape)), wave_(waveOf(shape_.hz, shape_.hz2, shape_.level, shape_.amDepth)) {
    if (!shape_.cadenceMs.empty()) segmentLeft_ = samplesOf(shape_.cadenceMs[0]);
    reversalLeft_ = samplesOf(shape_.reversalMs);
}

void ToneGenerator::next(LinearBlock& out) {
    const auto& wave = *wave_;
    for (auto& sample : out) {
        const bool on = shape_.cadenceMs.empty() || segment_ % 2 == 0;
        sample = on ? static_cast<std::int16_t>(sign_ * wave[position_]) : std::int16_t{0};
        // The count runs on through silent segments, as does the position in the wave.
        if (shape_.reversalMs > 0 && --reversalLeft_ <= 0) {
            sign_ = -sign_;
            reversalLeft_ = samplesOf(shape_.reversalMs);
        }
        if (++position_ == wave.size()) position_ = 0;
        // With {250, 250}, segment 0 sounds, segment 1 is silent, and the index then wraps to 0.
        if (!shape_.cadenceMs.empty() && --segmentLeft_ <= 0) {
            segment_ = (segment_ + 1) % shape_.cadenceMs.size();
            segmentLeft_ = samplesOf(shape_.cadenceMs[segment_]);
        }
    }
}

}  // namespace kelthar::sim
