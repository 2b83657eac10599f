#include "platform/card/ToneDetector.h"

#include <array>
#include <cstdlib>

#include "platform/card/Goertzel.h"

namespace kelthar::card {

namespace {

// A tone counts as present when it carries most of the block's energy above a floor level; the two-tone
// R2 MF signals put at most half their energy on any one frequency and never qualify.
constexpr float kMinShare = 0.7F;
constexpr float kMinRms = 0.003F;

// Advances a track by one block; answers true when the state changed (the finished run is then recorded).
bool step(auto& track, bool present) {
    if (present == track.on) {
        ++track.run;
        return false;
    }
    if (track.on)
        track.lastOn = track.run;
    else
        track.lastOff = track.run;
    track.on = present;
    track.run = 1;
    return true;
}

}  // namespace

bool ToneDetector::near(int blocks, int ms, int toleranceMs) {
    return std::abs(blocks * kTickMs - ms) <= toleranceMs;
}

Heard ToneDetector::feed(std::span<const std::uint8_t> block) {
    static const GoertzelFilter k425(425), k1100(1100), k2100(2100);
    bool has425 = false, has1100 = false, has2100 = false;
    if (!isIdle(block)) {
        const DecodedBlock decoded = DecodedBlock::of(block);
        if (decoded.rms() >= kMinRms) {
            const auto shares = GoertzelFilter::shares<3>(decoded, {&k425, &k1100, &k2100});
            has425 = shares[0] >= kMinShare;
            has1100 = !has425 && shares[1] >= kMinShare;
            has2100 = !has425 && !has1100 && shares[2] >= kMinShare;
        }
    }
    Heard heard = update425(has425);
    if (Heard fax = update1100(has1100); fax != Heard::Nothing) heard = fax;
    if (Heard fax = update2100(has2100); fax != Heard::Nothing) heard = fax;
    return heard;
}

Heard ToneDetector::update425(bool present) {
    Track& t = t425_;
    if (!step(t, present)) {
        // A long silence ends a busy episode: the next busy tone is a new one.
        if (!t.on && t.run * kTickMs > 1000) {
            t.busyCycles = 0;
            t.reported = false;
        }
        if (t.on && t.run * kTickMs > 350) t.busyCycles = 0;
        return Heard::Nothing;
    }
    if (present) {  // an off-segment just ended: did it complete a busy on/off pair?
        if (near(t.lastOn, 250, 80) && near(t.lastOff, 250, 80))
            ++t.busyCycles;
        else
            t.busyCycles = 0;
        if (t.busyCycles >= 2 && !t.reported) {
            t.reported = true;
            return Heard::Busy;
        }
        return Heard::Nothing;
    }
    // An on-segment just ended.
    if (near(t.lastOn, 1000, 250)) return Heard::RingBack;
    return Heard::Nothing;
}

Heard ToneDetector::update1100(bool present) {
    Track& t = t1100_;
    if (!step(t, present)) return Heard::Nothing;
    if (!present && near(t.lastOn, 500, 150) && !t.reported) {
        t.reported = true;
        return Heard::FaxCng;
    }
    return Heard::Nothing;
}

Heard ToneDetector::update2100(bool present) {
    Track& t = t2100_;
    if (step(t, present)) {
        if (!present) t.reported = false;
        return Heard::Nothing;
    }
    if (t.on && t.run * kTickMs >= 500 && !t.reported) {
        t.reported = true;
        return Heard::FaxCed;
    }
    return Heard::Nothing;
}

}  // namespace kelthar::card
