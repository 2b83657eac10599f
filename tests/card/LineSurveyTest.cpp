// Listening to a line: the survey finds a tone no plan knows, with its frequency and cadence, and the plan
// line it proposes makes the detector recognise that tone.
#include <gtest/gtest.h>

#include "platform/card/LineSurvey.h"
#include "tests/card/ToneCases.h"

namespace kelthar::card::tones {
namespace {

struct SurveyCase {
    const char* name;
    ToneCase tone;
    std::vector<int> cadenceMs;  // what the survey should find, to within a block or two
};

void PrintTo(const SurveyCase& c, std::ostream* out) {
    *out << c.name;
}

class LineSurveyTest : public ::testing::TestWithParam<SurveyCase> {};

TEST_P(LineSurveyTest, ProposedPlanLineRecognisesTheTone) {
    const SurveyCase& c = GetParam();
    const auto codes = toAlaw(render(c.tone, 7));
    LineSurvey survey;
    survey.feed(codes);
    survey.finish();
    const auto tones = survey.tones();
    ASSERT_FALSE(tones.empty());
    EXPECT_NEAR(tones[0].hz, c.tone.hz, 3);
    EXPECT_NEAR(tones[0].dbm0, c.tone.dbm0, 1.5);
    ASSERT_EQ(tones[0].cadenceMs.size(), c.cadenceMs.size());
    for (std::size_t i = 0; i < c.cadenceMs.size(); ++i) EXPECT_NEAR(tones[0].cadenceMs[i], c.cadenceMs[i], 40);

    // The line, set as the busy tone of a plan that has nothing else, makes the detector tell busy.
    telephony::TonePlan plan;
    ASSERT_EQ(telephony::readToneRule(tones[0].planLine(), plan[telephony::ToneKind::Busy]), "")
        << tones[0].planLine();
    ToneDetector detector(plan);
    int busy = 0;
    for (std::size_t at = 0; at + kBlockSamples <= codes.size(); at += kBlockSamples)
        busy += detector.feed(std::span(codes).subspan(at, kBlockSamples)) == Heard::Busy;
    EXPECT_EQ(busy, 1) << tones[0].planLine();
}

INSTANTIATE_TEST_SUITE_P(
    Tones, LineSurveyTest,
    ::testing::Values(
        SurveyCase{"Busy500At480Hz", {"", Shape::Tone, 480, -12, {500, 500}, 0, 5000, Heard::Busy, 0, 0}, {500, 500}},
        SurveyCase{"Congestion", {"", Shape::Tone, 425, -20, {250, 250, 750, 250}, 0, 6000, Heard::Busy, 0, 0},
                   {250, 250, 750, 250}},
        SurveyCase{"DoubleRing", {"", Shape::Tone, 400, -15, {400, 200, 400, 2000}, 0, 9000, Heard::Busy, 0, 0},
                   {400, 200, 400, 2000}},
        SurveyCase{"Steady", {"", Shape::Tone, 1300, -10, {}, 0, 3000, Heard::Busy, 0, 0}, {3000}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelthar::card::tones
