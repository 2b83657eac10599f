#pragma once
// Call-progress and signalling tones as a far end or a network sends them: one frequency (or a pair) at a
// level, switched on and off in a repeating cadence. Owned by whoever transmits it.
#include <cstdint>
#include <vector>

#include "platform/sim/AudioBlock.h"

namespace kelthar::sim {

struct ToneSpec {
    double hz = 425;
    double hz2 = 0;              // second frequency, 0 for none
    double level = 0.25;         // peak amplitude as a fraction of full scale
    std::vector<int> cadenceMs;  // on, off, on, off...; empty: continuous

    static ToneSpec busy() { return {425, 0, 0.25, {250, 250}}; }
    static ToneSpec ringBack() { return {425, 0, 0.25, {1000, 4000}}; }
    static ToneSpec faxCng() { return {1100, 0, 0.25, {500, 3000}}; }
    static ToneSpec faxCed() { return {2100, 0, 0.25, {}}; }
    static ToneSpec steady(double hz) { return {hz, 0, 0.25, {}}; }
};

class ToneGenerator {
public:
    explicit ToneGenerator(ToneSpec spec) : spec_(std::move(spec)) {}
    void next(LinearBlock& out);
    // Milliseconds since the tone started.
    std::int64_t elapsedMs() const { return samples_ * 1000 / kSampleRate; }

private:
    bool onAt(std::int64_t sample) const;

    ToneSpec spec_;
    std::int64_t samples_ = 0;
};

}  // namespace kelthar::sim
