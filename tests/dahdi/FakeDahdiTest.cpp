// The fake DAHDI kernel against DAHDI 2.11's rules, through the system-call table the line uses: the error
// codes the line must tell apart, ELAST, the overrun and underrun rules, native bridges, alarm events, poll's
// waiting, and a channel that disappears.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/eventfd.h>

#include <dahdi/user.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <numeric>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/dahdi/FakeDahdi.h"

namespace kelthar::dahdi {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::size_t kBlock = 160;  // 20 ms of A-law, the line's block
constexpr int kBuffers = 4;
// What a channel is expected to send when it has no audio queued; the transmit tests compare whole
// blocks against it.
constexpr std::uint8_t kAlawSilence = 0xD5;
// Span 1 takes channels 1-31, so timeslot t of span 2 is channel 31 + t: channel 48 is timeslot
// 17.
constexpr int kSpan2Base = 32;
constexpr int kLongWaitMs = 10'000;  // a wait that must end early; long enough never to be what ends it

// One repeated value makes a block recognisable by any of its bytes, which the order and drop
// checks rely on. A size below kBlock gives a part-filled buffer.
Bytes filled(std::uint8_t value, std::size_t size = kBlock) {
    return Bytes(size, value);
}

// Neighbouring bytes differ, so a block that is shifted or cut compares unequal, which a constant
// block could hide. Values wrap at 256: ramp(100) runs 100 to 255 and then 0 to 3.
Bytes ramp(std::uint8_t first) {
    Bytes bytes(kBlock);
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}

// A descriptor bound to `channo`, or -1 with errno from the open or SPECIFY that failed.
int specify(FakeDahdi& kernel, int channo, int flags = O_RDWR | O_NONBLOCK) {
    const int fd = kernel.open("/dev/dahdi/channel", flags);
    // The || stops at a failed open, so no ioctl is made on -1 and errno still belongs to the
    // open. Callers read errno straight after a -1.
    if (fd < 0 || kernel.ioctl(fd, DAHDI_SPECIFY, &channo) < 0) return -1;
    return fd;
}

// Two E1 spans as system.conf sets them up: span 1 on channels 1-31, span 2 on 32-62.
class FakeDahdiTest : public ::testing::Test {
protected:
    // gtest builds a new fixture for each test, so every test starts from these two spans. The
    // second argument is the span's first channel number.
    FakeDahdiTest() {
        kernel.addSpan(1, 1);
        kernel.addSpan(2, kSpan2Base);
    }

    // A channel set up as the line sets it up: 4 buffers of 160 bytes, non-blocking.
    int openChannel(int channo, bool bufferEvents = false, int flags = O_RDWR | O_NONBLOCK) {
        const int fd = specify(kernel, channo, flags);
        // EXPECT, not ASSERT, because ASSERT needs a function that returns void. After a failure
        // here the calls below still run and report their own failures.
        EXPECT_GE(fd, 0) << "channel " << channo;
        // Both directions share the one buffer count and size. The trailing zeros are the
        // full-buffer counts, which matter only when the kernel reports them.
        dahdi_bufferinfo info{DAHDI_POLICY_IMMEDIATE, DAHDI_POLICY_IMMEDIATE, kBuffers, int{kBlock}, 0, 0};
        EXPECT_EQ(kernel.ioctl(fd, DAHDI_SET_BUFINFO, &info), 0);
        // The ioctl takes a pointer to int, so the flag cannot be passed as the bool itself. With
        // buffer events off, overruns and underruns are counted but queue no event, so they cannot
        // make a later read or write fail with ELAST.
        int on = bufferEvents ? 1 : 0;
        EXPECT_EQ(kernel.ioctl(fd, DAHDI_BUFFER_EVENTS, &on), 0);
        return fd;
    }

    // Takes events one at a time until the kernel answers NONE, which is a successful call and not
    // an error. The limit of 100 ends the loop if NONE never comes, for instance when GETEVENT
    // keeps failing and event keeps its starting -1.
    std::vector<int> drainEvents(int fd) {
        std::vector<int> events;
        for (int event = -1; events.size() < 100;) {
            EXPECT_EQ(kernel.ioctl(fd, DAHDI_GETEVENT, &event), 0);
            if (event == DAHDI_EVENT_NONE) break;
            events.push_back(event);
        }
        return events;
    }

    // One read: the block, or the errno of the failure.
    struct ReadResult {
        // Empty after a failure. After a success its size is the count the read returned, so
        // comparing it with a block checks the length too.
        Bytes bytes;
        int error = 0;
    };
    ReadResult readBlock(int fd) {
        // Twice a block, so a read that wrongly joined two buffers would come back longer than 160
        // bytes instead of being cut to the expected size.
        Bytes buffer(kBlock * 2);
        const ssize_t n = kernel.read(fd, buffer.data(), buffer.size());
        if (n < 0) return {{}, errno};
        buffer.resize(static_cast<std::size_t>(n));
        return {buffer, 0};
    }

    // Turns the -1 and errno convention into one value, 0 for success. The number of bytes
    // accepted is not reported.
    int writeError(int fd, const Bytes& block) {
        return kernel.write(fd, block.data(), block.size()) < 0 ? errno : 0;
    }

    // The zero first field makes the change apply to the channel behind fd. For DIGITALMON,
    // partner is the channel whose received audio fd's channel will send, so a two-way bridge
    // takes one call on each side.
    int setConf(int fd, int partner, int mode) {
        dahdi_confinfo conf{0, partner, mode};
        return kernel.ioctl(fd, DAHDI_SETCONF, &conf);
    }

    // Holds the spans, channels and descriptors a test creates. Tests leave descriptors open
    // because the next test has its own kernel.
    FakeDahdi kernel;
};

// ---- the error codes the line tells apart

struct ErrorCase {
    // Becomes the last part of the test's name, so it must be unique in the list and hold only
    // letters, digits and underscores.
    const char* name;
    // The failing call has to come last, because the test reads errno straight after this returns.
    std::function<int(FakeDahdi&)> call;  // the failing call, after whatever set-up the case needs
    int error;
};

// gtest finds this through the argument's namespace when it prints a parameter. Without it a
// failure would show the struct's raw bytes.
void PrintTo(const ErrorCase& c, std::ostream* os) {
    *os << c.name;
}

class FakeDahdiErrors : public FakeDahdiTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(FakeDahdiErrors, FailsWithThisErrno) {
    // Cleared so that a call which returns -1 without setting errno fails the check, rather than
    // passing on a value left by earlier work.
    errno = 0;
    EXPECT_EQ(GetParam().call(kernel), -1);
    EXPECT_EQ(errno, GetParam().error) << std::strerror(errno);
}

// A ctl descriptor is bound to no channel, so the span must be named here. Zero, which means the
// channel's own span on a channel descriptor, has nothing to refer to and is expected to fail.
int spanStat(FakeDahdi& kernel, int spanno) {
    const int ctl = kernel.open("/dev/dahdi/ctl", O_RDWR);
    dahdi_spaninfo info{};
    info.spanno = spanno;
    return kernel.ioctl(ctl, DAHDI_SPANSTAT, &info);
}

INSTANTIATE_TEST_SUITE_P(
    Dahdi, FakeDahdiErrors,
    ::testing::Values(
        ErrorCase{"NoDriverNoCtl",
                  [](FakeDahdi& k) {
                      // The fixture has already added its spans. Unloading the driver must hide
                      // the device nodes and the proc text all the same.
                      k.setDriverLoaded(false);
                      return k.open("/dev/dahdi/ctl", O_RDWR);
                  },
                  ENOENT},
        ErrorCase{"NoDriverNoChannelNode",
                  [](FakeDahdi& k) {
                      k.setDriverLoaded(false);
                      return k.open("/dev/dahdi/channel", O_RDWR);
                  },
                  ENOENT},
        ErrorCase{"NoDriverNoProcText",
                  [](FakeDahdi& k) {
                      k.setDriverLoaded(false);
                      char text[256];
                      // readText returns a signed size; the cast keeps -1 as -1 and so fits the
                      // common int signature of the cases.
                      return static_cast<int>(k.readText("/proc/dahdi/1", text, sizeof text));
                  },
                  ENOENT},
        ErrorCase{"NoPermission",
                  [](FakeDahdi& k) {
                      // The driver stays loaded, so the node exists and only access is refused:
                      // EACCES here against ENOENT in the cases above.
                      k.setPermissionDenied(true);
                      return k.open("/dev/dahdi/ctl", O_RDWR);
                  },
                  EACCES},
        ErrorCase{"SignallingTimeslotIsNoChannel", [](FakeDahdi& k) { return specify(k, 16); }, ENXIO},
        ErrorCase{"UnconfiguredChannel",
                  [](FakeDahdi& k) {
                      // Channel 40 is otherwise an ordinary timeslot of span 2 (40 - 31 = 9), so
                      // signalling type 0 is the only reason left for SPECIFY to fail.
                      k.configureChannel(40, 0);
                      return specify(k, 40);
                  },
                  ENXIO},
        ErrorCase{"NoSuchChannel", [](FakeDahdi& k) { return specify(k, 63); }, ENXIO},
        ErrorCase{"ChannelHeldByAnotherDescriptor",
                  [](FakeDahdi& k) {
                      // The descriptor is dropped but never closed, so it still holds channel 5
                      // when the second SPECIFY asks for it.
                      specify(k, 5);
                      return specify(k, 5);
                  },
                  EBUSY},
        ErrorCase{"TxBitsOnAChannelThatIsNotCas",
                  [](FakeDahdi& k) {
                      // The signalling is changed before the channel is opened. SPECIFY still
                      // succeeds on a clear channel, and only setting the bits is refused.
                      k.configureChannel(5, DAHDI_SIG_CLEAR);
                      int bits = 0x1;
                      return k.ioctl(specify(k, 5), DAHDI_SETTXBITS, &bits);
                  },
                  EINVAL},
        ErrorCase{"SpanStatOfAMissingSpan", [](FakeDahdi& k) { return spanStat(k, 3); }, EINVAL},
        ErrorCase{"SpanStatOfSpanZeroOnCtl", [](FakeDahdi& k) { return spanStat(k, 0); }, EINVAL},
        ErrorCase{"NoProcTextForAMissingSpan",
                  [](FakeDahdi& k) {
                      char text[256];
                      return static_cast<int>(k.readText("/proc/dahdi/3", text, sizeof text));
                  },
                  ENOENT},
        ErrorCase{"BridgeToNoChannel",
                  [](FakeDahdi& k) {
                      // The last channel is 62, so 200 names none. The descriptor itself is bound
                      // to channel 1, which leaves the partner as the only fault.
                      dahdi_confinfo conf{0, 200, DAHDI_CONF_DIGITALMON};
                      return k.ioctl(specify(k, 1), DAHDI_SETCONF, &conf);
                  },
                  EINVAL},
        ErrorCase{"EmptyNonBlockingEventfd",
                  [](FakeDahdi& k) {
                      std::uint64_t value = 0;
                      // The counter starts at 0, so there is nothing to read. Without EFD_NONBLOCK
                      // this call would wait for a write instead of failing.
                      return static_cast<int>(k.read(k.eventfd(0, EFD_NONBLOCK), &value, sizeof value));
                  },
                  EAGAIN}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

// ---- a channel's place, bits and buffers

TEST_F(FakeDahdiTest, ChannelReportsItsPlaceBitsAndBuffers) {
    const int fd = openChannel(48);  // span 2, timeslot 17
    int channo = 0;
    ASSERT_EQ(kernel.ioctl(fd, DAHDI_CHANNO, &channo), 0);
    EXPECT_EQ(channo, 48);

    // The received and sent bits are given different values, 0x1 and 0x9, so that GET_PARAMS would
    // be caught if it swapped them.
    kernel.setRxBits(48, 0x1);
    int bits = 0x9;
    ASSERT_EQ(kernel.ioctl(fd, DAHDI_SETTXBITS, &bits), 0);
    EXPECT_EQ(kernel.txBits(48), 0x9);

    dahdi_params params{};
    ASSERT_EQ(kernel.ioctl(fd, DAHDI_GET_PARAMS, &params), 0);
    EXPECT_EQ(params.channo, 48);
    EXPECT_EQ(params.spanno, 2);
    // Timeslots count from 1 within the span: 48 - 32 + 1 = 17.
    EXPECT_EQ(params.chanpos, 17);
    EXPECT_EQ(params.sigtype, DAHDI_SIG_CAS);
    EXPECT_EQ(params.idlebits, 0xD);
    EXPECT_EQ(params.rxbits, 0x1);
    EXPECT_EQ(params.txbits, 0x9);
    EXPECT_EQ(params.curlaw, DAHDI_LAW_ALAW);

    // The counts of full buffers are never reported, even with a block waiting.
    kernel.receive(48, filled(1));
    dahdi_bufferinfo info{};
    ASSERT_EQ(kernel.ioctl(fd, DAHDI_GET_BUFINFO, &info), 0);
    EXPECT_EQ(info.numbufs, kBuffers);
    EXPECT_EQ(info.bufsize, int{kBlock});
    EXPECT_EQ(info.readbufs, -1);
    EXPECT_EQ(info.writebufs, -1);

    // Closing sends the idle bits: a crashed line leaves its channels blocked.
    ASSERT_EQ(kernel.close(fd), 0);
    // The bits go from the 0x9 set above to 0xD, the same value GET_PARAMS gave as idlebits.
    EXPECT_EQ(kernel.txBits(48), 0xD);
}

// ---- events and ELAST

TEST_F(FakeDahdiTest, ReadAndWriteFailWithElastUntilEveryEventIsTaken) {
    const int fd = openChannel(1);
    // The block is queued before any event, yet the read below must fail: a waiting event takes
    // precedence over data that is ready.
    kernel.receive(1, filled(0x11));
    // Two real changes, to 0x1 and then to 0x9, queue two events. That is why one GETEVENT below
    // is not enough to free reads and writes.
    kernel.setRxBits(1, 0x1);
    kernel.setRxBits(1, 0x9);
    kernel.setRxBits(1, 0x9);  // no change, no event

    EXPECT_EQ(readBlock(fd).error, ELAST);
    EXPECT_EQ(writeError(fd, filled(0x22)), ELAST);
    int event = -1;
    ASSERT_EQ(kernel.ioctl(fd, DAHDI_GETEVENT, &event), 0);
    EXPECT_EQ(event, DAHDI_EVENT_BITSCHANGED);
    EXPECT_EQ(readBlock(fd).error, ELAST) << "one event is still waiting";
    ASSERT_EQ(kernel.ioctl(fd, DAHDI_GETEVENT, &event), 0);
    EXPECT_EQ(event, DAHDI_EVENT_BITSCHANGED);
    ASSERT_EQ(kernel.ioctl(fd, DAHDI_GETEVENT, &event), 0);
    EXPECT_EQ(event, DAHDI_EVENT_NONE);

    // The events say only that the bits changed. The value comes from GETRXBITS and is the latest
    // one, so the 0x1 in between can no longer be seen.
    int rx = 0;
    ASSERT_EQ(kernel.ioctl(fd, DAHDI_GETRXBITS, &rx), 0);
    EXPECT_EQ(rx, 0x9);
    // The block outlived both ELAST failures: a refused read takes nothing from the ring.
    EXPECT_EQ(readBlock(fd).bytes, filled(0x11));
    EXPECT_EQ(writeError(fd, filled(0x22)), 0);
}

TEST_F(FakeDahdiTest, EventQueueDropsTheEventsThatFindItFull) {
    const int fd = openChannel(1);
    // Even rounds set 0x1 and odd rounds 0x9, so each of the 100 calls is a change and tries to
    // queue an event. The last round, 99, leaves 0x9.
    for (int i = 0; i < 100; ++i) kernel.setRxBits(1, i % 2 == 0 ? 0x1 : 0x9);
    EXPECT_EQ(drainEvents(fd), std::vector<int>(FakeChannel::kEventCapacity, DAHDI_EVENT_BITSCHANGED));
    int rx = 0;
    ASSERT_EQ(kernel.ioctl(fd, DAHDI_GETRXBITS, &rx), 0);
    EXPECT_EQ(rx, 0x9) << "the bits themselves are never lost";
}

// ---- receive side

TEST_F(FakeDahdiTest, ReadsGiveWholeBuffersOnly) {
    const int fd = openChannel(1);
    // 100 bytes leave the buffer 60 short of full. The next 60 complete it, and the read returns
    // both pieces as one block.
    kernel.receive(1, filled(0x31, 100));
    EXPECT_EQ(readBlock(fd).error, EAGAIN) << "a buffer is readable only once full";
    kernel.receive(1, filled(0x32, 60));
    Bytes expected = filled(0x31, 100);
    expected.insert(expected.end(), 60, 0x32);
    EXPECT_EQ(readBlock(fd).bytes, expected);

    // A short read takes the whole buffer.
    kernel.receive(1, ramp(0));
    kernel.receive(1, ramp(100));
    std::uint8_t head[10];
    // Ten bytes are taken and the other 150 of this buffer are discarded. The next read therefore
    // starts at ramp(100), not at byte 10 of ramp(0).
    ASSERT_EQ(kernel.read(fd, head, sizeof head), 10);
    EXPECT_EQ(head[9], 9);
    EXPECT_EQ(readBlock(fd).bytes, ramp(100));
}

// The parameter is whether buffer events are switched on. The drops and the overrun count must be
// the same either way.
class FakeDahdiOverrun : public FakeDahdiTest, public ::testing::WithParamInterface<bool> {};

TEST_P(FakeDahdiOverrun, FullReceiveRingDropsTheNewestBlocks) {
    const bool bufferEvents = GetParam();
    const int fd = openChannel(1, bufferEvents);
    // Six blocks meet four buffers: 1 to 4 are kept, 5 and 6 find no room, and the counter ends at
    // 2.
    for (std::uint8_t b = 1; b <= 6; ++b) kernel.receive(1, filled(b));

    EXPECT_EQ(kernel.counters(1).overruns, 2);
    // One event per episode, and only when asked for.
    EXPECT_EQ(drainEvents(fd),
              bufferEvents ? std::vector<int>{DAHDI_EVENT_READ_OVERRUN} : std::vector<int>{});
    // This has to follow drainEvents: with buffer events on, the queued overrun event would make
    // the first read fail with ELAST. Blocks 1 to 4 coming back in order shows that the oldest
    // audio was kept.
    for (std::uint8_t b = 1; b <= 4; ++b) EXPECT_EQ(readBlock(fd).bytes, filled(b));
    EXPECT_EQ(readBlock(fd).error, EAGAIN);

    kernel.receive(1, filled(7));
    EXPECT_EQ(readBlock(fd).bytes, filled(7)) << "reading made room again";
}

INSTANTIATE_TEST_SUITE_P(Dahdi, FakeDahdiOverrun, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "WithBufferEvents" : "WithoutBufferEvents");
                         });

// ---- transmit side

TEST_F(FakeDahdiTest, EmptyTransmitSideSendsSilenceAndCountsAnUnderrun) {
    const int fd = openChannel(1, true);
    // transmit plays the card's part: it takes the given number of bytes from what the application
    // has queued and returns what goes out on the line.
    EXPECT_EQ(kernel.transmit(1, kBlock), filled(kAlawSilence));
    EXPECT_EQ(kernel.transmit(1, kBlock), filled(kAlawSilence));
    // The counter rises on every transmit that runs short, while the event marks only the start of
    // an episode: two counts, one event.
    EXPECT_EQ(kernel.counters(1).underruns, 2);
    EXPECT_EQ(drainEvents(fd), std::vector<int>{DAHDI_EVENT_WRITE_UNDERRUN}) << "one event per episode";

    // The write can succeed only because the underrun event was taken just above. A full block
    // also ends the episode, so the next shortage queues an event again.
    ASSERT_EQ(writeError(fd, ramp(0)), 0);
    EXPECT_EQ(kernel.transmit(1, kBlock), ramp(0));

    // A short block runs out part-way: the rest is silence, and a new episode.
    ASSERT_EQ(writeError(fd, filled(0x43, 100)), 0);
    Bytes expected = filled(0x43, 100);
    expected.insert(expected.end(), 60, kAlawSilence);
    // 100 queued bytes against 160 asked for leave 60 bytes of silence. That counts as one more
    // underrun, 2 + 1 = 3.
    EXPECT_EQ(kernel.transmit(1, kBlock), expected);
    EXPECT_EQ(kernel.counters(1).underruns, 3);
    EXPECT_EQ(drainEvents(fd), std::vector<int>{DAHDI_EVENT_WRITE_UNDERRUN});
}

TEST_F(FakeDahdiTest, WriteFindsNoFreeBufferOnceAllAreQueued) {
    const int fd = openChannel(1);
    // Blocks 0 to 3 fill all four transmit buffers. The differing values let the transmit below
    // show that the oldest goes out first.
    for (int i = 0; i < kBuffers; ++i) ASSERT_EQ(writeError(fd, filled(static_cast<std::uint8_t>(i))), 0);
    EXPECT_EQ(writeError(fd, filled(9)), EAGAIN);
    pollfd p{fd, POLLOUT, 0};
    // Poll must agree with write: no POLLOUT while a write would give EAGAIN. One transmitted
    // block frees one buffer, and both then change together.
    EXPECT_EQ(kernel.poll(&p, 1, 0), 0);

    EXPECT_EQ(kernel.transmit(1, kBlock), filled(0));
    EXPECT_EQ(kernel.poll(&p, 1, 0), 1);
    EXPECT_EQ(writeError(fd, filled(9)), 0);
}

TEST_F(FakeDahdiTest, FlushEmptiesOnlyWhatItNames) {
    const int fd = openChannel(1);
    // One item is placed in each of the three queues, a received block, a block to send and an
    // event, so that a flush touching the wrong one shows.
    kernel.receive(1, filled(1));
    ASSERT_EQ(writeError(fd, filled(2)), 0);
    kernel.setRxBits(1, 0x1);

    int what = DAHDI_FLUSH_EVENT;
    ASSERT_EQ(kernel.ioctl(fd, DAHDI_FLUSH, &what), 0);
    // POLLPRI is asked for as well, so its absence from revents means that the event is gone and
    // not merely that nobody asked.
    pollfd p{fd, POLLIN | POLLPRI, 0};
    ASSERT_EQ(kernel.poll(&p, 1, 0), 1);
    EXPECT_EQ(p.revents, POLLIN) << "the block is still there, the event is gone";

    // The flags combine in one call. EAGAIN from the read and silence from the transmit then show
    // that both rings are empty.
    what = DAHDI_FLUSH_READ | DAHDI_FLUSH_WRITE;
    ASSERT_EQ(kernel.ioctl(fd, DAHDI_FLUSH, &what), 0);
    EXPECT_EQ(readBlock(fd).error, EAGAIN);
    EXPECT_EQ(kernel.transmit(1, kBlock), filled(kAlawSilence));
}

// ---- native bridges

TEST_F(FakeDahdiTest, DigitalMonSendsThePartnersReceivedAudioByteExactBothWays) {
    const int a = openChannel(1);
    const int b = openChannel(kSpan2Base);
    // Each side names the channel it listens to: channel 1 sends what 32 receives, and 32 sends
    // what 1 receives. One call alone would carry audio one way only.
    ASSERT_EQ(setConf(a, kSpan2Base, DAHDI_CONF_DIGITALMON), 0);
    ASSERT_EQ(setConf(b, 1, DAHDI_CONF_DIGITALMON), 0);
    dahdi_confinfo conf{};
    ASSERT_EQ(kernel.ioctl(a, DAHDI_GETCONF, &conf), 0);
    EXPECT_EQ(conf.confno, kSpan2Base);
    EXPECT_EQ(conf.confmode, DAHDI_CONF_DIGITALMON);

    // What the applications write is overwritten; what they read is untouched.
    ASSERT_EQ(writeError(a, filled(0xAA)), 0);
    ASSERT_EQ(writeError(b, filled(0xBB)), 0);
    // Both sides receive before either transmits, because a bridged channel can send only what its
    // partner has already received.
    kernel.receive(kSpan2Base, ramp(0));
    kernel.receive(1, ramp(100));
    EXPECT_EQ(kernel.transmit(1, kBlock), ramp(0));
    EXPECT_EQ(kernel.transmit(kSpan2Base, kBlock), ramp(100));
    EXPECT_EQ(readBlock(a).bytes, ramp(100));
    EXPECT_EQ(readBlock(b).bytes, ramp(0));

    // Unlinked, the channel sends its application's audio again; unlinking twice is no error.
    ASSERT_EQ(setConf(a, 0, DAHDI_CONF_NORMAL), 0);
    ASSERT_EQ(kernel.ioctl(a, DAHDI_GETCONF, &conf), 0);
    EXPECT_EQ(conf.confno, 0);
    ASSERT_EQ(writeError(a, filled(0xAA)), 0);
    // The former partner receives fresh audio, so the 0xAA block below proves that channel 1 no
    // longer listens to it.
    kernel.receive(kSpan2Base, ramp(0));
    EXPECT_EQ(kernel.transmit(1, kBlock), filled(0xAA));
    EXPECT_EQ(setConf(a, 0, DAHDI_CONF_NORMAL), 0);
    // Only a was unlinked, so channel 32 still follows channel 1. The ramp(100) block it sent
    // earlier must not be repeated.
    EXPECT_EQ(kernel.transmit(kSpan2Base, kBlock), filled(kAlawSilence))
        << "b's partner received nothing new";
}

// A card's interrupt in one call: each channel receives its block and sends what was queued, a DIGITALMON
// partner included, as the same calls one channel at a time would.
TEST_F(FakeDahdiTest, ATickFeedsAndDrainsEveryChannelListed) {
    const int a = openChannel(1);
    const int b = openChannel(kSpan2Base);
    const int c = openChannel(2);
    // The link is one-way, and channel 32 is left out of the tick below, so its transmit can be
    // checked on its own afterwards.
    ASSERT_EQ(setConf(b, 1, DAHDI_CONF_DIGITALMON), 0);
    ASSERT_EQ(writeError(a, filled(0xAA)), 0);
    ASSERT_EQ(writeError(c, filled(0xCC)), 0);
    const Bytes first = ramp(0), second = ramp(50);
    const FakeDahdi::TickBlock blocks[] = {{1, first}, {2, second}};
    // kBlock is how much each listed channel sends in the tick, here exactly the one block it had
    // queued.
    kernel.tick(blocks, kBlock);
    EXPECT_EQ(readBlock(a).bytes, first);
    EXPECT_EQ(readBlock(c).bytes, second);
    EXPECT_EQ(kernel.transmit(kSpan2Base, kBlock), first) << "the partner heard channel 1's block";
    // What the two had queued went out in the tick: nothing is left to send.
    EXPECT_EQ(kernel.transmit(1, kBlock), filled(kAlawSilence));
    EXPECT_EQ(kernel.transmit(2, kBlock), filled(kAlawSilence));
    // The one underrun comes from the transmit two lines up. The tick had the 0xAA block to send
    // and so counted none.
    EXPECT_EQ(kernel.counters(1).underruns, 1);
}

// ---- alarms

TEST_F(FakeDahdiTest, AlarmEventsOnlyBetweenNoAlarmAndSomeAlarm) {
    const int span1 = openChannel(1);
    const int span2 = openChannel(kSpan2Base);
    const int ctl = kernel.open("/dev/dahdi/ctl", O_RDWR);
    // Works on either kind of descriptor: on a channel, spanno 0 means the span the channel
    // belongs to, while ctl needs the number.
    auto alarmsOf = [&](int fd, int spanno) {
        dahdi_spaninfo info{};
        info.spanno = spanno;
        EXPECT_EQ(kernel.ioctl(fd, DAHDI_SPANSTAT, &info), 0);
        return info.alarms;
    };

    kernel.setSpanAlarms(1, DAHDI_ALARM_RED);
    EXPECT_EQ(drainEvents(span1), std::vector<int>{DAHDI_EVENT_ALARM});
    EXPECT_EQ(drainEvents(span2), std::vector<int>{}) << "another span's channel";

    // Red to red plus yellow is a change of alarms but not of being in alarm, so no event is
    // queued although SPANSTAT shows the new value.
    kernel.setSpanAlarms(1, DAHDI_ALARM_RED | DAHDI_ALARM_YELLOW);
    EXPECT_EQ(drainEvents(span1), std::vector<int>{});
    EXPECT_EQ(alarmsOf(span1, 0), DAHDI_ALARM_RED | DAHDI_ALARM_YELLOW) << "span 0: the channel's own";
    EXPECT_EQ(alarmsOf(ctl, 1), DAHDI_ALARM_RED | DAHDI_ALARM_YELLOW);
    EXPECT_EQ(alarmsOf(ctl, 2), 0);
    dahdi_params params{};
    ASSERT_EQ(kernel.ioctl(span1, DAHDI_GET_PARAMS, &params), 0);
    EXPECT_EQ(params.chan_alarms, DAHDI_ALARM_RED) << "a channel's own alarms change only with the events";

    // Red clears but yellow remains, so the span is still in alarm. The NOALARM event comes only
    // with the step to 0.
    kernel.setSpanAlarms(1, DAHDI_ALARM_YELLOW);
    EXPECT_EQ(drainEvents(span1), std::vector<int>{});
    kernel.setSpanAlarms(1, 0);
    EXPECT_EQ(drainEvents(span1), std::vector<int>{DAHDI_EVENT_NOALARM});

    // A channel opened later finds no event from before it was open.
    kernel.setSpanAlarms(1, DAHDI_ALARM_BLUE);
    EXPECT_EQ(drainEvents(openChannel(2)), std::vector<int>{});
}

TEST_F(FakeDahdiTest, ProcTextShowsTimingSlipsOnceThereAreAny) {
    // Reads the text anew on each call, so the second check sees the slips set in between.
    auto text = [&] {
        char buffer[4096];
        const ssize_t n = kernel.readText("/proc/dahdi/2", buffer, sizeof buffer);
        EXPECT_GT(n, 0);
        // The length comes from the return value. The max turns a failed read's -1 into an empty
        // string, where a plain cast would ask for an enormous one.
        return std::string(buffer, static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    };
    EXPECT_EQ(text().find("Timing slips"), std::string::npos);
    kernel.setSpanSlips(2, 3);
    // The leading tab and the closing newline are part of the match, so a change of layout fails
    // here, not only a wrong count.
    EXPECT_NE(text().find("\tTiming slips: 3\n"), std::string::npos) << text();
}

// ---- poll

long long msSince(Clock::time_point start) {
    return std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
}

TEST_F(FakeDahdiTest, PollReturnsAtOnceWithWhatIsReady) {
    const int withData = openChannel(1);
    const int withEvent = openChannel(2);
    const int idle = openChannel(3);
    kernel.receive(1, filled(1));
    kernel.setRxBits(2, 0x1);
    // The last entry has descriptor -1, which poll must skip with revents 0 and leave out of the
    // count. The result is therefore 2: one channel with data and one with an event.
    std::vector<pollfd> fds{{withData, POLLIN | POLLPRI, 0},
                            {withEvent, POLLIN | POLLPRI, 0},
                            {idle, POLLIN | POLLPRI, 0},
                            {-1, POLLIN, 0}};

    const auto start = Clock::now();
    EXPECT_EQ(kernel.poll(fds.data(), fds.size(), kLongWaitMs), 2);
    // Nothing has to be waited for, so coming in below half the timeout shows that readiness ended
    // the call and not the clock.
    EXPECT_LT(msSince(start), kLongWaitMs / 2);
    EXPECT_EQ(fds[0].revents, POLLIN);
    EXPECT_EQ(fds[1].revents, POLLPRI);
    EXPECT_EQ(fds[2].revents, 0);
    EXPECT_EQ(fds[3].revents, 0);
}

TEST_F(FakeDahdiTest, PollTimesOutAfterItsTimeout) {
    const int fd = openChannel(1);
    const int wake = kernel.eventfd(0, EFD_NONBLOCK);
    std::vector<pollfd> fds{{fd, POLLIN | POLLPRI, 0}, {wake, POLLIN, 0}};
    const auto start = Clock::now();
    EXPECT_EQ(kernel.poll(fds.data(), fds.size(), 200), 0);
    const long long waited = msSince(start);
    // The 10 ms below the asked 200 absorb rounding, and the wide upper limit allows for a busy
    // machine.
    EXPECT_GE(waited, 190);
    EXPECT_LT(waited, 5000);
}

struct WakeCase {
    const char* name;
    // Runs on a second thread while the test sits in poll, and must make exactly one of the two
    // descriptors ready.
    std::function<void(FakeDahdi&, int wakeFd)> fromAnotherThread;
    std::size_t readyIndex;  // 0: the channel, 1: the eventfd
    short revents;
};

void PrintTo(const WakeCase& c, std::ostream* os) {
    *os << c.name;
}

class FakeDahdiWake : public FakeDahdiTest, public ::testing::WithParamInterface<WakeCase> {};

TEST_P(FakeDahdiWake, WakesAPollInProgress) {
    const int fd = openChannel(1);
    const int wake = kernel.eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    std::vector<pollfd> fds{{fd, POLLIN | POLLPRI, 0}, {wake, POLLIN, 0}};
    std::thread other([&] {
        // Gives the main thread time to enter poll first. If it is slower than that, poll finds
        // the descriptor already ready and the test still passes.
        std::this_thread::sleep_for(milliseconds(50));
        GetParam().fromAnotherThread(kernel, wake);
    });
    const auto start = Clock::now();
    const int ready = kernel.poll(fds.data(), fds.size(), kLongWaitMs);
    const long long waited = msSince(start);
    // Joined before the checks, because destroying a std::thread that is still joinable ends the
    // program.
    other.join();
    EXPECT_EQ(ready, 1);
    EXPECT_LT(waited, kLongWaitMs / 2);
    EXPECT_EQ(fds[GetParam().readyIndex].revents, GetParam().revents);
}

INSTANTIATE_TEST_SUITE_P(
    Dahdi, FakeDahdiWake,
    ::testing::Values(WakeCase{"EventfdWrite",
                               [](FakeDahdi& k, int wake) {
                                   const std::uint64_t one = 1;
                                   EXPECT_EQ(k.write(wake, &one, sizeof one), 8);
                               },
                               1, POLLIN},
                      WakeCase{"ReceivedBlock", [](FakeDahdi& k, int) { k.receive(1, filled(1)); }, 0,
                               POLLIN},
                      WakeCase{"ReceivedBits", [](FakeDahdi& k, int) { k.setRxBits(1, 0x1); }, 0, POLLPRI},
                      WakeCase{"HardwareTick",
                               [](FakeDahdi& k, int) {
                                   const Bytes block = filled(1);
                                   const FakeDahdi::TickBlock blocks[] = {{1, block}};
                                   k.tick(blocks, kBlock);
                               },
                               0, POLLIN}),
    [](const ::testing::TestParamInfo<WakeCase>& info) { return std::string(info.param.name); });

TEST_F(FakeDahdiTest, EventfdReadTakesTheCountAndEmptiesIt) {
    const int wake = kernel.eventfd(0, EFD_NONBLOCK);
    const std::uint64_t two = 2;
    ASSERT_EQ(kernel.write(wake, &two, sizeof two), 8);
    ASSERT_EQ(kernel.write(wake, &two, sizeof two), 8);
    std::uint64_t value = 0;
    ASSERT_EQ(kernel.read(wake, &value, sizeof value), 8);
    // Writes add to the counter and one read takes the sum, 2 + 2 = 4, and resets it to 0. The
    // poll that follows therefore finds nothing ready.
    EXPECT_EQ(value, 4u);
    pollfd p{wake, POLLIN, 0};
    EXPECT_EQ(kernel.poll(&p, 1, 0), 0);
}

TEST_F(FakeDahdiTest, BlockingReadWaitsForTheNextBlock) {
    // Opened without O_NONBLOCK, so an empty ring makes the read wait instead of failing with
    // EAGAIN. The waiting read must still let receive in from the other thread, or neither would
    // finish.
    const int fd = openChannel(1, false, O_RDWR);
    std::thread hardware([&] {
        std::this_thread::sleep_for(milliseconds(50));
        kernel.receive(1, ramp(7));
    });
    const ReadResult got = readBlock(fd);
    hardware.join();
    EXPECT_EQ(got.bytes, ramp(7));
}

// The line's I/O thread and the hardware thread at work together, as dahdi-sim runs them (and as the
// ThreadSanitizer build checks them): every block sent is either read, in order, or counted as an overrun.
TEST_F(FakeDahdiTest, IoThreadAndHardwareThreadRunTogether) {
    constexpr int kChannels = 4;
    // The round number is sent as a single byte, so this must stay at 256 or below. Beyond that
    // the values wrap and the order check at the end would fail on good data.
    constexpr int kRounds = 200;
    std::vector<int> fds;
    // Buffer events are on so that overruns and underruns queue events during the run and the loop
    // has to deal with ELAST.
    for (int c = 1; c <= kChannels; ++c) fds.push_back(openChannel(c, true));
    const int wake = kernel.eventfd(0, EFD_NONBLOCK);

    // A jthread joins when it is destroyed, which matters because a failed ASSERT below returns
    // from the test early. Being declared after fds and wake, it is joined before they go.
    std::jthread hardware([&] {
        for (int round = 0; round < kRounds; ++round) {
            for (int c = 1; c <= kChannels; ++c) {
                kernel.receive(c, filled(static_cast<std::uint8_t>(round)));
                kernel.transmit(c, kBlock);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        // Written only after the last round, so a readable wake means that every block has already
        // been delivered.
        const std::uint64_t one = 1;
        kernel.write(wake, &one, sizeof one);
    });

    std::vector<std::vector<int>> seen(kChannels);
    std::vector<pollfd> polled;
    for (const int fd : fds) polled.push_back({fd, POLLIN | POLLPRI, 0});
    // Must stay last: the loop looks for the end signal in polled.back().
    polled.push_back({wake, POLLIN, 0});
    const auto start = Clock::now();
    for (bool finished = false; !finished && msSince(start) < kLongWaitMs;) {
        // The 20 ms timeout brings the loop round to check its overall time limit even when
        // nothing happens.
        ASSERT_GE(kernel.poll(polled.data(), polled.size(), 20), 0);
        finished = polled.back().revents != 0;  // the hardware is done: drain once more, then stop
        for (int i = 0; i < kChannels; ++i) {
            // Reads until EAGAIN, so one pass empties the channel. After an ELAST the events are
            // taken and the loop's own step repeats the read.
            for (ReadResult r = readBlock(fds[i]); r.error != EAGAIN; r = readBlock(fds[i])) {
                if (r.error == ELAST) {
                    drainEvents(fds[i]);
                    continue;
                }
                ASSERT_EQ(r.error, 0);
                // The first byte is the round in which the block was sent. at() throws if a read
                // ever succeeds with no bytes.
                seen[i].push_back(r.bytes.at(0));
                // An event may arrive between the read and the write; a late reader may find every transmit
                // buffer still queued, and that block is lost, as on a card.
                int error = writeError(fds[i], r.bytes);
                if (error == ELAST) {
                    drainEvents(fds[i]);
                    error = writeError(fds[i], r.bytes);
                }
                ASSERT_TRUE(error == 0 || error == EAGAIN) << std::strerror(error);
            }
        }
    }
    // The counters are compared below, so the hardware thread must have finished changing them.
    hardware.join();
    for (int i = 0; i < kChannels; ++i) {
        // Sorted with no equal neighbours means strictly rising. Gaps are allowed, since they are
        // the blocks lost to overruns.
        EXPECT_TRUE(std::is_sorted(seen[i].begin(), seen[i].end()) &&
                    std::adjacent_find(seen[i].begin(), seen[i].end()) == seen[i].end())
            << "channel " << i + 1 << " read out of order";
        // Both terms count blocks: 197 read and 3 overruns would make the 200 sent. Anything lost
        // silently or read twice breaks the sum.
        EXPECT_EQ(static_cast<long>(seen[i].size()) + kernel.counters(i + 1).overruns, kRounds);
    }
}

// ---- a channel that disappears

TEST_F(FakeDahdiTest, RemovedChannelFailsWithEnodevAndPollsPollerrUntilReopened) {
    const int fd = openChannel(1);
    const int other = openChannel(2);
    kernel.removeChannel(1);

    EXPECT_EQ(readBlock(fd).error, ENODEV);
    EXPECT_EQ(writeError(fd, filled(1)), ENODEV);
    int event = 0;
    // Even GETEVENT fails, so a caller cannot clear this state by draining events as it does after
    // ELAST.
    EXPECT_EQ(kernel.ioctl(fd, DAHDI_GETEVENT, &event), -1);
    EXPECT_EQ(errno, ENODEV);
    std::vector<pollfd> fds{{fd, POLLIN | POLLPRI, 0}, {other, POLLIN | POLLPRI, 0}};
    const auto start = Clock::now();
    EXPECT_EQ(kernel.poll(fds.data(), fds.size(), kLongWaitMs), 1);
    // A dead channel must end the wait at once. Otherwise a thread blocked in poll would learn of
    // the loss only at its timeout.
    EXPECT_LT(msSince(start), kLongWaitMs / 2);
    EXPECT_EQ(fds[0].revents, POLLERR) << "reported though not asked for";
    EXPECT_EQ(fds[1].revents, 0);

    // A new SPECIFY gives ENXIO, as for any channel that does not exist, while the old descriptor
    // keeps giving ENODEV.
    EXPECT_EQ(specify(kernel, 1), -1);
    EXPECT_EQ(errno, ENXIO);
    kernel.restoreChannel(1);
    // Succeeds although the old descriptor is still open, so a descriptor that lost its channel no
    // longer holds it and there is no EBUSY.
    EXPECT_GE(openChannel(1), 0);
    EXPECT_EQ(readBlock(fd).error, ENODEV) << "the descriptor that lost the channel stays dead";
    // Closing is the one call here that still works on the dead descriptor, so it can be released
    // in the normal way.
    EXPECT_EQ(kernel.close(fd), 0);
}

}  // namespace
}  // namespace kelthar::dahdi
