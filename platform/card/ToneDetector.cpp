#include "platform/card/ToneDetector.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

#include "platform/card/Goertzel.h"

namespace kelthar::card {

using telephony::ToneKind;

namespace {

// A block counts for a band when one of its filters holds this share of the block's energy. A tone midway
// between two filters keeps 93% of its energy in each; the far party's speech 10 dB below it, or white noise
// at 6 dB, leaves well over this.
constexpr float kMinShare = 0.6F;
// Below this level (about -44 dBm0) a block is taken as silence; the plan's tones reach down to -40 dBm0.
constexpr float kMinRms = 0.003F;
// Filters are at most this far apart in a band: a tone between two loses at most 7% of its energy in a 20 ms
// block.
constexpr double kFilterSpacingHz = 17;
// A tone placed this far outside its band still counts: the frequency is told to within a few hertz.
constexpr float kEdgeSlackHz = 4;
// The bursts of one tone agree in frequency to within this.
constexpr float kBurstSpreadHz = 12;
// A cadence's silences carry at most this share of its bursts' power (6 dB below).
constexpr float kOffPowerRatio = 0.25F;
// Blocks a change must last to start a segment.
constexpr int kSettle = 2;
// The FSK channel of a fax's preamble, watched by filters across it: when they hold this share of a block's
// energy, the block is demodulated.
constexpr std::array<double, 5> kFskHz{1650, 1700, 1750, 1800, 1850};
constexpr float kFskShare = 0.45F;
// A preamble seen ends its episode after this long without the FSK channel.
constexpr int kFskRearmMs = 1000;
// A steady tone's episode ends after this long without it.
constexpr int kSteadyRearmMs = 1000;
// An 0 dBm0 sine's RMS as a fraction of full scale, in A-law.
constexpr float kZeroDbm0Rms = 0.4924F;

Heard heardOf(ToneKind kind) {
    switch (kind) {
        case ToneKind::Busy:
        case ToneKind::Congestion:
            return Heard::Busy;
        case ToneKind::RingBack:
            return Heard::RingBack;
        case ToneKind::FaxCng:
            return Heard::FaxCng;
        case ToneKind::FaxAns:
            return Heard::FaxCed;
    }
    return Heard::Nothing;
}

// When two tones are recognised in one block, a fax outranks busy, and busy outranks a ring.
int rank(Heard heard) {
    constexpr std::array<int, 6> kRank{0, 1, 2, 3, 3, 3};
    static_assert(static_cast<int>(Heard::FaxPreamble) == 5);
    return kRank[static_cast<std::size_t>(heard)];
}

// Energy shares of a bank of Goertzel filters, four at a time as the lanes of a 128-bit vector, all the
// groups of four side by side over the block's samples: the recurrences are independent, and interleaved they
// do not wait on one another.
using Lanes = float __attribute__((vector_size(16)));
constexpr int kLanes = 4;

template <int Groups>
void bank(const DecodedBlock& block, const float* coeff, float scale, float* out) {
    std::array<Lanes, Groups> c{}, s1{}, s2{};
    for (int g = 0; g < Groups; ++g)
        for (int f = 0; f < kLanes; ++f) c[g][f] = coeff[g * kLanes + f];
    for (float x : block.samples) {
        const Lanes xs = {x, x, x, x};
        for (int g = 0; g < Groups; ++g) {
            const Lanes s0 = (xs - s2[g]) + c[g] * s1[g];
            s2[g] = s1[g];
            s1[g] = s0;
        }
    }
    for (int g = 0; g < Groups; ++g) {
        const Lanes power = (s1[g] * s1[g] + s2[g] * s2[g] - c[g] * s1[g] * s2[g]) * scale;
        for (int f = 0; f < kLanes; ++f) out[g * kLanes + f] = power[f];
    }
}

template <std::size_t... G>
constexpr auto banks(std::index_sequence<G...>) {
    using Bank = void (*)(const DecodedBlock&, const float*, float, float*);
    return std::array<Bank, sizeof...(G)>{bank<static_cast<int>(G) + 1>...};
}

// `coeff` and `out` have room for `count` rounded up to four.
void shares(const DecodedBlock& block, const float* coeff, int count, float* out) {
    const float scale = block.energy > 0 ? 2 / (static_cast<float>(block.samples.size()) * block.energy) : 0;
    static constexpr auto kBanks = banks(std::make_index_sequence<16>());
    const int groups = (count + kLanes - 1) / kLanes;
    if (groups > 0) kBanks[static_cast<std::size_t>(groups - 1)](block, coeff, scale, out);
}

}  // namespace

ToneDetector::ToneDetector(const telephony::TonePlan& plan) {
    auto addFilter = [this](double hz) {
        hz_[static_cast<std::size_t>(filters_)] = static_cast<float>(hz);
        coeff_[static_cast<std::size_t>(filters_++)] =
            static_cast<float>(2 * std::cos(2 * std::numbers::pi * hz / kSampleRate));
    };
    for (const telephony::ToneKey& key : telephony::kToneKeys) {
        const telephony::ToneRule& r = plan[key.kind];
        if (!r.enabled) continue;
        int band = 0;
        while (band < bandCount_ && (bands_[band].loHz != r.loHz || bands_[band].hiHz != r.hiHz)) ++band;
        if (band == bandCount_) {
            const int intervals =
                std::max(1, static_cast<int>(std::ceil((r.hiHz - r.loHz) / kFilterSpacingHz)));
            const double spacing = double(r.hiHz - r.loHz) / intervals;
            if (filters_ + intervals + 3 + static_cast<int>(kFskHz.size()) > kMaxFilters) continue;
            bands_[bandCount_++] = {r.loHz, r.hiHz, filters_, intervals + 3, static_cast<float>(spacing)};
            for (int i = -1; i <= intervals + 1; ++i) addFilter(r.loHz + spacing * i);
        }
        int rearmMs = kSteadyRearmMs;
        if (!r.steady())
            for (int i = 1; i < r.segments; i += 2) rearmMs = std::max(rearmMs, r.cadence[i].max + 700);
        rules_[static_cast<std::size_t>(ruleCount_++)] = {key.kind, r, band, rearmMs};
    }
    fskFirst_ = filters_;
    for (double hz : kFskHz) addFilter(hz);
}

void ToneDetector::reset() {
    tracks_ = {};
    for (int i = 0; i < ruleCount_; ++i) {
        rules_[i].armed = true;
        rules_[i].onRun = false;
    }
    fsk_.restart();
    fskArmed_ = true;
    fskQuiet_ = 0;
    look_ = {};
}

void ToneDetector::analyse(std::span<const std::uint8_t> block, Analysis& a) {
    look_ = {};
    if (isIdle(block)) return;
    const DecodedBlock decoded = DecodedBlock::of(block);
    a.energy = decoded.energy;
    const float rms = decoded.rms();
    look_.dbm0 = rms > 0 ? 20 * std::log10(rms / kZeroDbm0Rms) : -99;
    if (rms < kMinRms) return;
    std::array<float, kMaxFilters> share{};
    shares(decoded, coeff_.data(), filters_, share.data());
    for (int b = 0; b < bandCount_; ++b) {
        const Band& band = bands_[b];
        // The strongest filter, a guard excepted, and the frequency its neighbours place the tone at.
        int peak = band.firstFilter + 1;
        for (int f = peak + 1; f < band.firstFilter + band.filters - 1; ++f)
            if (share[f] > share[peak]) peak = f;
        if (share[peak] < kMinShare || share[peak] <= look_.share) continue;
        constexpr float kTiny = 1e-6F;
        const float below = std::log(share[peak - 1] + kTiny), at = std::log(share[peak] + kTiny),
                    above = std::log(share[peak + 1] + kTiny);
        const float curve = below - 2 * at + above;
        const float offset = curve < 0 ? std::clamp(0.5F * (below - above) / curve, -1.0F, 1.0F) : 0;
        const float hz = hz_[peak] + offset * band.spacingHz;
        if (hz < band.loHz - kEdgeSlackHz || hz > band.hiHz + kEdgeSlackHz) continue;
        look_ = {look_.dbm0, b, hz, share[peak]};
    }
    if (look_.band >= 0) {
        a.present[static_cast<std::size_t>(look_.band)] = true;
        a.hz[static_cast<std::size_t>(look_.band)] = look_.hz;
    }
    float fsk = 0;
    for (int f = fskFirst_; f < filters_; ++f) fsk += share[f];
    a.fsk = fsk >= kFskShare;
    if (a.fsk) std::copy(decoded.samples.begin(), decoded.samples.end(), a.samples.begin());
}

Heard ToneDetector::feed(std::span<const std::uint8_t> block) {
    Analysis a;
    analyse(block, a);

    Heard heard = Heard::Nothing;
    for (int b = 0; b < bandCount_; ++b)
        if (Heard h = step(b, a); rank(h) > rank(heard)) heard = h;

    if (a.fsk) {
        fskQuiet_ = 0;
        if (fsk_.feed(a.samples) && fskArmed_) {
            fskArmed_ = false;
            heard = Heard::FaxPreamble;
        }
    } else {
        if (fskQuiet_++ == 0) fsk_.restart();
        if (fskQuiet_ * kTickMs >= kFskRearmMs) fskArmed_ = true;
    }
    return heard;
}

Heard ToneDetector::step(int b, const Analysis& a) {
    Track& t = tracks_[static_cast<std::size_t>(b)];
    const bool present = a.present[static_cast<std::size_t>(b)];
    const Stretch block{1, a.energy, a.hz[static_cast<std::size_t>(b)], present ? 1 : 0};
    bool ended = false;  // an on segment just ended
    if (present == t.on) {
        t.run.add(t.against);
        t.run.add(block);
        t.against = {};
    } else if (t.against.add(block), t.against.blocks >= kSettle) {
        if (t.count == kHistory) {
            std::copy(t.segments.begin() + 1, t.segments.end(), t.segments.begin());
            --t.count;
            t.lost = true;
        }
        const Stretch& r = t.run;
        t.segments[static_cast<std::size_t>(t.count++)] = {
            r.blocks * kTickMs, r.blocks > 0 ? r.energy / static_cast<float>(r.blocks) : 0,
            r.tone > 0 ? r.hz / static_cast<float>(r.tone) : 0};
        ended = t.on;
        t.on = present;
        t.run = t.against;
        t.against = {};
    }

    Heard heard = Heard::Nothing;
    for (int i = 0; i < ruleCount_; ++i) {
        Rule& r = rules_[static_cast<std::size_t>(i)];
        if (r.band != b) continue;
        if (!t.on) {
            r.onRun = false;
            if (t.run.blocks * kTickMs >= r.rearmMs) r.armed = true;
        }
        bool recognised = false;
        if (r.rule.steady()) {
            if (t.on && !r.onRun && t.run.blocks * kTickMs >= r.rule.cadence[0].min) {
                r.onRun = true;
                recognised = true;
            }
        } else {
            recognised = ended && matches(r, t);
        }
        if (!recognised) continue;
        // Each burst of ring-back is a ring; the other tones are told once per episode.
        if (r.kind != ToneKind::RingBack) {
            if (!r.armed) continue;
            r.armed = false;
        }
        if (Heard h = heardOf(r.kind); rank(h) > rank(heard)) heard = h;
    }
    return heard;
}

// The segments just finished, newest first, against the cadence read backwards from its last on segment,
// for all the cycles that confirm it. A tone's bursts keep one frequency and its silences are quiet, which
// rhythmic music is not: the bursts must agree in frequency and each silence be well below them. The segment
// before them must be an off at least as long as the cadence's last one, or the silence before any tone.
bool ToneDetector::matches(const Rule& r, const Track& t) const {
    const int n = r.rule.segments;
    const int needed = r.rule.cycles * n - 1;
    if (t.count < needed) return false;
    float lowHz = 1e9F, highHz = 0, quietestOn = 1e30F, loudestOff = 0;
    for (int k = 0; k < needed; ++k) {
        const int p = ((n - 2 - k) % n + n) % n;
        const Segment& s = t.segments[static_cast<std::size_t>(t.count - 1 - k)];
        if (!r.rule.cadence[static_cast<std::size_t>(p)].holds(s.ms)) return false;
        if (p % 2 == 0) {
            lowHz = std::min(lowHz, s.hz);
            highHz = std::max(highHz, s.hz);
            quietestOn = std::min(quietestOn, s.power);
        } else {
            loudestOff = std::max(loudestOff, s.power);
        }
    }
    if (highHz - lowHz > kBurstSpreadHz || loudestOff > quietestOn * kOffPowerRatio) return false;
    const int before = t.count - 1 - needed;
    if (before < 0 || (before == 0 && !t.lost)) return true;  // the silence before any tone
    return t.segments[static_cast<std::size_t>(before)].ms >= r.rule.cadence[static_cast<std::size_t>(n - 1)].min;
}

}  // namespace kelthar::card
