#pragma once
// Listens to the audio a card port receives and recognises Brazilian call-progress and fax tones by their
// frequency (Goertzel) and their cadence: busy tone (425 Hz, 250 ms on / 250 ms off), ring-back (425 Hz,
// 1 s on / 4 s off), fax calling tone CNG (1100 Hz, 0.5 s on / 3 s off) and fax answer tone CED (2100 Hz,
// steady). Owned by its card port; runs on the thread that drives the card.
#include <array>
#include <cstdint>
#include <span>

#include "platform/card/AudioBlock.h"

namespace kelthar::card {

enum class Heard : std::uint8_t { Nothing, RingBack, Busy, FaxCng, FaxCed };

class ToneDetector {
public:
    // Feeds one received block; answers a tone the moment its cadence is recognised (once per burst for
    // ring-back, once per episode for the others).
    Heard feed(std::span<const std::uint8_t> block);
    void reset() { *this = ToneDetector{}; }

private:
    // On/off history of one frequency, in blocks.
    struct Track {
        bool on = false;
        int run = 0;         // blocks in the current state
        int lastOn = 0;      // length of the last finished on-segment
        int lastOff = 0;     // length of the last finished off-segment
        int busyCycles = 0;  // consecutive on/off pairs of busy cadence
        bool reported = false;
    };
    static bool near(int blocks, int ms, int toleranceMs);
    Heard update425(bool present);
    Heard update1100(bool present);
    Heard update2100(bool present);

    Track t425_, t1100_, t2100_;
};

}  // namespace kelthar::card
