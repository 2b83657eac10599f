#include "platform/card/FskPreamble.h"

#include <cmath>
#include <numbers>

namespace kelthar::card {

namespace {

// 1750 Hz at 8 kHz repeats every 32 samples.
constexpr int kPeriod = 32;
const std::array<std::array<float, kPeriod>, 2> kOscillator = [] {
    std::array<std::array<float, kPeriod>, 2> table{};
    for (int n = 0; n < kPeriod; ++n) {
        const double phase = 2 * std::numbers::pi * 1750.0 * n / 8000.0;
        table[0][static_cast<std::size_t>(n)] = static_cast<float>(std::cos(phase));
        table[1][static_cast<std::size_t>(n)] = static_cast<float>(-std::sin(phase));
    }
    return table;
}();

// A bit lasts 8000/300 = 26.7 samples: a flag's six marks 160 samples, the two spaces between flags 53.
constexpr int kMarkMin = 130, kMarkMax = 190;
constexpr int kSpaceMin = 35, kSpaceMax = 75;
// A run of the other symbol shorter than this is noise within the current run.
constexpr int kGlitch = 8;
// Flags in a row that make a preamble (a preamble lasts 1 s, 37 flags).
constexpr int kFlags = 8;

}  // namespace

void FskPreamble::restart() {
    *this = FskPreamble{};
}

void FskPreamble::endRun() {
    if (mark_) {
        if (run_ >= kMarkMin && run_ <= kMarkMax && lastSpace_ >= kSpaceMin && lastSpace_ <= kSpaceMax)
            ++flags_;
        else
            flags_ = 0;
    } else {
        lastSpace_ = run_;
        if (run_ < kSpaceMin || run_ > kSpaceMax) flags_ = 0;
    }
}

bool FskPreamble::feed(std::span<const float> samples) {
    for (float x : samples) {
        const auto p = static_cast<std::size_t>(phase_);
        phase_ = (phase_ + 1) % kPeriod;
        const float re = x * kOscillator[0][p], im = x * kOscillator[1][p];
        const auto slot = static_cast<std::size_t>(at_);
        at_ = (at_ + 1) % kSmooth;
        sumRe_ += re - re_[slot];
        sumIm_ += im - im_[slot];
        re_[slot] = re;
        im_[slot] = im;
        // Phase step over the last kLag samples: positive above 1750 Hz (space), negative below (mark). Taken
        // over several samples, it stands clear of the ripple the low-pass leaves.
        const auto lag = static_cast<std::size_t>(lagAt_);
        lagAt_ = (lagAt_ + 1) % kLag;
        const float step = sumIm_ * lastRe_[lag] - sumRe_ * lastIm_[lag];
        lastRe_[lag] = sumRe_;
        lastIm_[lag] = sumIm_;
        if (filled_ < kSmooth + kLag) {
            ++filled_;
            continue;
        }
        const bool mark = step < 0;
        if (mark == mark_) {
            run_ += against_ + 1;
            against_ = 0;
        } else if (++against_ >= kGlitch) {
            endRun();
            mark_ = mark;
            run_ = against_;
            against_ = 0;
        }
    }
    return flags_ >= kFlags;
}

}  // namespace kelthar::card
