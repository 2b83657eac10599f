/*
 * Builds the test signals for the tone detector and holds the table of cases that says what should
 * be heard in each. A case is turned into linear samples by render, which asks onAt whether the
 * cadence sounds at each moment, and toAlaw then encodes the result for the detector. Levels are
 * worked out against the peak of a 0 dBm0 sine, so a case's dBm0 figure fixes the amplitude before
 * any noise is added. The same case and offset give the same samples on each run, as the noise is
 * seeded from the offset.
 */
#include "tests/card/ToneCases.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <ostream>
#include <random>

#include "platform/card/Alaw.h"

namespace kelthar::card::tones {

namespace {

constexpr double kRate = 8000;
// Peak of an 0 dBm0 sine in 16-bit A-law samples (full scale is +3.14 dBm0).
const double kZeroDbm0Peak = 32768 * std::pow(10.0, -3.14 / 20);

// Folds the time into one period and walks the entries, where even positions sound and odd ones
// are silent. With {250, 250, 750, 250}, 600 ms leaves 350 after the first entry and 100 after the
// second, which falls in the 750 ms burst. An entry's end belongs to the next one. A cadence needs
// an even number of entries, or its last burst would run into the first of the next period.
bool onAt(const std::vector<int>& cadence, double ms) {
    // A steady tone has no period, so it must leave before the division by one.
    if (cadence.empty()) return true;
    int period = 0;
    for (int c : cadence) period += c;
    double t = std::fmod(ms, period);
    for (std::size_t i = 0; i < cadence.size(); ++i) {
        if (t < cadence[i]) return i % 2 == 0;
        t -= cadence[i];
    }
    return false;
}

}  // namespace

void PrintTo(const ToneCase& c, std::ostream* out) {
    *out << c.name;
}

std::vector<std::int16_t> render(const ToneCase& c, int offsetMs) {
    // The offset moves the tone within the detector's blocks: offset 7 gives 307 ms or 2456
    // samples of lead, which is 15 blocks of 160 and 56 samples more.
    const auto lead = static_cast<std::size_t>((kLeadMs + offsetMs) * kRate / 1000);
    const auto length = static_cast<std::size_t>(c.lengthMs * kRate / 1000);
    std::vector<double> x(lead + length, 0.0);
    // The 0 dBm0 peak is about 22,800, so a tone at -10 dBm0 peaks near 7,200 and one at -40 near
    // 228.
    const double peak = kZeroDbm0Peak * std::pow(10.0, c.dbm0 / 20);
    double phase = 0;
    // Time runs from the tone's start and not the buffer's, so cadence and phase are the same at
    // each offset.
    for (std::size_t n = 0; n < length; ++n) {
        const double t = static_cast<double>(n) / kRate;
        const double ms = t * 1000;
        // The buffer starts as zeros, so skipping a sample leaves silence, to which noise may
        // still be added.
        if (!onAt(c.cadenceMs, ms)) continue;
        double v = 0;
        switch (c.shape) {
            case Shape::Tone:
                v = std::sin(2 * std::numbers::pi * c.hz * t);
                break;
            case Shape::Reversals:
            case Shape::ReversalsAm: {
                // Every other 450 ms stretch is reversed: 460 ms gives 1 and is reversed, 910 ms
                // gives 2 and is not.
                const bool reversed = static_cast<int>(ms / 450) % 2 == 1;
                v = std::sin(2 * std::numbers::pi * c.hz * t + (reversed ? std::numbers::pi : 0));
                // The modulating factor runs from 0.8 to 1.2; dividing by 1.2 keeps the loudest
                // point at the case's peak.
                if (c.shape == Shape::ReversalsAm) v *= (1 + 0.2 * std::sin(2 * std::numbers::pi * 15 * t)) / 1.2;
                break;
            }
            case Shape::V21Flags: {
                constexpr int kFlag[8] = {0, 1, 1, 1, 1, 1, 1, 0};
                // A bit lasts about 26.7 samples, so its number is taken from the time to keep
                // rounding from building up. Sample 100 is at 12.5 ms, giving 3.75 and so bit 3, a
                // mark.
                const auto bit = static_cast<std::size_t>(t * 300);
                // The phase is accumulated so that it stays continuous when the frequency changes
                // between bits; computing it from the time would make it jump there and spread
                // energy outside the two tones.
                phase += 2 * std::numbers::pi * (kFlag[bit % 8] ? 1650 : 1850) / kRate;
                v = std::sin(phase);
                break;
            }
            case Shape::MfPair:
                // Halving the sum keeps the pair within the case's peak, which puts each of the
                // two tones 6 dB below the stated level.
                v = (std::sin(2 * std::numbers::pi * c.hz * t) + std::sin(2 * std::numbers::pi * c.hz2 * t)) / 2;
                break;
        }
        x[lead + n] = v * peak;
    }
    // Zero means no noise at all, not noise as loud as the tone. Otherwise it is added to the
    // whole buffer, lead and pauses included; at 20 dB its RMS is a tenth of the sounding tone's.
    if (c.snrDb > 0) {
        // The noise's power against the tone's while it sounds.
        const double sigma = peak / std::sqrt(2.0) * std::pow(10.0, -c.snrDb / 20);
        // A seed taken from the offset makes a failure repeatable while giving each alignment
        // different noise.
        std::mt19937 random(static_cast<unsigned>(1234 + offsetMs));
        std::normal_distribution<double> noise(0, sigma);
        for (double& v : x) v += noise(random);
    }
    std::vector<std::int16_t> out(x.size());
    // Clamping comes before the narrowing, since noise can carry a sample past 16 bits and the
    // cast would turn it into an unrelated value.
    std::transform(x.begin(), x.end(), out.begin(), [](double v) {
        return static_cast<std::int16_t>(std::clamp(std::lround(v), -32768L, 32767L));
    });
    return out;
}

std::vector<std::uint8_t> toAlaw(std::span<const std::int16_t> samples, double gainDb) {
    const double gain = std::pow(10.0, gainDb / 20);
    std::vector<std::uint8_t> out(samples.size());
    // The product goes on as an int because it may not fit 16 bits: at +6 dB a sample of 32767
    // becomes about 65,380.
    std::transform(samples.begin(), samples.end(), out.begin(),
                   [gain](std::int16_t s) { return alaw::encode(static_cast<int>(std::lround(s * gain))); });
    return out;
}

const std::vector<ToneCase>& standardCases() {
    using S = Shape;
    // With 1000 ms on and 4000 off, bursts start at 0, 5000 and 10,000 ms, so the 11,200 ms case
    // expects three rings and the 6200 ms ones two.
    const std::vector<int> busy{250, 250}, ring{1000, 4000}, cng{500, 3000};
    // Built on the first call and kept for the whole run, so the returned reference stays valid.
    // Rows follow ToneCase's field order; only MF pairs give the trailing hz2, and the V.21 rows
    // leave hz at 0 because their shape does not read it.
    static const std::vector<ToneCase> cases{
        // Busy anywhere in 400-450 Hz (the filters are 16.7 Hz apart: 408 and 442 lie between two), -3 to
        // -40 dBm0, in noise.
        {"Busy400Hz", S::Tone, 400, -3, busy, 0, 3000, Heard::Busy, 1100, 1},
        {"Busy408Hz", S::Tone, 408, -10, busy, 0, 3000, Heard::Busy, 1100, 1},
        {"Busy425HzAtMinus40", S::Tone, 425, -40, busy, 20, 3000, Heard::Busy, 1100, 1},
        {"Busy440HzInNoise10dB", S::Tone, 440, -20, busy, 10, 3000, Heard::Busy, 1100, 1},
        {"Busy442Hz", S::Tone, 442, -20, busy, 0, 3000, Heard::Busy, 1100, 1},
        {"Busy450HzAtMinus40", S::Tone, 450, -40, busy, 0, 3000, Heard::Busy, 1100, 1},
        {"BusyCadence230On270Off", S::Tone, 425, -10, {230, 270}, 0, 3000, Heard::Busy, 1100, 1},
        // Congestion is told as busy, and its long bursts are no rings.
        {"Congestion", S::Tone, 425, -10, {250, 250, 750, 250}, 0, 4000, Heard::Busy, 1600, 1},
        // Each ring-back burst is one ring.
        {"RingBack400Hz", S::Tone, 400, -10, ring, 0, 11'200, Heard::RingBack, 1100, 3},
        {"RingBack450HzAtMinus40", S::Tone, 450, -40, ring, 20, 6200, Heard::RingBack, 1100, 2},
        {"RingBack433HzInNoise10dB", S::Tone, 433, -20, ring, 10, 6200, Heard::RingBack, 1100, 2},
        // CNG at 1100 ± 38 Hz, once per episode; a second episode is told again.
        {"Cng1062Hz", S::Tone, 1062, -10, cng, 0, 4000, Heard::FaxCng, 600, 1},
        {"Cng1100HzAtMinus40", S::Tone, 1100, -40, cng, 0, 4000, Heard::FaxCng, 600, 1},
        {"Cng1138Hz", S::Tone, 1138, -3, cng, 0, 4000, Heard::FaxCng, 600, 1},
        {"Cng1120HzInNoise6dB", S::Tone, 1120, -20, cng, 6, 4000, Heard::FaxCng, 600, 1},
        {"CngTwoEpisodes", S::Tone, 1100, -10, {500, 3000, 500, 8000}, 0, 13'000, Heard::FaxCng, 600, 2},
        // CED and ANS at 2100 ± 15 Hz, steady, with phase reversals, and ANSam.
        {"Ced2085Hz", S::Tone, 2085, -10, {}, 0, 2000, Heard::FaxCed, 600, 1},
        {"Ced2115HzAtMinus40", S::Tone, 2115, -40, {}, 0, 2000, Heard::FaxCed, 600, 1},
        {"Ced2100HzInNoise6dB", S::Tone, 2100, -20, {}, 6, 2000, Heard::FaxCed, 600, 1},
        {"AnsReversals2100Hz", S::Reversals, 2100, -10, {}, 0, 3000, Heard::FaxCed, 1000, 1},
        {"AnsReversals2112HzInNoise6dB", S::Reversals, 2112, -20, {}, 6, 3000, Heard::FaxCed, 1000, 1},
        {"AnsAm", S::ReversalsAm, 2100, -10, {}, 0, 3000, Heard::FaxCed, 1000, 1},
        {"AnsAmInNoise6dB", S::ReversalsAm, 2100, -20, {}, 6, 3000, Heard::FaxCed, 1000, 1},
        // A fax that sends no answer tone: its preamble.
        {"V21Preamble", S::V21Flags, 0, -10, {}, 0, 1000, Heard::FaxPreamble, 600, 1},
        {"V21PreambleAtMinus40", S::V21Flags, 0, -40, {}, 0, 1000, Heard::FaxPreamble, 600, 1},
        {"V21PreambleInNoise6dB", S::V21Flags, 0, -20, {}, 6, 1000, Heard::FaxPreamble, 600, 1},
        // Nothing else is a tone of the plan.
        {"DialTone", S::Tone, 425, -10, {}, 0, 8000, Heard::Nothing, 0, 0},
        {"Cadence375On375Off", S::Tone, 425, -10, {375, 375}, 0, 6000, Heard::Nothing, 0, 0},
        {"Cadence500On500Off", S::Tone, 425, -10, {500, 500}, 0, 6000, Heard::Nothing, 0, 0},
        {"Cadence750On250Off", S::Tone, 425, -10, {750, 250}, 0, 8000, Heard::Nothing, 0, 0},
        {"BusyCadenceAt500Hz", S::Tone, 500, -10, busy, 0, 4000, Heard::Nothing, 0, 0},
        {"CngCadenceAt1200Hz", S::Tone, 1200, -10, cng, 0, 4000, Heard::Nothing, 0, 0},
        {"SteadyAt2000Hz", S::Tone, 2000, -10, {}, 0, 3000, Heard::Nothing, 0, 0},
        {"QuietBusyAtMinus50", S::Tone, 425, -50, busy, 0, 4000, Heard::Nothing, 0, 0},
        {"ForwardMfPair", S::MfPair, 1380, -10, {}, 0, 3000, Heard::Nothing, 0, 0, 1500},
        {"BackwardMfPairNear1100", S::MfPair, 1140, -10, {}, 0, 3000, Heard::Nothing, 0, 0, 1020},
        {"ForwardMfPairInFskBand", S::MfPair, 1620, -10, {}, 0, 3000, Heard::Nothing, 0, 0, 1740},
        {"ForwardMfPairsPulsing", S::MfPair, 1740, -10, {150, 100}, 0, 3000, Heard::Nothing, 0, 0, 1860},
    };
    return cases;
}

}  // namespace kelthar::card::tones
