/*
 * Drives a DAHDI-style channel device from both of its sides and compares the two. The client side
 * opens a descriptor, ties it to a channel with `kSpecify`, then uses ioctl, read and write; the
 * line side feeds the `DeviceChannel` directly with audio, signalling bits and alarms. The fixture
 * supplies one registered channel and a fixed clock, built anew for each test, so no queue or
 * counter carries over. Two further groups of tests check the request numbers and structure
 * layout, and the A-law codec.
 */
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
    // Linux packs the direction into the top two bits of a request and the argument's size into
    // the next fourteen. 0xc088da05 thus carries a size of 0x88, so `Params` must be 136 bytes.
    // Get and set of the buffer info share 0xda1b and size 0x18, and differ in direction alone.
    const Row rows[] = {
        {dahdi::kFlush, 0x4004da03},      {dahdi::kGetParams, 0xc088da05},  {dahdi::kGetEvent, 0x8004da08},
        {dahdi::kIoMux, 0xc004da09},      {dahdi::kSetGains, 0x4204da10},   {dahdi::kGetBufInfo, 0x8018da1b},
        {dahdi::kSetBufInfo, 0x4018da1b}, {dahdi::kEchoCancel, 0x4004da21}, {dahdi::kChanNo, 0x8004da22},
        {dahdi::kSpecify, 0x4004da26},    {dahdi::kSetLaw, 0x4004da27},     {dahdi::kGetRxBits, 0x8004da2b},
        {dahdi::kSetTxBits, 0x4004da2b},
    };
    for (const Row& row : rows) EXPECT_EQ(row.ours, row.openr2) << std::hex << row.openr2;
}

// A request number holds only the total size, so two fields swapped inside the structure would
// still pass the test above. The offsets catch that.
TEST(DahdiAbi, ParamsFieldsSitWhereDahdiPutsThem) {
    EXPECT_EQ(offsetof(dahdi::Params, sigtype), 12u);
    EXPECT_EQ(offsetof(dahdi::Params, name), 48u);
    EXPECT_EQ(offsetof(dahdi::Params, chan_alarms), 132u);
}

TEST(Alaw, EveryCodeSurvivesDecodeAndEncode) {
    // The counter is an int because a `uint8_t` would wrap to 0 after 255 and never end the loop.
    for (int code = 0; code < 256; ++code)
        EXPECT_EQ(alaw::encode(alaw::decode(static_cast<std::uint8_t>(code))), code) << code;
    // A-law has no zero level; its quietest codes stand for plus and minus 8 on the 16-bit scale.
    EXPECT_EQ(alaw::decode(alaw::kIdle), 8);
    // Wrapped to 16 bits, 40000 would become -25536, a loud sample of the opposite sign.
    EXPECT_EQ(alaw::encode(40000), alaw::encode(32767));  // clipped, not wrapped
}

// Time stands still: nothing here waits.
struct StillClock : Clock {
    std::int64_t nowUs() const override { return 0; }
};

class DeviceTest : public ::testing::Test {
protected:
    // The arguments of `add` are channel number, span and position in the span, as the params test
    // reads them back.
    DeviceTest() : device(clock), channel(device.add(7, 1, 7)) {}

    int openChannel() {
        const int fd = device.open("/dev/dahdi/channel");
        int channo = 7;
        // EXPECT and not ASSERT, since gtest's fatal assertions return without a value and so need
        // a void function.
        EXPECT_EQ(device.ioctl(fd, dahdi::kSpecify, &channo), 0);
        return fd;
    }

    // Members are built in declaration order: the device needs the clock, and the channel
    // reference comes from the device. Keep the three in this order.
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
    // Only channel 7 is registered. The failed request leaves the descriptor open, so it still has
    // to be closed.
    int missing = 99;
    EXPECT_EQ(device.ioctl(fd, dahdi::kSpecify, &missing), -1);
    EXPECT_EQ(device.close(fd), 0);
    EXPECT_FALSE(device.owns(fd));
}

TEST_F(DeviceTest, ReadsHandOverWholeBlocksOnly) {
    const int fd = openChannel();
    std::vector<std::uint8_t> half(80, 0x11), buffer(160);
    device.receiveAudio(channel, half);
    // The same int carries the wanted conditions in and the ones that hold out, so it must be set
    // again before another call.
    int ready = dahdi::kIoMuxRead | dahdi::kIoMuxNoWait;
    ASSERT_EQ(device.ioctl(fd, dahdi::kIoMux, &ready), 0);
    EXPECT_EQ(ready, 0);
    EXPECT_EQ(device.read(fd, buffer.data(), buffer.size()), -1);
    EXPECT_EQ(errno, EAGAIN);
    // 80 + 80 samples complete one block of 160, and the read that failed before now succeeds.
    device.receiveAudio(channel, half);
    EXPECT_EQ(device.read(fd, buffer.data(), buffer.size()), 160);
}

TEST_F(DeviceTest, SlowReaderLosesNewestBlocksNotOldest) {
    const int fd = openChannel();
    // Each block is filled with its own number, so the first byte read tells which block survived.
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
    // Nothing takes audio out on the line side here, so four writes of 160 use up all the room.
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
    // Starting at -1 shows that the ioctl really wrote its answer.
    int event = -1, bits = -1;
    ASSERT_EQ(device.ioctl(fd, dahdi::kGetEvent, &event), 0);
    EXPECT_EQ(event, dahdi::kEventBitsChanged);
    // The first fetch took the event off the queue. A second event here would mean that the
    // repeated 0x1 had counted as a change.
    ASSERT_EQ(device.ioctl(fd, dahdi::kGetEvent, &event), 0);
    EXPECT_EQ(event, dahdi::kEventNone);
    ASSERT_EQ(device.ioctl(fd, dahdi::kGetRxBits, &bits), 0);
    EXPECT_EQ(bits, 0x1);
}

// OpenR2 fetches a waiting event when its read fails with ELAST, as it must on DAHDI.
TEST_F(DeviceTest, ReadsAndWritesFailWithElastWhileAnEventWaits) {
    const int fd = openChannel();
    device.receiveAudio(channel, std::vector<std::uint8_t>(160, 0x33));
    device.receiveBits(channel, 0x1);
    std::vector<std::uint8_t> buffer(160, 0x22);
    // A whole block is ready as well, yet the event comes first. The failed read must not consume
    // the block, which is read further down.
    EXPECT_EQ(device.read(fd, buffer.data(), buffer.size()), -1);
    EXPECT_EQ(errno, dahdi::kErrLast);
    EXPECT_EQ(device.write(fd, buffer.data(), buffer.size()), -1);
    EXPECT_EQ(errno, dahdi::kErrLast);
    int event = dahdi::kEventNone;
    ASSERT_EQ(device.ioctl(fd, dahdi::kGetEvent, &event), 0);
    EXPECT_EQ(event, dahdi::kEventBitsChanged);
    EXPECT_EQ(device.read(fd, buffer.data(), buffer.size()), 160);
    EXPECT_EQ(buffer[0], 0x33) << "the block waited behind the event";
    EXPECT_EQ(device.write(fd, buffer.data(), buffer.size()), 160);
}

TEST_F(DeviceTest, ParamsNameTheSpanAndTimeslotAndBufferInfoGivesNoCounts) {
    DeviceChannel& second = device.add(47, 2, 17);  // span 2's sixteenth port: timeslot 16 is skipped
    const int fd = device.open("/dev/dahdi/channel");
    int channo = 47;
    ASSERT_EQ(device.ioctl(fd, dahdi::kSpecify, &channo), 0);
    dahdi::Params params{};
    ASSERT_EQ(device.ioctl(fd, dahdi::kGetParams, &params), 0);
    EXPECT_EQ(params.channo, 47);
    EXPECT_EQ(params.spanno, 2);
    EXPECT_EQ(params.chanpos, 17);
    EXPECT_EQ(params.sigtype, dahdi::kSigCas);

    // Two blocks received and one written, so real counts would show up as something other than
    // -1.
    device.receiveAudio(second, std::vector<std::uint8_t>(320, 0x11));
    ASSERT_EQ(device.write(fd, std::vector<std::uint8_t>(160).data(), 160), 160);
    dahdi::BufferInfo info{};
    ASSERT_EQ(device.ioctl(fd, dahdi::kGetBufInfo, &info), 0);
    EXPECT_EQ(info.readbufs, -1);
    EXPECT_EQ(info.writebufs, -1);
    EXPECT_EQ(info.numbufs, 4);
    EXPECT_EQ(info.bufsize, 160);
}

// Fetches events in the order the device hands them out until it reports `kEventNone`, which is
// not stored; an empty queue gives an empty vector. It consumes the events, so a second call sees
// only what came later.
std::vector<int> drain(ChannelDevice& device, int fd) {
    std::vector<int> events;
    for (int event = -1; event != dahdi::kEventNone;) {
        EXPECT_EQ(device.ioctl(fd, dahdi::kGetEvent, &event), 0);
        if (event != dahdi::kEventNone) events.push_back(event);
    }
    return events;
}

// Bits that change during an alarm are recognised once it clears, after NOALARM: OpenR2 would otherwise
// remember them as meaningless and take them as unchanged afterwards.
TEST_F(DeviceTest, AlarmHoldsTheLineBitsUntilItClears) {
    const int fd = openChannel();
    device.spanAlarm(channel, true);
    device.spanAlarm(channel, true);  // still in alarm: DAHDI says nothing
    device.receiveBits(channel, 0x1);
    EXPECT_EQ(drain(device, fd), std::vector<int>{dahdi::kEventAlarm});
    int bits = -1;
    ASSERT_EQ(device.ioctl(fd, dahdi::kGetRxBits, &bits), 0);
    EXPECT_EQ(bits, 0) << "not recognised during the alarm";

    device.spanAlarm(channel, false);
    // The order matters as well as the content: the held bits may only be announced after the
    // alarm's end.
    EXPECT_EQ(drain(device, fd), (std::vector<int>{dahdi::kEventNoAlarm, dahdi::kEventBitsChanged}));
    ASSERT_EQ(device.ioctl(fd, dahdi::kGetRxBits, &bits), 0);
    EXPECT_EQ(bits, 0x1);

    // An alarm the line came through unchanged leaves nothing more to recognise.
    device.spanAlarm(channel, true);
    device.spanAlarm(channel, false);
    EXPECT_EQ(drain(device, fd), (std::vector<int>{dahdi::kEventAlarm, dahdi::kEventNoAlarm}));
}

TEST_F(DeviceTest, EventQueueDropsWhatArrivesOnceFull) {
    const int fd = openChannel();
    // Alternating 0x9 and 0x1 makes each of the 100 calls a change; a repeated value would raise
    // no event and leave the queue short.
    for (int i = 0; i < 100; ++i) device.receiveBits(channel, i % 2 ? 0x1 : 0x9);
    EXPECT_EQ(drain(device, fd).size(), ChannelDevice::kEventCapacity);
}

TEST_F(DeviceTest, BlockingWaitIsRefused) {
    const int fd = openChannel();
    // Without `kIoMuxNoWait` this asks to sleep until audio arrives. The request is known but
    // refused, so the unknown counter stays at 0 until 0xdead.
    int wanted = dahdi::kIoMuxRead;
    EXPECT_EQ(device.ioctl(fd, dahdi::kIoMux, &wanted), -1);
    EXPECT_EQ(device.unknownRequests(), 0);
    int dummy = 0;
    EXPECT_EQ(device.ioctl(fd, 0xdead, &dummy), -1);
    EXPECT_EQ(device.unknownRequests(), 1);
}

}  // namespace
}  // namespace kelthar::card
