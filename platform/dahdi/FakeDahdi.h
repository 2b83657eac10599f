#pragma once
// A DAHDI 2.11 kernel in-process, in real time: the device nodes (/dev/dahdi/ctl, /dev/dahdi/channel), the
// ioctls the line uses, whole-block reads and writes, poll with real timeouts, eventfds, and the
// /proc/dahdi/N text. It owns its spans, their channels (FakeChannel), its descriptors and eventfds; its
// descriptor numbers are its own and mean nothing to libc.
//
// Three parties call it, from any threads: the owner configures it (spans, channels, whether the driver is
// loaded), the I/O thread makes system calls through DahdiSys, and a "hardware" thread plays the line side
// (received audio and bits, transmitted audio, alarms, slips, a channel's removal). One mutex guards all of
// it; a blocked poll, read or write waits on a condition variable that every change notifies.
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <span>
#include <thread>
#include <vector>

#include <dahdi/user.h>

#include "platform/dahdi/DahdiSys.h"
#include "platform/dahdi/FakeChannel.h"

namespace kelthar::dahdi {

class FakeDahdi final : public DahdiSys {
public:
    static constexpr int kChannelsPerSpan = 31;  // an E1 span's timeslots 1-31
    static constexpr int kCasIdle = 0xD;         // 1101: blocked, what Brazil's R2 lines rest on

    // Configuration. A new span has 31 channels numbered on from `basechan`; every timeslot but 16 is a CAS
    // channel resting on 1101, and 16 carries the signalling and is no channel until configured. Spans are
    // added before any descriptor is open.
    void setDriverLoaded(bool loaded);
    void setPermissionDenied(bool denied);
    void addSpan(int spanno, int basechan, int lineconfig = DAHDI_CONFIG_HDB3);
    // `sigtype` 0 leaves the channel unconfigured. False for a channel no span has.
    bool configureChannel(int channo, int sigtype, int idlebits = kCasIdle);

    // The line side, at whatever pace the hardware thread keeps (a card moves 8 bytes a channel each 1 ms).
    // Received audio, readable once it fills a buffer, and heard by any channel linked to this one; false for
    // no such channel.
    bool receive(int channo, std::span<const std::uint8_t> bytes);
    // The next `size` bytes the channel puts on the line, DIGITALMON link applied; empty for no such channel.
    std::vector<std::uint8_t> transmit(int channo, std::size_t size);
    // One 20 ms interrupt of a card: every channel listed receives its block and gives up `transmitSize`
    // bytes it transmits (dropped here: a far end that keeps the line's pace only), all at once, so that a
    // poll sees the whole tick or none of it, and is woken once.
    struct TickBlock {
        int channo = 0;
        std::span<const std::uint8_t> received;
    };
    void tick(std::span<const TickBlock> blocks, std::size_t transmitSize);
    // The ABCD bits the channel receives: BITSCHANGED on an open CAS channel when they change.
    void setRxBits(int channo, int bits);
    int txBits(int channo) const;  // -1: no such channel
    void setSpanAlarms(int spanno, std::uint32_t alarms);
    void setSpanSlips(int spanno, long slips);  // the "Timing slips" of /proc/dahdi/N
    // The channel is gone, as when its card is unplugged: the descriptor holding it fails every call with
    // ENODEV and polls POLLERR until closed, and the channel cannot be opened. Restoring lets it be opened
    // again; a descriptor that lost it stays dead, as in the kernel.
    void removeChannel(int channo);
    void restoreChannel(int channo);

    // Requests for real-time priority (the I/O thread's, the handlers' thread's): granted, unless refused with
    // EPERM as for a user without the privilege. Every request, in order, with the thread that made it.
    struct RealtimeRequest {
        std::thread::id thread;
        int priority = 0;
        bool operator==(const RealtimeRequest&) const = default;
    };
    void setRealtimeRefused(bool refused);
    std::vector<RealtimeRequest> realtimeRequests() const;

    // What the owner may check on a channel (zeros for no such channel).
    FakeChannel::Counters counters(int channo) const;
    int echoTaps(int channo) const;

    int open(const char* path, int flags) override;
    int close(int fd) override;
    int ioctl(int fd, unsigned long request, void* arg) override;
    ssize_t read(int fd, void* buffer, std::size_t size) override;
    ssize_t write(int fd, const void* buffer, std::size_t size) override;
    int poll(pollfd* fds, nfds_t nfds, int timeoutMs) override;
    int eventfd(unsigned int initval, int flags) override;
    ssize_t readText(const char* path, char* buffer, std::size_t size) override;
    int setRealtimePriority(int priority) override;

private:
    struct Span {
        int basechan = 0;
        int lineconfig = 0;
        std::uint32_t alarms = 0;
        long slips = 0;
    };
    enum class Node { Ctl, Channel, EventFd };
    struct Descriptor {
        Node node = Node::Ctl;
        int fd = 0;
        bool nonBlocking = false;
        int channo = 0;  // the channel SPECIFY bound, 0 until then
        bool dead = false;
        std::uint64_t counter = 0;  // an eventfd's
    };
    using Lock = std::unique_lock<std::mutex>;

    int newDescriptor(const Descriptor& descriptor);
    FakeChannel* channel(int channo);
    const FakeChannel* channel(int channo) const;
    FakeChannel* boundChannel(Descriptor& descriptor);
    short readiness(const Descriptor& descriptor);
    ssize_t eventfdRead(Lock& lock, int fd, void* buffer, std::size_t size);
    ssize_t eventfdWrite(int fd, const void* buffer, std::size_t size);

    // The ioctl handlers: 0 or a result, or minus an errno value. A channel handler runs only on a
    // descriptor bound to a channel.
    int specify(Descriptor& d, void* arg);
    int spanStat(Descriptor& d, void* arg);
    int getParams(Descriptor& d, void* arg);
    int setConf(Descriptor& d, void* arg);
    int getConf(Descriptor& d, void* arg);
    static int setBlockSize(FakeChannel& c, void* arg);
    static int getBufferInfo(FakeChannel& c, void* arg);
    static int setBufferInfo(FakeChannel& c, void* arg);
    static int setLaw(FakeChannel& c, void* arg);
    static int echoCancel(FakeChannel& c, void* arg);
    static int channelNumber(FakeChannel& c, void* arg);
    static int setTxBits(FakeChannel& c, void* arg);
    static int getRxBits(FakeChannel& c, void* arg);
    static int getEvent(FakeChannel& c, void* arg);
    static int flush(FakeChannel& c, void* arg);
    static int bufferEvents(FakeChannel& c, void* arg);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool driverLoaded_ = true;
    bool permissionDenied_ = false;
    bool realtimeRefused_ = false;
    std::vector<RealtimeRequest> realtimeRequests_;
    std::map<int, Span> spans_;
    std::map<int, FakeChannel> channels_;
    std::set<int> removed_;  // channels unplugged
    std::map<int, Descriptor> descriptors_;
};

}  // namespace kelthar::dahdi
