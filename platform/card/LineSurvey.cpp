/*
 * Turns A-law audio into on and off segments, then into tones with cadences and plan text. feed()
 * cuts the codes into 20 ms blocks, finds the strongest frequency in a block and grows the current
 * run in run_, while against_ holds blocks that disagree until close() stores the run as a
 * segment. finish() has to come before tones(), because the last run is in no segment until then.
 */
#include "platform/card/LineSurvey.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "platform/card/Goertzel.h"

namespace kelthar::card {

namespace {

// The voice band, scanned every 10 Hz.
constexpr int kLowHz = 300, kHighHz = 3400, kStepHz = 10;
// A block is one tone when one frequency holds this share of its energy (as the detector takes it).
constexpr float kMinShare = 0.6F;
// Quieter blocks count as silence however pure their tone; measured against kZeroDbm0Rms, the
// limit is about -44.3 dBm0.
constexpr float kMinRms = 0.003F;
// The blocks of one tone lie within this of its mean.
constexpr float kSameToneHz = 15;
// A cadence's durations repeat to within this share (or 40 ms).
constexpr double kSameDuration = 0.15;
constexpr float kZeroDbm0Rms = 0.4924F;

// Built on the first call and kept. It reaches one step past the band at both ends, to 290 and
// 3410 Hz, so that a peak from 300 to 3400 Hz has a neighbour on either side to interpolate with.
const std::vector<GoertzelFilter>& scan() {
    static const std::vector<GoertzelFilter> filters = [] {
        std::vector<GoertzelFilter> f;
        for (int hz = kLowHz - kStepHz; hz <= kHighHz + kStepHz; hz += kStepHz) f.emplace_back(hz);
        return f;
    }();
    return filters;
}

// The 40 ms floor decides up to about 267 ms, the share beyond: 1000 and 1150 match (limit 172.5),
// 1000 and 1200 do not (limit 180).
bool sameDuration(int a, int b) {
    return std::abs(a - b) <= std::max(40.0, kSameDuration * std::max(a, b));
}

int round10(double ms) {
    return static_cast<int>(std::lround(ms / 10)) * 10;
}

}  // namespace

void LineSurvey::feed(std::span<const std::uint8_t> codes) {
    pending_.insert(pending_.end(), codes.begin(), codes.end());
    std::size_t at = 0;
    for (; at + kBlockSamples <= pending_.size(); at += kBlockSamples) {
        const DecodedBlock decoded = DecodedBlock::of(std::span(pending_).subspan(at, kBlockSamples));
        const auto& filters = scan();
        std::vector<float> share(filters.size());
        std::size_t peak = 1;
        for (std::size_t f = 0; f < filters.size(); ++f) {
            share[f] = filters[f].share(decoded);
            if (f >= 1 && f + 1 < filters.size() && share[f] > share[peak]) peak = f;
        }
        const float rms = decoded.rms();
        const bool tonal = rms >= kMinRms && share[peak] >= kMinShare;
        float hz = 0;
        if (tonal) {
            // A parabola through the logs of the peak and its neighbours places the tone between
            // scan steps: logs of -0.4, -0.1 and -0.2 give a curve of -0.4 and an offset of 0.25,
            // so 2.5 Hz above the peak's filter. The 1e-6 keeps the log of a zero share finite.
            const float below = std::log(share[peak - 1] + 1e-6F), at0 = std::log(share[peak] + 1e-6F),
                        above = std::log(share[peak + 1] + 1e-6F);
            const float curve = below - 2 * at0 + above;
            const float offset = curve < 0 ? std::clamp(0.5F * (below - above) / curve, -1.0F, 1.0F) : 0;
            hz = static_cast<float>(filters[peak].hz()) + offset * kStepHz;
        }
        const float dbm0 = rms > 0 ? 20 * std::log10(rms / kZeroDbm0Rms) : -99;
        ++blocks_;
        const Stats block{1, tonal ? 1 : 0, tonal ? hz : 0.0, tonal ? dbm0 : 0.0};
        const bool agrees =
            run_.blocks == 0 || (on_ ? tonal && std::abs(hz - run_.hz / std::max(1, run_.tone)) <= kSameToneHz : !tonal);
        if (run_.blocks == 0) on_ = tonal;
        if (agrees) {
            // A lone silent block inside a tone is taken back into the run: ten tone blocks, a
            // silent one and another tone block make 240 ms, and the silent one leaves the means
            // alone.
            run_.add(against_);
            run_.add(block);
            against_ = {};
        } else {
            if (against_.blocks == 0 || againstOn_ != tonal) against_ = {};
            againstOn_ = tonal;
            against_.add(block);
            if (against_.blocks >= 2) close();
        }
    }
    // Codes short of a whole block wait for the next call: of 400, two blocks of 160 are used and
    // 80 stay.
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at));
}

void LineSurvey::close() {
    if (run_.blocks > 0) {
        Segment s;
        s.ms = run_.blocks * kTickMs;
        // blocks_ already counts those in against_, which came after the run: at block 62, with 10
        // in the run and 2 against, the start is 50 blocks in, at 1.0 s.
        s.startS = static_cast<double>(blocks_ - run_.blocks - against_.blocks) * kTickMs / 1000;
        s.on = on_;
        if (on_ && run_.tone > 0) {
            s.hz = static_cast<float>(run_.hz / run_.tone);
            s.dbm0 = static_cast<float>(run_.db / run_.tone);
        }
        segments_.push_back(s);
    }
    on_ = againstOn_;
    run_ = against_;
    against_ = {};
}

void LineSurvey::finish() {
    if (against_.blocks > 0) close();  // the disagreeing blocks at the end make a segment of their own
    against_ = {};
    // Stores what the first close() moved into run_, or the run itself if nothing disagreed; with
    // no blocks fed it adds nothing.
    close();
}

std::vector<LineSurvey::Tone> LineSurvey::tones() const {
    // The on segments, grouped by frequency; each group's share of the time on.
    struct Group {
        double hz = 0, db = 0;
        int ms = 0, n = 0;
    };
    std::vector<Group> groups;
    for (const Segment& s : segments_) {
        if (!s.on) continue;
        auto g = std::find_if(groups.begin(), groups.end(),
                              [&](const Group& g) { return std::abs(g.hz / g.n - s.hz) <= kSameToneHz; });
        if (g == groups.end()) g = groups.insert(groups.end(), Group{});
        g->hz += s.hz;
        g->db += s.dbm0;
        g->ms += s.ms;
        ++g->n;
    }
    std::sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) { return a.ms > b.ms; });
    std::vector<Tone> tones;
    for (const Group& g : groups) {
        Tone tone{static_cast<float>(g.hz / g.n), static_cast<float>(g.db / g.n), {}};
        // The tone's on segments and the time between them, from its first burst to its last.
        std::vector<int> sequence;
        bool started = false;
        for (const Segment& s : segments_) {
            const bool mine = s.on && std::abs(s.hz - tone.hz) <= kSameToneHz;
            if (mine) {
                sequence.push_back(s.ms);
                started = true;
            } else if (started) {
                // An odd length means the last entry is a burst, so a gap opens here; otherwise
                // the open gap grows. Another tone counts as gap too: 400 on, 200 silent, 100 of
                // another tone, 400 on gives 400/300/400.
                if (sequence.size() % 2 == 1)
                    sequence.push_back(s.ms);
                else
                    sequence.back() += s.ms;
            }
        }
        if (sequence.size() % 2 == 0 && !sequence.empty()) sequence.pop_back();  // the silence after the last burst
        if (sequence.size() <= 1) {
            tone.cadenceMs = sequence;  // steady
        } else {
            // The shortest on/off period the sequence repeats (the last burst may be cut short: left out).
            const std::size_t whole = sequence.size() - 1;
            // If no shorter period fits, the whole sequence is the cadence. Steps of two keep a
            // period starting with an on and ending with an off: 1000/4000/1000/4000/600 leaves
            // out the 600 and gives a period of 2.
            std::size_t period = whole;
            for (std::size_t p = 2; p < whole; p += 2) {
                bool repeats = true;
                for (std::size_t i = p; i < whole && repeats; ++i) repeats = sameDuration(sequence[i], sequence[i % p]);
                if (repeats) {
                    period = p;
                    break;
                }
            }
            for (std::size_t i = 0; i < period; ++i) {
                double sum = 0;
                int n = 0;
                for (std::size_t j = i; j < whole; j += period) {
                    sum += sequence[j];
                    ++n;
                }
                tone.cadenceMs.push_back(static_cast<int>(sum / n));
            }
        }
        tones.push_back(tone);
    }
    return tones;
}

std::string LineSurvey::Tone::planLine() const {
    // Rounds outwards to multiples of 5, so the band never gets narrower than 25 Hz either side:
    // 427 Hz gives 400-455.
    const int lo = static_cast<int>(std::floor((hz - 25) / 5)) * 5, hi = static_cast<int>(std::ceil((hz + 25) / 5)) * 5;
    std::string line = std::to_string(lo) + "-" + std::to_string(hi) + " Hz, ";
    if (cadenceMs.size() <= 1) {
        // A steady tone gets only a minimum, three quarters of what was heard but from 40 to 450
        // ms: 300 ms gives 230+, 5000 ms gives 450+.
        const int min = std::min(450, cadenceMs.empty() ? 450 : round10(cadenceMs[0] * 0.75));
        return line + std::to_string(std::max(40, min)) + "+ ms, 1 ciclo";
    }
    for (std::size_t i = 0; i < cadenceMs.size(); ++i) {
        if (i > 0) line += "/";
        // A quarter either way: 1000/4000 becomes 750-1250/3000-5000.
        line += std::to_string(std::max(40, round10(cadenceMs[i] * 0.75))) + "-" +
                std::to_string(round10(cadenceMs[i] * 1.25));
    }
    return line + (cadenceMs.size() == 2 ? " ms, 2 ciclos" : " ms, 1 ciclo");
}

}  // namespace kelthar::card
