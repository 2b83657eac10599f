#pragma once
// The in-memory DAHDI channel device, the R2 proxy: what OpenR2 reaches through open("/dev/dahdi/channel"),
// ioctl, read, write and close (see SysCallShim.cpp), whatever line carries the card. Each channel holds the
// CAS bits it transmits, the bits it has recognised on its receive side, its event queue and its audio in
// both directions, in 20 ms blocks of A-law as a DAHDI channel would. The line side (the card's ports, and
// the simulated far ends on a device of their own) moves bits and audio in and out. Owned by the card (or the
// simulated world); used on the thread that drives it, like OpenR2 itself.
#include <sys/time.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <span>
#include <vector>

#include "platform/card/Clock.h"

namespace kelthar::card {

class ByteQueue {
public:
    std::size_t size() const { return bytes_.size() - head_; }
    bool empty() const { return size() == 0; }
    void push(std::span<const std::uint8_t> data) { bytes_.insert(bytes_.end(), data.begin(), data.end()); }
    std::size_t pop(std::span<std::uint8_t> out);
    void dropFront(std::size_t n);
    void clear() {
        bytes_.clear();
        head_ = 0;
    }

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t head_ = 0;
};

struct DeviceChannel {
    struct Stats {
        long reads = 0, writes = 0, overruns = 0, writeFull = 0;
    };

    int channo = 0;
    int spanno = 1;        // the E1 span (1 or 2) the channel sits on
    int chanpos = 1;       // its timeslot on that span (1-31, never 16)
    int txBits = 0xD;      // DAHDI starts a CAS channel on its configured idle bits
    int rxBits = 0;        // what GETRXBITS answers: the line's bits as this channel has recognised them
    bool inAlarm = false;  // the span is in alarm: the line's bits wait in lineBits until it clears
    int lineBits = 0;
    int law = 0;
    int bufSize = 160;
    int numBufs = 4;
    std::deque<int> events;
    ByteQueue rx;  // received, readable in whole blocks
    ByteQueue tx;  // written, not yet sent on the line
    Stats stats;

    std::size_t capacity() const { return static_cast<std::size_t>(bufSize) * numBufs; }
};

class ChannelDevice {
public:
    explicit ChannelDevice(const Clock& clock) : clock_(clock) {}

    // A channel on timeslot `chanpos` of span `spanno`, as GET_PARAMS reports it.
    DeviceChannel& add(int channo, int spanno, int chanpos);
    DeviceChannel* find(int channo);

    // Line side. Bits recognised on the receive side: raises a bits-changed event when they differ. While the
    // span is in alarm they are only kept, and recognised once it clears.
    void receiveBits(DeviceChannel& channel, int bits);
    // One block of received audio; it is lost when the reader has fallen behind and the ring is full, as in
    // DAHDI (what waits is kept).
    void receiveAudio(DeviceChannel& channel, std::span<const std::uint8_t> block);
    // Queues an event; like DAHDI's ring, the queue holds kEventCapacity and drops what arrives beyond.
    void raiseEvent(DeviceChannel& channel, int event);
    // The channel's span went from no alarm to some (true) or back (false): ALARM or NOALARM, as DAHDI raises
    // them (nothing for changes within an alarm). OpenR2 1.3.3 takes bits that change during an alarm as
    // meaningless yet remembers them, so that it would ignore them as unchanged afterwards: the line's bits
    // are recognised only after NOALARM.
    void spanAlarm(DeviceChannel& channel, bool inAlarm);

    static constexpr std::size_t kEventCapacity = 63;

    // The system calls as OpenR2 makes them: -1 with errno set on failure.
    int open(const char* path);
    int close(int fd);
    int ioctl(int fd, unsigned long request, void* arg);
    ssize_t read(int fd, void* buffer, std::size_t size);
    ssize_t write(int fd, const void* buffer, std::size_t size);
    // What gettimeofday answers OpenR2: a fixed epoch plus the clock's time. It never steps, so OpenR2's
    // timers neither fire early nor stall when the wall clock is set; and simulated runs repeat exactly.
    timeval timeOfDay() const {
        const std::int64_t us = kEpochUs + clock_.nowUs();
        return timeval{static_cast<time_t>(us / 1'000'000), static_cast<suseconds_t>(us % 1'000'000)};
    }

    bool owns(int fd) const { return fds_.contains(fd); }
    // Requests the device does not know: a layout or number out of step with OpenR2's.
    long unknownRequests() const { return unknownRequests_; }

    // Descriptors start here, above any number the kernel hands out, so they never meet a real file.
    static constexpr int kFirstFd = 1 << 30;

private:
    DeviceChannel* channelOf(int fd);

    static constexpr std::int64_t kEpochUs = 1'767'225'600'000'000;  // 2026-01-01 00:00 UTC

    const Clock& clock_;
    std::map<int, std::unique_ptr<DeviceChannel>> channels_;
    std::map<int, DeviceChannel*> fds_;  // nullptr until DAHDI_SPECIFY names the channel
    int nextFd_ = kFirstFd;
    long unknownRequests_ = 0;
};

// Makes `device` the one that OpenR2's calls reach on this thread until the scope ends (nests).
class DeviceScope {
public:
    explicit DeviceScope(ChannelDevice& device);
    ~DeviceScope();
    DeviceScope(const DeviceScope&) = delete;
    DeviceScope& operator=(const DeviceScope&) = delete;

    static ChannelDevice* current();

private:
    ChannelDevice* previous_;
};

}  // namespace kelthar::card
