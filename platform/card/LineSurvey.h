#pragma once
// What a line carries, told from a recording of it: its tones' frequencies, levels and cadences, found by a
// fine scan of the voice band rather than the plan's bands, so that a tone no plan knows yet is found too.
// From them, the tone plan line that would recognise each tone. Used offline, by the listening command.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kelthar::card {

class LineSurvey {
public:
    struct Segment {
        double startS = 0;
        int ms = 0;
        bool on = false;
        float hz = 0;     // on segments: the mean frequency
        float dbm0 = 0;   // on segments: the mean level
    };
    // One tone: its segments' frequency, and its on/off durations in order, starting with an on.
    struct Tone {
        float hz = 0;
        float dbm0 = 0;
        std::vector<int> cadenceMs;
        // The plan line (the value of a tom-* key) that recognises it.
        std::string planLine() const;
    };

    // Feeds 8 kHz A-law, in any amounts.
    void feed(std::span<const std::uint8_t> codes);
    // Ends the recording.
    void finish();

    const std::vector<Segment>& segments() const { return segments_; }
    // The tones heard, the most heard first.
    std::vector<Tone> tones() const;

private:
    struct Stats {
        int blocks = 0, tone = 0;
        double hz = 0, db = 0;
        void add(const Stats& o) {
            blocks += o.blocks;
            tone += o.tone;
            hz += o.hz;
            db += o.db;
        }
    };
    void close();

    std::vector<std::uint8_t> pending_;
    std::vector<Segment> segments_;
    long blocks_ = 0;
    bool on_ = false;  // the run being built: a tone or not
    Stats run_, against_;  // its blocks, and the blocks in a row that disagree with it
    bool againstOn_ = false;
};

}  // namespace kelthar::card
