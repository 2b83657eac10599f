#pragma once
// The tones an exchange or a fax may send, across the tolerances their standards allow, rendered as the
// card receives them: 8 kHz samples with the tone starting at any millisecond of a 20 ms block, optionally in
// white noise. Shared by the detector's tests and by the benchmark that sets it beside another detector.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/card/ToneDetector.h"

namespace kelthar::card::tones {

enum class Shape : std::uint8_t {
    Tone,         // hz, switched by the cadence (steady without one)
    Reversals,    // hz, its phase reversed every 450 ms
    ReversalsAm,  // the same, amplitude modulated by 15 Hz at 20 %
    V21Flags,     // HDLC flags at 300 bit/s, marks at 1650 Hz and spaces at 1850 Hz
    MfPair,       // hz and hz2 at once
};

struct ToneCase {
    const char* name;
    Shape shape;
    double hz;
    double dbm0;
    std::vector<int> cadenceMs;  // on, off, ...; empty: continuous
    double snrDb;                // white noise this far below the tone; 0 for none
    int lengthMs;                // of the tone, after the lead
    Heard expected;              // Nothing: nothing at all may be heard
    int withinMs;                // the first detection comes this soon after the tone starts
    int count;                   // times the expected tone is told
    double hz2 = 0;
};

void PrintTo(const ToneCase& c, std::ostream* out);

// Silence (or the case's noise) before the tone: long enough for a block to settle, plus the offset.
inline constexpr int kLeadMs = 300;

// The case's linear samples: kLeadMs + offsetMs of lead, then the tone for its length.
std::vector<std::int16_t> render(const ToneCase& c, int offsetMs);
// Samples to A-law, scaled by `gainDb` (clipped at full scale).
std::vector<std::uint8_t> toAlaw(std::span<const std::int16_t> samples, double gainDb = 0);

// Every case: those within the default plan and the standards, and those that must not be heard.
const std::vector<ToneCase>& standardCases();

}  // namespace kelthar::card::tones
