// A span's successive alarm readings, as DAHDI gives them, and the exact OnE1Alarm changes they make.
#include <gtest/gtest.h>

#include <dahdi/user.h>

#include "platform/dahdi/SpanAlarms.h"

namespace kelthar::dahdi {
namespace {

struct Sequence {
    const char* name;
    std::vector<SpanReading> readings;              // after the start, which reads as a span with no alarm
    std::vector<std::vector<AlarmChange>> changes;  // one list per reading
};

constexpr std::uint32_t kRed = DAHDI_ALARM_RED;
constexpr std::uint32_t kYellow = DAHDI_ALARM_YELLOW;

class SpanAlarmSequence : public ::testing::TestWithParam<Sequence> {};

TEST_P(SpanAlarmSequence, GivesExactlyTheseChanges) {
    SpanReading last;
    std::vector<std::vector<AlarmChange>> seen;
    for (const SpanReading& reading : GetParam().readings) {
        seen.push_back(alarmChanges(last, reading));
        last = reading;
    }
    EXPECT_EQ(seen, GetParam().changes);
}

INSTANTIATE_TEST_SUITE_P(
    Dahdi, SpanAlarmSequence,
    ::testing::Values(
        Sequence{"RedWithoutDetailIsLossOfFrame", {{kRed}, {0}}, {{{128, true}}, {{128, false}}}},
        Sequence{"RedWithLossOfSignal",
                 {{kRed | DAHDI_ALARM_LOS | DAHDI_ALARM_LFA}, {0}},
                 {{{16, true}, {128, true}}, {{16, false}, {128, false}}}},
        Sequence{"RedWithLossOfSignalOnly", {{kRed | DAHDI_ALARM_LOS}}, {{{16, true}}}},
        Sequence{"LossOfMultiframe", {{kRed | DAHDI_ALARM_LMFA}}, {{{64, true}}}},
        // DAHDI raises no event for the yellow that joins a red: the reading finds it.
        Sequence{"RedThenRedAndYellow",
                 {{kRed}, {kRed | kYellow}, {kRed}, {0}},
                 {{{128, true}}, {{2, true}}, {{2, false}}, {{128, false}}}},
        Sequence{"Blue", {{DAHDI_ALARM_BLUE}, {0}}, {{{4, true}}, {{4, false}}}},
        Sequence{"PresentAtStart", {{kRed | kYellow}}, {{{2, true}, {128, true}}}},
        Sequence{"NoCodeForRecoverLoopbackOrNotOpen",
                 {{DAHDI_ALARM_RECOVER}, {DAHDI_ALARM_LOOPBACK}, {DAHDI_ALARM_NOTOPEN}, {0}},
                 {{}, {}, {}, {}}},
        // The count grows, is reset by the card during an alarm, grows again: ON each time it grows.
        Sequence{"SlipsOnEachGrowth", {{0, 3}, {0, 0}, {0, 1}, {0, 1}}, {{{1, true}}, {}, {{1, true}}, {}}},
        Sequence{"SlipsBeforeTheOtherCodes", {{kYellow, 2}}, {{{1, true}, {2, true}}}}),
    [](const ::testing::TestParamInfo<Sequence>& info) { return std::string(info.param.name); });

TEST(SpanAlarms, AnyAlarmBitTakesTheSpanDown) {
    EXPECT_FALSE(spanDown(0));
    for (const std::uint32_t bit : {kYellow, kRed, std::uint32_t{DAHDI_ALARM_BLUE},
                                    std::uint32_t{DAHDI_ALARM_RECOVER}, std::uint32_t{DAHDI_ALARM_NOTOPEN}})
        EXPECT_TRUE(spanDown(bit)) << bit;
}

// The simulated wire sets alarms by code: every mix of the codes DAHDI has bits for reads back as itself.
TEST(SpanAlarms, EveryMixOfCodesReadsBackAsItself) {
    for (int codes = 0; codes <= 0xFF; ++codes) {
        if (codes & ~kDahdiAlarmCodes) continue;
        EXPECT_EQ(alarmCodesOf(dahdiAlarmsOf(codes)), codes) << codes;
    }
    EXPECT_EQ(dahdiAlarmsOf(1 | 8 | 32), 0u);
}

}  // namespace
}  // namespace kelthar::dahdi
