#pragma once
// One DAHDI channel as the fake kernel holds it: its configuration (signalling, idle bits), the descriptor
// holding it, its CAS bits both ways, its alarms, its event queue, its receive and transmit buffers and the
// partner whose received audio replaces its own transmit audio (a DIGITALMON link). The rules are DAHDI
// 2.11's: a full receive ring drops the newest data, an empty transmit side sends silence, reads and writes
// fail with ELAST while an event waits, the event queue drops events once full. With buffer events on, an
// overrun or an underrun raises one event per episode (until a read makes room, or a write fills the gap),
// so a stalled reader cannot fill the queue with them.
//
// Owned by FakeDahdi and used only under its mutex, by whichever thread calls it (the I/O thread through the
// system calls, the hardware thread through the line side). Calls answer as the kernel does inside: a
// result, or minus an errno value.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

#include <dahdi/user.h>

namespace kelthar::dahdi {

class FakeChannel {
public:
    struct Place {
        int channo = 0;
        int spanno = 0;
        int chanpos = 0;  // the timeslot, 1-31
    };
    struct Counters {
        long overruns = 0;   // received pieces dropped because every buffer was full
        long underruns = 0;  // transmitted pieces that found nothing written (silence went out)
    };

    // DAHDI's ring of 64 event slots keeps one free: it holds 63 events, and drops any that arrive beyond.
    static constexpr std::size_t kEventCapacity = DAHDI_MAX_EVENTSIZE - 1;

    explicit FakeChannel(Place place) : place_(place) {}

    const Place& place() const { return place_; }

    // Configuration (dahdi_cfg). A channel with no signalling is unconfigured and cannot be opened.
    void configure(int sigtype, int idlebits);
    bool configured() const { return sigtype_ != 0; }
    int sigtype() const { return sigtype_; }
    int idlebits() const { return idlebits_; }

    // The descriptor holding the channel, 0 when none. Opening sets the channel up afresh as DAHDI does
    // (two buffers of 1024 bytes, the span's law, no events, no link); closing sends the idle bits.
    int holder() const { return holder_; }
    void open(int fd);
    void close();

    // ioctls on the channel's own descriptor.
    int setBlockSize(int size);
    int setBufferInfo(const dahdi_bufferinfo& info);
    dahdi_bufferinfo bufferInfo() const;
    int setLaw(int law);
    int law() const { return law_; }
    void setEchoTaps(int taps) { echoTaps_ = taps; }
    int echoTaps() const { return echoTaps_; }
    int setTxBits(int bits);
    int txBits() const { return txBits_; }
    int rxBits() const { return rxBits_; }
    int nextEvent();
    void flush(int what);
    void setBufferEvents(bool on) { bufferEvents_ = on; }
    void monitor(int partner);  // 0 unlinks
    int monitored() const { return partner_; }

    ssize_t read(std::span<std::uint8_t> out);
    ssize_t write(std::span<const std::uint8_t> in);
    // POLLIN, POLLOUT and POLLPRI (with their RDNORM/WRNORM twins) as they stand now.
    short readiness() const;
    // Whether a blocking read or write would wait: nothing to give (or no room) and no event to report.
    bool readWouldWait() const { return rxFull_.empty() && events_.empty(); }
    bool writeWouldWait() const { return !txRoom() && events_.empty(); }

    // The line side: received audio and bits, the audio the channel puts on the line, the partner's audio.
    void receive(std::span<const std::uint8_t> bytes);
    void setRxBits(int bits);
    std::vector<std::uint8_t> transmit(std::size_t size);
    void hearPartner(std::span<const std::uint8_t> bytes);
    void queueEvent(int event);
    // The span went between no alarm and some alarm: the channel keeps these bits as its own alarms (and
    // keeps them, stale, through later changes within the alarm) and, if open, gets ALARM or NOALARM.
    void spanAlarmed(std::uint32_t alarms);
    std::uint32_t alarms() const { return alarms_; }

    const Counters& counters() const { return counters_; }

private:
    void resetBuffers();
    bool txRoom() const { return txQueued_.size() < static_cast<std::size_t>(numBufs_); }
    std::uint8_t silence() const { return law_ == DAHDI_LAW_MULAW ? 0xFF : 0xD5; }

    Place place_;
    int sigtype_ = 0;
    int idlebits_ = 0;
    int holder_ = 0;
    int txBits_ = 0;
    int rxBits_ = 0;
    int law_ = DAHDI_LAW_ALAW;
    int echoTaps_ = 0;
    int bufSize_ = 1024;
    int numBufs_ = 2;
    int txPolicy_ = DAHDI_POLICY_IMMEDIATE;
    int rxPolicy_ = DAHDI_POLICY_IMMEDIATE;
    bool bufferEvents_ = false;
    std::deque<std::vector<std::uint8_t>> rxFull_;  // whole buffers, oldest first
    std::vector<std::uint8_t> rxFilling_;           // the buffer the line is filling
    bool overrunning_ = false;
    std::deque<std::vector<std::uint8_t>> txQueued_;  // written buffers, oldest first
    std::size_t txSent_ = 0;                          // bytes of the oldest already on the line
    bool underrunning_ = false;
    std::deque<int> events_;
    int partner_ = 0;
    std::uint32_t alarms_ = 0;
    std::deque<std::uint8_t> partnerAudio_;
    Counters counters_;
};

}  // namespace kelthar::dahdi
