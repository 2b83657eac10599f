// Tone detection on real samples: each tone the far ends send is recognised by frequency and cadence, and
// nothing else (the R2 MF pairs in particular) is taken for one.
#include <gtest/gtest.h>

#include <vector>

#include "platform/sim/CardNames.h"
#include "platform/sim/ToneGenerator.h"

namespace kelthar::sim {
namespace {

// Each row is one recording to synthesise and the full list of recognitions it must give. An empty
// list means the tone must pass unrecognised for the whole of `ms`.
struct Case {
    const char* name;
    ToneShape tone;
    int ms;
    std::vector<Heard> expected;  // in order, Nothing left out
};

// GoogleTest finds this overload by argument-dependent lookup and prints the row's name in failure
// messages instead of dumping the struct's bytes.
void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

// Runs a fresh generator into a fresh detector, so no cadence state carries over between cases.
// Time advances one block per tick, and a length that is not a multiple of kTickMs is rounded up
// to a whole block.
std::vector<Heard> listen(const ToneShape& shape, int ms) {
    ToneGenerator generator(shape);
    ToneDetector detector;
    std::vector<Heard> heard;
    for (int t = 0; t < ms; t += kTickMs) {
        LinearBlock samples;
        generator.next(samples);
        Block block;
        // The detector takes A-law, so the linear samples are encoded first.
        for (std::size_t i = 0; i < block.size(); ++i) block[i] = alaw::encode(samples[i]);
        // Repeats are kept, so a busy tone of 6000 ms that was reported once per cycle would fail
        // against the single Busy expected.
        if (Heard h = detector.feed(block); h != Heard::Nothing) heard.push_back(h);
    }
    return heard;
}

class ToneDetectorTest : public ::testing::TestWithParam<Case> {};

TEST_P(ToneDetectorTest, RecognisesByFrequencyAndCadence) {
    EXPECT_EQ(listen(GetParam().tone, GetParam().ms), GetParam().expected);
}

// The last argument turns each row's name into the test's name, so names must be unique and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Tones, ToneDetectorTest,
    ::testing::Values(Case{"BusyOnceForALongBusyTone", ToneShape::busy(), 6000, {Heard::Busy}},
                      Case{"BusyNeedsTwoCycles", ToneShape::busy(), 700, {}},
                      Case{"OneRingPerRingBackBurst",
                           ToneShape::ringBack(),
                           14'000,
                           {Heard::RingBack, Heard::RingBack, Heard::RingBack}},
                      Case{"FaxCallingTone", ToneShape::faxCng(), 4000, {Heard::FaxCng}},
                      Case{"FaxAnswerTone", ToneShape::faxCed(), 3000, {Heard::FaxCed}},
                      Case{"FaxAnsamWithReversals", ToneShape::faxAnsam(), 3000, {Heard::FaxCed}},
                      Case{"SteadyDialToneIsNeitherBusyNorRinging", ToneShape::steady(425), 8000, {}},
                      Case{"VoiceBandToneIsNothing", ToneShape::steady(1000), 4000, {}},
                      Case{"ForwardMfPairIsNothing", ToneShape{1380, 1500, 0.25, {}}, 3000, {}},
                      Case{"BackwardMfPairNear1100IsNothing", ToneShape{1140, 1020, 0.25, {}}, 3000, {}},
                      Case{"QuietBusyToneIsNothing", ToneShape{425, 0, 0.001, {250, 250}}, 4000, {}}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelthar::sim
