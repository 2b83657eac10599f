// The detector against every tone the plan and the standards allow, with the tone starting at each
// millisecond of a 20 ms block: each is told as the right tone, soon enough and as often as it should be, and
// the tones outside the plan are not told at all.
#include <gtest/gtest.h>

#include <tuple>

#include "tests/card/ToneCases.h"

namespace kelthar::card::tones {
namespace {

struct Told {
    Heard heard;
    int ms;  // after the tone started
};

std::vector<Told> listen(const ToneCase& c, int offsetMs) {
    const auto codes = toAlaw(render(c, offsetMs));
    ToneDetector detector;
    std::vector<Told> told;
    for (std::size_t at = 0; at + kBlockSamples <= codes.size(); at += kBlockSamples) {
        const Heard heard = detector.feed(std::span(codes).subspan(at, kBlockSamples));
        if (heard == Heard::Nothing) continue;
        const int endMs = static_cast<int>((at + kBlockSamples) / 8);
        told.push_back({heard, endMs - kLeadMs - offsetMs});
    }
    return told;
}

class ToneToleranceTest : public ::testing::TestWithParam<std::tuple<ToneCase, int>> {};

TEST_P(ToneToleranceTest, ToldAsThePlanSays) {
    const auto& [c, offset] = GetParam();
    const auto told = listen(c, offset);
    if (c.expected == Heard::Nothing) {
        EXPECT_TRUE(told.empty()) << "told " << static_cast<int>(told.front().heard) << " at "
                                  << told.front().ms << " ms";
        return;
    }
    ASSERT_FALSE(told.empty()) << "nothing told";
    EXPECT_EQ(told.front().heard, c.expected);
    EXPECT_LE(told.front().ms, c.withinMs);
    int count = 0;
    for (const Told& t : told) {
        EXPECT_EQ(t.heard, c.expected) << "at " << t.ms << " ms";
        count += t.heard == c.expected;
    }
    EXPECT_EQ(count, c.count);
}

INSTANTIATE_TEST_SUITE_P(Standards, ToneToleranceTest,
                         ::testing::Combine(::testing::ValuesIn(standardCases()), ::testing::Range(0, 20)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::to_string(std::get<1>(info.param)) + "ms";
                         });

}  // namespace
}  // namespace kelthar::card::tones
