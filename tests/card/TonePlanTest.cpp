// The tone plan in a span's section of the settings file: read, shown as written, refused at its line when
// wrong; and the detector following a plan that is not the default one.
#include <gtest/gtest.h>

#include <algorithm>

#include "host/SettingsFile.h"
#include "platform/card/ToneDetector.h"
#include "tests/card/ToneCases.h"

namespace kelthar {
namespace {

using telephony::ToneKind;
using telephony::TonePlan;

// Sends each default rule through text and back, so a field lost by either the reader or the
// writer shows as a difference. A mistake made alike in both would pass that check, which is why
// two rules are also compared with fixed text: one with a cadence and plural cycles, one steady
// with an open-ended duration and a single cycle.
TEST(TonePlanTest, DefaultPlanReadsBackAsShown) {
    const TonePlan plan = TonePlan::brazil();
    for (const auto& key : telephony::kToneKeys) {
        telephony::ToneRule read;
        EXPECT_EQ(telephony::readToneRule(telephony::showToneRule(plan[key.kind]), read), "") << key.name;
        EXPECT_EQ(read, plan[key.kind]) << key.name;
    }
    EXPECT_EQ(telephony::showToneRule(plan[ToneKind::Busy]), "400-450 Hz, 170-330/170-330 ms, 2 ciclos");
    EXPECT_EQ(telephony::showToneRule(plan[ToneKind::FaxAns]), "2085-2115 Hz, 440+ ms, 1 ciclo");
    EXPECT_EQ(telephony::checkTonePlan(plan), "");
}

// Only the named span's plan may change: the first entry keeps the default plan, while the second
// takes the new busy tone and has congestion switched off by `nenhum`.
TEST(TonePlanTest, SpanSectionSetsItsOwnPlan) {
    const auto contents = parseSettingsFile(
        "[pabx]\n"
        "tom-ocupado = 440-500 Hz, 400-600/400-600 ms, 2 ciclos\n"
        "tom-congestionamento = nenhum\n",
        "k.conf");
    EXPECT_EQ(contents.r2[0].tones, TonePlan::brazil());
    const TonePlan& pabx = contents.r2[1].tones;
    EXPECT_EQ(telephony::showToneRule(pabx[ToneKind::Busy]), "440-500 Hz, 400-600/400-600 ms, 2 ciclos");
    EXPECT_FALSE(pabx[ToneKind::Congestion].enabled);
    EXPECT_EQ(contents.r2From.at("pabx.tom-ocupado"), "k.conf:2");
}

struct BadLine {
    const char* name;
    const char* value;
    const char* message;  // what the error says after FILE:LINE
};

class TonePlanErrorTest : public ::testing::TestWithParam<BadLine> {};

// Each value must be refused with its own message and at its own line; a value that is accepted
// fails the test.
TEST_P(TonePlanErrorTest, RefusedAtItsLine) {
    const std::string value = GetParam().value;
    const std::string text = "[rede]\n# a comment\n" + value + "\n";
    // The error is on the value's last line.
    const auto line = 3 + std::count(value.begin(), value.end(), '\n');
    try {
        parseSettingsFile(text, "k.conf");
        FAIL() << "accepted";
    } catch (const SettingsError& e) {
        // rfind from position 0 matches only at the start, so a row need give no more than the
        // opening words of its message.
        EXPECT_EQ(std::string(e.what()).rfind("k.conf:" + std::to_string(line) + ": " + GetParam().message, 0), 0u) << e.what();
    }
}

// Each row is meant to meet one particular refusal, so the rest of its value should stay
// acceptable; otherwise another check could answer first with a different message.
// RingBackLikeCongestion depends on the default plan too, as its burst length is compared with
// that of a congestion tone the text does not set.
INSTANTIATE_TEST_SUITE_P(
    Values, TonePlanErrorTest,
    ::testing::Values(
        BadLine{"NoUnit", "tom-ocupado = 400-450, 170-330/170-330 ms", "tom-ocupado faixa de frequência mal escrita"},
        BadLine{"BandReversed", "tom-ocupado = 450-400 Hz, 170-330/170-330 ms", "tom-ocupado faixa de frequência fora"},
        BadLine{"BandTooWide", "tom-ocupado = 300-900 Hz, 170-330/170-330 ms", "tom-ocupado faixa de frequência fora"},
        BadLine{"OddCadence", "tom-ocupado = 400-450 Hz, 170-330/170-330/100-200 ms", "tom-ocupado a cadência alterna"},
        BadLine{"MinAboveMax", "tom-ocupado = 400-450 Hz, 330-170/170-330 ms", "tom-ocupado duração com mínimo maior"},
        BadLine{"TooShort", "tom-ocupado = 400-450 Hz, 10-330/170-330 ms", "tom-ocupado duração fora"},
        BadLine{"ZeroCycles", "tom-ocupado = 400-450 Hz, 170-330/170-330 ms, 0 ciclos", "tom-ocupado ciclos fora"},
        BadLine{"SteadyRingBack", "tom-chamada = 400-450 Hz, 800+ ms", "tom-chamada o controle de chamada (tom-chamada) tem cadência"},
        BadLine{"RingBackLikeCongestion", "tom-chamada = 400-450 Hz, 700-1200/2000-6000 ms",
                "tom-chamada a duração ligada de tom-chamada cruza a de tom-congestionamento"},
        BadLine{"GivenTwice", "tom-chamada = nenhum\ntom-chamada = nenhum", "chave repetida"}),
    [](const auto& info) { return std::string(info.param.name); });

// A plan for an exchange whose busy tone is 500/500 ms: told as busy at every block alignment.
TEST(TonePlanTest, DetectorFollowsThePlan) {
    // Starts from the default plan and replaces only the busy rule, so the other tones are still
    // listened for and could be told by mistake.
    TonePlan plan = TonePlan::brazil();
    ASSERT_EQ(telephony::readToneRule("400-450 Hz, 400-600/400-600 ms, 2 ciclos", plan[ToneKind::Busy]), "");
    // 500 ms lies inside the new 400-600 range but outside the default 170-330. The tone lasts
    // 5000 ms, five full cycles, which gives a detector that repeats itself time to do so.
    const card::tones::ToneCase busy{"Busy500", card::tones::Shape::Tone, 425, -10, {500, 500}, 0, 5000,
                                     card::Heard::Busy, 1600, 1};
    for (int offset = 0; offset < 20; ++offset) {
        // A fresh detector for each offset keeps what it heard at one alignment from affecting the
        // next.
        card::ToneDetector detector(plan);
        std::vector<card::Heard> heard;
        const auto codes = card::tones::toAlaw(card::tones::render(busy, offset));
        // Only whole blocks are fed. At offset 1 there are 42,408 samples, so 265 blocks of 160 go
        // in and the last 8 are left out.
        for (std::size_t at = 0; at + card::kBlockSamples <= codes.size(); at += card::kBlockSamples)
            if (auto h = detector.feed(std::span(codes).subspan(at, card::kBlockSamples)); h != card::Heard::Nothing)
                heard.push_back(h);
        // Comparing the whole list demands exactly one busy: a repeat, a miss or any other tone
        // fails.
        EXPECT_EQ(heard, std::vector<card::Heard>{card::Heard::Busy}) << "offset " << offset;
    }
}

}  // namespace
}  // namespace kelthar
