#pragma once
// Recognises the preamble a fax sends before its first frame: HDLC flags (01111110) at 300 bit/s on the
// 1650/1850 Hz channel of a 300 bit/s FSK modem. A fax machine that sends no answer tone still sends it.
//
// The signal is brought down to baseband around 1750 Hz, and the sign of its phase step tells mark from space
// sample by sample. Flags back to back make runs of six marks and two spaces; a string of them is the preamble.
// Owned by a tone detector; runs on its thread.
#include <array>
#include <cstdint>
#include <span>

namespace kelthar::card {

class FskPreamble {
public:
    // Feeds samples that follow the previous ones; answers true once enough flags have been seen in a row.
    bool feed(std::span<const float> samples);
    // The samples fed next do not follow the previous ones.
    void restart();

private:
    static constexpr int kSmooth = 12;  // samples in the baseband low-pass (a moving sum)
    static constexpr int kLag = 8;      // samples over which the phase step is taken
    void endRun();

    std::array<float, kSmooth> re_{}, im_{};
    float sumRe_ = 0, sumIm_ = 0;
    std::array<float, kLag> lastRe_{}, lastIm_{};  // the low-pass's last outputs
    int phase_ = 0;   // position in the 1750 Hz oscillator's 32-sample period
    int filled_ = 0;  // samples in the low-pass so far
    int at_ = 0;      // next slot of the low-pass ring
    int lagAt_ = 0;   // next slot of the lag ring

    bool mark_ = false;  // the current run's symbol
    int run_ = 0;        // its length in samples
    int against_ = 0;    // samples in a row of the other symbol, not yet taken as a new run
    int lastSpace_ = 0;  // length of the space run before the current mark run
    int flags_ = 0;      // flags in a row
};

}  // namespace kelthar::card
