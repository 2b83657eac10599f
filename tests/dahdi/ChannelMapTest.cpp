// Which DAHDI channel each port opens: timeslot 16 is skipped, each span counts on from its first channel.
#include <gtest/gtest.h>

#include "platform/dahdi/ChannelMap.h"

namespace kelthar::dahdi {
namespace {

struct PortRow {
    int port;
    SpanTimeslot at;
    int channelFrom1And32;   // spans numbered as on a one-card machine
    int channelFrom63And94;  // the same card after two other spans
};

class PortChannel : public ::testing::TestWithParam<PortRow> {};

TEST_P(PortChannel, IsTheSpansTimeslotCountedFromItsFirstChannel) {
    const PortRow& row = GetParam();
    EXPECT_EQ(timeslotOf(row.port), row.at);
    EXPECT_EQ(channelOf(row.port, {1, 32}), row.channelFrom1And32);
    EXPECT_EQ(channelOf(row.port, {63, 94}), row.channelFrom63And94);
}

INSTANTIATE_TEST_SUITE_P(Dahdi, PortChannel,
                         ::testing::Values(PortRow{1, {1, 1}, 1, 63}, PortRow{15, {1, 15}, 15, 77},
                                           PortRow{16, {1, 17}, 17, 79}, PortRow{30, {1, 31}, 31, 93},
                                           PortRow{31, {2, 1}, 32, 94}, PortRow{46, {2, 17}, 48, 110},
                                           PortRow{60, {2, 31}, 62, 124}),
                         [](const ::testing::TestParamInfo<PortRow>& info) {
                             return "Port" + std::to_string(info.param.port);
                         });

TEST(ChannelMap, RefusesPortsOutsideTheTwoSpans) {
    for (const int port : {0, 61, -1}) {
        EXPECT_FALSE(timeslotOf(port)) << port;
        EXPECT_FALSE(channelOf(port, {1, 32})) << port;
    }
}

}  // namespace
}  // namespace kelthar::dahdi
