#include "platform/card/MfDetector.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/card/Alaw.h"

namespace kelthar::card {

namespace {

// Signal n's two frequencies, as indices into the direction's six (R2's weights 0, 1, 2, 4, 7, 11).
struct Pair {
    int low, high;
};
constexpr std::array<Pair, 15> kPairs{{
    {0, 1}, {0, 2}, {1, 2}, {0, 3}, {1, 3}, {2, 3}, {0, 4}, {1, 4},
    {2, 4}, {3, 4}, {0, 5}, {1, 5}, {2, 5}, {3, 5}, {4, 5},
}};
constexpr bool pairsDistinct() {
    for (std::size_t a = 0; a < kPairs.size(); ++a) {
        if (kPairs[a].low >= kPairs[a].high) return false;
        for (std::size_t b = a + 1; b < kPairs.size(); ++b)
            if (kPairs[a].low == kPairs[b].low && kPairs[a].high == kPairs[b].high) return false;
    }
    return true;
}
static_assert(pairsDistinct(), "fifteen different pairs of six frequencies");

// A window a register takes: at least -40 dBm0 per frequency (both together, in linear samples, about 225
// RMS), well under the weakest signal the R2 registers must take (-35 dBm0).
constexpr float kMinEnergy = 150.0F * 150.0F * MfDetector::kWindow;
constexpr float kMinPairShare = 0.55F;  // the two frequencies carry most of the window
constexpr float kMaxTwist = 5.0F;       // the weaker within 7 dB of the stronger
constexpr float kMaxThird = 0.2F;       // any third frequency 7 dB under the weaker
constexpr int kWindowsToChange = 2;

}  // namespace

int mfSignalOf(int i, int j) {
    for (std::size_t n = 0; n < kPairs.size(); ++n)
        if (kPairs[n].low == i && kPairs[n].high == j) return static_cast<int>(n) + 1;
    return 0;
}

MfDetector::MfDetector(MfWay way) {
    const auto& hz = way == MfWay::Forward ? kForwardMfHz : kBackwardMfHz;
    for (std::size_t f = 0; f < hz.size(); ++f)
        coeff_[f] = static_cast<float>(2 * std::cos(2 * std::numbers::pi * hz[f] / kSampleRate));
}

int MfDetector::classify(std::span<const std::uint8_t> window) const {
    std::array<float, kWindow> x{};
    float energy = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        x[i] = alaw::decode(window[i]);
        energy += x[i] * x[i];
    }
    if (energy < kMinEnergy) return 0;
    // Eight lanes, the last two idle, so that the six recurrences run side by side in vector registers.
    std::array<float, 8> s1{}, s2{}, coeff{};
    std::copy(coeff_.begin(), coeff_.end(), coeff.begin());
    for (const float v : x)
        for (std::size_t f = 0; f < 8; ++f) {
            const float s0 = v + coeff[f] * s1[f] - s2[f];
            s2[f] = s1[f];
            s1[f] = s0;
        }
    std::array<float, 6> share{};
    for (std::size_t f = 0; f < 6; ++f)
        share[f] = 2 * (s1[f] * s1[f] + s2[f] * s2[f] - coeff_[f] * s1[f] * s2[f]) / (kWindow * energy);
    std::array<int, 6> order{0, 1, 2, 3, 4, 5};
    std::partial_sort(order.begin(), order.begin() + 3, order.end(),
                      [&](int a, int b) { return share[static_cast<std::size_t>(a)] > share[static_cast<std::size_t>(b)]; });
    const float first = share[static_cast<std::size_t>(order[0])];
    const float second = share[static_cast<std::size_t>(order[1])];
    const float third = share[static_cast<std::size_t>(order[2])];
    if (first + second < kMinPairShare || second * kMaxTwist < first || third > second * kMaxThird) return 0;
    return mfSignalOf(std::min(order[0], order[1]), std::max(order[0], order[1]));
}

MfDetector::Change MfDetector::step(int seen, int offsetMs) {
    if (seen == candidate_) {
        ++run_;
    } else {
        candidate_ = seen;
        run_ = 1;
    }
    if (run_ < kWindowsToChange || candidate_ == on_) return {};
    // A signal gives way to another only through silence: two windows of another pair end the first one
    // first, and the new one counts from there.
    if (on_ != 0 && candidate_ != 0) {
        on_ = 0;
        run_ = 0;
        return {true, 0, offsetMs};
    }
    on_ = candidate_;
    return {true, on_, offsetMs - (kWindowsToChange - 1) * kTickMs / 2};
}

std::array<MfDetector::Change, 2> MfDetector::feed(std::span<const std::uint8_t> block) {
    std::array<Change, 2> changes{};
    for (std::size_t w = 0; w < 2; ++w) {
        const auto window = block.subspan(w * kWindow, kWindow);
        changes[w] = step(classify(window), static_cast<int>(w) * kTickMs / 2);
    }
    return changes;
}

}  // namespace kelthar::card
