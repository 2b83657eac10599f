#pragma once
// Recognises the R2 inter-register (MFC) signals of one direction in a timeslot's audio: each signal is two
// of six frequencies (forward 1380-1980 Hz, backward 1140-540 Hz, 120 Hz apart), fifteen pairs, numbered as
// the R2 tables number them. It looks only at its own direction's six frequencies, so a tone of the other
// direction (an echo across the far end's hybrid) is never one of its signals.
//
// A signal may start anywhere inside a 20 ms block and a compelled cycle keeps it on for little more than the
// far side needs to recognise it, so each block is read as two 10 ms windows (100 Hz resolution, enough for
// frequencies 120 Hz apart); a signal is on after two windows in a row show the same pair, and off after two
// windows without it. A window holds a pair when its two strongest frequencies carry most of its energy, are
// within a few dB of each other and well above the third, at a level a register takes.
//
// Plain data, owned by whoever reads the direction; no allocation.
#include <array>
#include <cstdint>
#include <span>

#include "platform/card/AudioBlock.h"

namespace kelthar::card {

enum class MfWay : std::uint8_t { Forward, Backward };

// The six frequencies of each direction, lowest weight first: signal n is the n-th pair in R2's order.
inline constexpr std::array<double, 6> kForwardMfHz{1380, 1500, 1620, 1740, 1860, 1980};
inline constexpr std::array<double, 6> kBackwardMfHz{1140, 1020, 900, 780, 660, 540};

// Signal 1-15 for the frequencies i < j (indices into the direction's six), 0 when none.
int mfSignalOf(int i, int j);

class MfDetector {
public:
    static constexpr int kWindow = kBlockSamples / 2;  // 10 ms

    // A change of the signal heard: `signal` 1-15 on, or 0 when the last one went off.
    struct Change {
        bool changed = false;
        int signal = 0;
        int offsetMs = 0;  // into the block: where the window that decided it starts
    };

    explicit MfDetector(MfWay way);

    // One 20 ms block of A-law; at most two changes (one per window), in order.
    std::array<Change, 2> feed(std::span<const std::uint8_t> block);
    // The signal on now, 0 for none.
    int signal() const { return on_; }

private:
    int classify(std::span<const std::uint8_t> window) const;
    Change step(int seen, int offsetMs);

    std::array<float, 6> coeff_{};
    int on_ = 0;         // the signal on now
    int candidate_ = 0;  // what the last window showed
    int run_ = 0;        // windows in a row showing `candidate_`
};

}  // namespace kelthar::card
