#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "platform/card/Alaw.h"
#include "platform/card/ChannelDevice.h"
#include "platform/card/Clock.h"
#include "platform/card/DahdiAbi.h"

namespace kelthar::card {
namespace {

// The request numbers compiled into Debian's libopenr2.a 1.3.3 (objdump of its ioctl calls). A structure
// of ours with another size than DAHDI's would give another number here, and OpenR2's request would meet
// "unknown request" in the device.
TEST(DahdiAbi, RequestNumbersMatchThoseOpenR2WasBuiltWith) {
    struct Row {
        unsigned long ours;
        unsigned long openr2;
    };
    const Row rows[] = {
        {dahdi::kFlush, 0x4004da03},      {dahdi::kGetParams, 0xc088da05},  {dahdi::kGetEvent, 0x8004da08},
        {dahdi::kIoMux, 0xc004da09},      {dahdi::kSetGains, 0x4204da10},   {dahdi::kGetBufInfo, 0x8018da1b},
        {dahdi::kSetBufInfo, 0x4018da1b}, {dahdi::kEchoCancel, 0x4004da21}, {dahdi::kChanNo, 0x8004da22},
        {dahdi::kSpecify, 0x4004da26},    {dahdi::kSetLaw, 0x4004da27},     {dahdi::kGetRxBits, 0x8004da2b},
        {dahdi::kSetTxBits, 0x4004da2b},
    };
    for (const Row& row : rows) EXPECT_EQ(row.ours, row.openr2) << std::hex << row.openr2;
}

TEST(DahdiAbi, ParamsFieldsSitWhereDahdiPutsThem) {
    EXPECT_EQ(offsetof(dahdi::Params, sigtype), 12u);
    EXPECT_EQ(offsetof(dahdi::Params, name), 48u);
    EXPECT_EQ(offsetof(dahdi::Params, chan_alarms), 132u);
}

TEST(Alaw, EveryCodeSurvivesDecodeAndEncode) {
    for (int code = 0; code < 256; ++code)
        EXPECT_EQ(alaw::encode(alaw::decode(static_cast<std::uint8_t>(code))), code) << code;
    EXPECT_EQ(alaw::decode(alaw::kIdle), 8);
    EXPECT_EQ(alaw::encode(40000), alaw::encode(32767));  // clipped, not wrapped
}

// Time stands still: nothing here waits.
struct StillClock : Clock {
    std::int64_t nowUs() const override { return 0; }
};

class DeviceTest : public ::testing::Test {
protected:
    DeviceTest() : device(clock), channel(device.add(7)) {}

    int openChannel() {
        const int fd = device.open("/dev/dahdi/channel");
        int channo = 7;
        EXPECT_EQ(device.ioctl(fd, dahdi::kSpecify, &channo), 0);
        return fd;
    }

    StillClock clock;
    ChannelDevice device;
    DeviceChannel& channel;
};

TEST_F(DeviceTest, DescriptorsNeverCollideWithRealOnesAndUnknownPathsAreNotOurs) {
    const int fd = device.open("/dev/dahdi/channel");
    EXPECT_GE(fd, ChannelDevice::kFirstFd);
    EXPECT_TRUE(device.owns(fd));
    EXPECT_EQ(device.open("/tmp/openr2-call.log"), -1);
    EXPECT_EQ(errno, ENOENT);
    int missing = 99;
    EXPECT_EQ(device.ioctl(fd, dahdi::kSpecify, &missing), -1);
    EXPECT_EQ(device.close(fd), 0);
    EXPECT_FALSE(device.owns(fd));
}

TEST_F(DeviceTest, ReadsHandOverWholeBlocksOnly) {
    const int fd = openChannel();
    std::vector<std::uint8_t> half(80, 0x11), buffer(160);
    device.receiveAudio(channel, half);
    int ready = dahdi::kIoMuxRead | dahdi::kIoMuxNoWait;
    ASSERT_EQ(device.ioctl(fd, dahdi::kIoMux, &ready), 0);
    EXPECT_EQ(ready, 0);
    EXPECT_EQ(device.read(fd, buffer.data(), buffer.size()), -1);
    EXPECT_EQ(errno, EAGAIN);
    device.receiveAudio(channel, half);
    EXPECT_EQ(device.read(fd, buffer.data(), buffer.size()), 160);
}

TEST_F(DeviceTest, SlowReaderLosesNewestBlocksNotOldest) {
    const int fd = openChannel();
    for (std::uint8_t b = 1; b <= 6; ++b) device.receiveAudio(channel, std::vector<std::uint8_t>(160, b));
    std::vector<std::uint8_t> buffer(160);
    for (std::uint8_t b = 1; b <= 4; ++b) {  // four buffers of room: blocks 5 and 6 were overrun
        ASSERT_EQ(device.read(fd, buffer.data(), buffer.size()), 160);
        EXPECT_EQ(buffer[0], b);
    }
    EXPECT_EQ(device.read(fd, buffer.data(), buffer.size()), -1);
    EXPECT_EQ(channel.stats.overruns, 2);
    device.receiveAudio(channel, std::vector<std::uint8_t>(160, 7));  // room again once read
    ASSERT_EQ(device.read(fd, buffer.data(), buffer.size()), 160);
    EXPECT_EQ(buffer[0], 7);
}

TEST_F(DeviceTest, WriteReadyOnlyWhileAWholeBlockFits) {
    const int fd = openChannel();
    const std::vector<std::uint8_t> block(160, 0x22);
    for (int i = 0; i < 4; ++i) ASSERT_EQ(device.write(fd, block.data(), block.size()), 160);
    int ready = dahdi::kIoMuxWrite | dahdi::kIoMuxNoWait;
    ASSERT_EQ(device.ioctl(fd, dahdi::kIoMux, &ready), 0);
    EXPECT_EQ(ready, 0);
    EXPECT_EQ(device.write(fd, block.data(), block.size()), -1);
    EXPECT_EQ(errno, EAGAIN);
}

TEST_F(DeviceTest, BitsChangeRaisesOneEventAndSameBitsNone) {
    const int fd = openChannel();
    device.receiveBits(channel, 0x1);
    device.receiveBits(channel, 0x1);
    int event = -1, bits = -1;
    ASSERT_EQ(device.ioctl(fd, dahdi::kGetEvent, &event), 0);
    EXPECT_EQ(event, dahdi::kEventBitsChanged);
    ASSERT_EQ(device.ioctl(fd, dahdi::kGetEvent, &event), 0);
    EXPECT_EQ(event, dahdi::kEventNone);
    ASSERT_EQ(device.ioctl(fd, dahdi::kGetRxBits, &bits), 0);
    EXPECT_EQ(bits, 0x1);
}

TEST_F(DeviceTest, BlockingWaitIsRefused) {
    const int fd = openChannel();
    int wanted = dahdi::kIoMuxRead;
    EXPECT_EQ(device.ioctl(fd, dahdi::kIoMux, &wanted), -1);
    EXPECT_EQ(device.unknownRequests(), 0);
    int dummy = 0;
    EXPECT_EQ(device.ioctl(fd, 0xdead, &dummy), -1);
    EXPECT_EQ(device.unknownRequests(), 1);
}

}  // namespace
}  // namespace kelthar::card
