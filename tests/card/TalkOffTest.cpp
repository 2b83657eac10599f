// Recorded speech and music hold no tone of the plan, and the detector hears none in them: each recording on
// its own, and all of them as one long stream, at -10, 0 and +6 dB. Busy tone with the far party still
// talking under it is heard all the same. Prints the hours fed and the false detections per hour, by kind.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <map>

#include "tests/card/ToneCases.h"
#include "tests/card/ToneCorpus.h"

namespace kelthar::card::tones {
namespace {

constexpr std::array<double, 3> kGainsDb{-10, 0, 6};
constexpr std::array<const char*, 6> kHeardNames{"nothing", "ring-back", "busy", "CNG", "CED/ANS", "preamble"};

struct Tally {
    double hours = 0;
    std::map<std::string, int> told;  // "speech busy" -> count
};

class TalkOffTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { corpus_ = new std::vector<Recording>(loadCorpus()); }
    static void TearDownTestSuite() {
        delete corpus_;
        corpus_ = nullptr;
    }
    void SetUp() override {
        ASSERT_FALSE(corpus_->empty()) << "no recordings under " << kPromptFolder << " or " << kMusicFolder
                                       << " (tools/install-deps.sh installs them)";
    }

    static void feed(ToneDetector& detector, const Recording& r, double gainDb, Tally& tally) {
        const auto codes = toAlaw(r.samples, gainDb);
        for (std::size_t at = 0; at + kBlockSamples <= codes.size(); at += kBlockSamples)
            if (const Heard heard = detector.feed(std::span(codes).subspan(at, kBlockSamples));
                heard != Heard::Nothing) {
                ++tally.told[r.kind + " " + kHeardNames[static_cast<std::size_t>(heard)]];
                ADD_FAILURE() << r.path << " at " << gainDb << " dB: "
                              << kHeardNames[static_cast<std::size_t>(heard)] << " at "
                              << static_cast<double>(at) / 8000 << " s";
            }
        tally.hours += static_cast<double>(codes.size()) / 8000 / 3600;
    }

    static void print(const char* how, const Tally& tally) {
        std::printf("%s: %.2f h fed", how, tally.hours);
        for (const auto& [kind, count] : tally.told) std::printf(", %s %.2f/h", kind.c_str(), count / tally.hours);
        std::printf("%s\n", tally.told.empty() ? ", no false detection" : "");
    }

    static std::vector<Recording>* corpus_;
};

std::vector<Recording>* TalkOffTest::corpus_ = nullptr;

TEST_F(TalkOffTest, NothingHeardInEachRecording) {
    Tally tally;
    for (double gain : kGainsDb)
        for (const Recording& r : *corpus_) {
            ToneDetector detector;
            feed(detector, r, gain, tally);
        }
    print("file by file", tally);
}

TEST_F(TalkOffTest, NothingHeardInLongStreams) {
    Tally tally;
    for (double gain : kGainsDb)
        for (const char* kind : {"speech", "music"}) {
            ToneDetector detector;
            for (const Recording& r : *corpus_)
                if (r.kind == kind) feed(detector, r, gain, tally);
        }
    print("long streams", tally);
}

// Busy tone at -10 dBm0 for 4 s with the far party's speech under it, at each block alignment; the speech is a
// different stretch of the prompts each time.
TEST_F(TalkOffTest, BusyHeardWithSpeechUnderIt) {
    const auto speech = speechOf(*corpus_, 200);
    const ToneCase busy{"Busy", Shape::Tone, 425, -10, {250, 250}, 0, 4000, Heard::Busy, 1100, 1};
    for (double below : {10.0, 6.0, 0.0, -6.0, -10.0}) {
        int heard = 0;
        for (int offset = 0; offset < 20; ++offset) {
            const auto codes = toAlaw(withSpeech(busy, offset, speech, below));
            ToneDetector detector;
            bool busyHeard = false;
            for (std::size_t at = 0; at + kBlockSamples <= codes.size(); at += kBlockSamples) {
                const Heard h = detector.feed(std::span(codes).subspan(at, kBlockSamples));
                busyHeard |= h == Heard::Busy;
                EXPECT_TRUE(h == Heard::Nothing || h == Heard::Busy) << kHeardNames[static_cast<std::size_t>(h)];
            }
            heard += busyHeard;
        }
        std::printf("busy with speech %+.0f dB below it: heard %d/20\n", below, heard);
        if (below >= 10) {
            EXPECT_EQ(heard, 20);
        }
    }
}

}  // namespace
}  // namespace kelthar::card::tones
