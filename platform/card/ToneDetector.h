#pragma once
// Listens to the audio a card port receives and recognises the tones of its span's tone plan by frequency
// band and cadence: busy and congestion tone (both heard as busy), ring-back, the fax calling tone CNG and the
// fax answer tone (CED, ANS with or without phase reversals, ANSam), and a fax's 300 bit/s preamble, which a
// fax that sends no answer tone still sends. Owned by its card port; runs on the thread that drives the card.
//
// Each band is watched by a bank of Goertzel filters close enough together that a tone anywhere in the band
// keeps most of its energy in one of them. A block counts for a band when that filter holds most of the
// block's energy; a run of blocks becomes an on or off segment only once it lasts two blocks, so a lone
// block (a phase reversal, a burst of the far party's speech) neither ends nor starts a segment.
#include <array>
#include <cstdint>
#include <span>

#include "platform/card/AudioBlock.h"
#include "platform/card/FskPreamble.h"
#include "telephony/TonePlan.h"

namespace kelthar::card {

enum class Heard : std::uint8_t { Nothing, RingBack, Busy, FaxCng, FaxCed, FaxPreamble };

class ToneDetector {
public:
    explicit ToneDetector(const telephony::TonePlan& plan = telephony::TonePlan::brazil());

    // Feeds one received block; answers a tone the moment its cadence is recognised: once per burst for
    // ring-back, once per episode for the others (an episode ends when the tone has been gone for longer than
    // its cadence's longest off segment).
    Heard feed(std::span<const std::uint8_t> block);
    // Forgets what was heard; the plan stays.
    void reset();

    // What the last block fed looked like, for listening to a recording.
    struct Look {
        float dbm0 = -99;  // the block's level
        int band = -1;     // the band that holds the tone, -1 for none
        float hz = 0;      // the strongest filter of that band
        float share = 0;   // the share of the block's energy at it
    };
    const Look& look() const { return look_; }

private:
    // A band's filters run from a guard below it to a guard above it, so that a tone's frequency can be told
    // by the strongest filter and its neighbours at any place in the band.
    struct Band {
        int loHz = 0, hiHz = 0;
        int firstFilter = 0, filters = 0;
        float spacingHz = 0;
    };
    static constexpr int kMaxBands = static_cast<int>(telephony::kToneKinds);
    static constexpr int kMaxFilters = 64;
    static constexpr int kHistory = 2 * static_cast<int>(telephony::kMaxToneSegments) * telephony::kToneMaxCycles;

    // What a run of blocks held: its length, its mean power, and the mean frequency of its tone blocks.
    struct Stretch {
        int blocks = 0;
        float energy = 0;
        float hz = 0;
        int tone = 0;  // blocks with a frequency in hz
        void add(const Stretch& o) {
            blocks += o.blocks;
            energy += o.energy;
            hz += o.hz;
            tone += o.tone;
        }
    };
    struct Segment {
        int ms = 0;
        float power = 0;  // mean per block
        float hz = 0;     // mean, 0 for none
    };
    // On/off history of one band.
    struct Track {
        bool on = false;
        Stretch run;      // the current segment
        Stretch against;  // blocks in a row that disagree with it, not yet a segment of their own
        // Finished segments, newest last; the oldest is the silence before any tone unless `lost`.
        std::array<Segment, kHistory> segments{};
        int count = 0;
        bool lost = false;
    };
    struct Rule {
        telephony::ToneKind kind;
        telephony::ToneRule rule;
        int band;
        int rearmMs;         // the band off this long ends an episode
        bool armed = true;   // not yet reported in this episode
        bool onRun = false;  // a steady tone reported in this on segment
    };
    struct Analysis {
        std::array<bool, kMaxBands> present{};
        std::array<float, kMaxBands> hz{};
        float energy = 0;
        bool fsk = false;
        std::array<float, kBlockSamples> samples{};  // when fsk
    };

    void analyse(std::span<const std::uint8_t> block, Analysis& a);
    Heard step(int band, const Analysis& a);
    bool matches(const Rule& rule, const Track& track) const;

    std::array<float, kMaxFilters> coeff_{};
    std::array<float, kMaxFilters> hz_{};
    int filters_ = 0;  // in use, the FSK filters included
    int fskFirst_ = 0;
    std::array<Band, kMaxBands> bands_{};
    int bandCount_ = 0;
    std::array<Track, kMaxBands> tracks_{};
    std::array<Rule, telephony::kToneKinds> rules_{};
    int ruleCount_ = 0;
    FskPreamble fsk_;
    bool fskArmed_ = true;
    int fskQuiet_ = 0;  // blocks since the FSK band last carried the signal
    Look look_;
};

}  // namespace kelthar::card
