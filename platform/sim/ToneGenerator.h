#pragma once
// Call-progress and signalling tones as a far end or a network sends them: one frequency (or a pair) at a
// level, switched on and off in a repeating cadence. Owned by whoever transmits it.
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/sim/CardNames.h"

namespace kelthar::sim {

struct ToneShape {
    double hz = 425;             // whole hertz: one second of the tone then repeats exactly
    double hz2 = 0;              // second frequency, 0 for none
    double level = 0.25;         // peak amplitude as a fraction of full scale
    std::vector<int> cadenceMs;  // on, off, on, off...; empty: continuous
    int reversalMs = 0;          // the phase reversed this often, 0 for never
    double amDepth = 0;          // amplitude modulated at 15 Hz this deep, 0 for none

    // An exchange's busy tone, off its nominal 425 Hz as exchanges are, within the band the plan allows.
    static ToneShape busy() { return {440, 0, 0.25, {250, 250}}; }
    static ToneShape ringBack() { return {425, 0, 0.25, {1000, 4000}}; }
    static ToneShape faxCng() { return {1100, 0, 0.25, {500, 3000}}; }
    static ToneShape faxCed() { return {2100, 0, 0.25, {}}; }
    // What a fax of today answers with: 2100 Hz modulated at 15 Hz by 20 %, its phase reversed every 450 ms.
    static ToneShape faxAnsam() { return {2100, 0, 0.25, {}, 450, 0.2}; }
    static ToneShape steady(double hz) { return {hz, 0, 0.25, {}}; }
};

class ToneGenerator {
public:
    explicit ToneGenerator(ToneShape shape);
    void next(LinearBlock& out);

private:
    ToneShape shape_;
    std::shared_ptr<const std::vector<std::int16_t>>
        wave_;  // one second, shared by every generator of the tone
    std::size_t position_ = 0;
    std::size_t segment_ = 0;       // index into the cadence
    std::int64_t segmentLeft_ = 0;  // samples left in it
    std::int64_t reversalLeft_ = 0;  // samples until the phase reverses
    int sign_ = 1;
};

}  // namespace kelthar::sim
