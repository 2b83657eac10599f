/*
 * Models one DAHDI channel in memory, with the application on one side and the line on the other.
 * Received bytes gather into blocks that the application reads whole; written blocks queue until
 * the line drains them in pieces of whatever size it asks for. Events wait in a queue of their
 * own, and while one is pending both reads and writes are refused, so the application must take or
 * flush events before audio moves again. Refused calls return a negated errno and leave the
 * settings unchanged.
 */
#include "platform/dahdi/FakeChannel.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>

namespace kelthar::dahdi {

namespace {

// DAHDI's limits on a channel's buffers.
constexpr int kMinBlockSize = 16;
constexpr int kMinBuffers = 2;
constexpr int kDefaultBlockSize = 1024;
constexpr int kDefaultBuffers = 2;
constexpr int kCasBits = 0xF;

// The partner's audio waits here only until the line takes this channel's next block; beyond DAHDI's whole
// buffer space, the line side has stopped taking and the oldest goes.
constexpr std::size_t kMaxPartnerAudio = DAHDI_MAX_BUF_SPACE;

// The product comes last: by then both factors are within their limits, so it is never computed
// from arbitrary numbers.
bool validBuffers(int size, int count) {
    return size >= kMinBlockSize && size <= DAHDI_MAX_BLOCKSIZE && count >= kMinBuffers &&
           count <= DAHDI_MAX_NUM_BUFS && size * count <= DAHDI_MAX_BUF_SPACE;
}

}  // namespace

void FakeChannel::configure(int sigtype, int idlebits) {
    sigtype_ = sigtype;
    idlebits_ = idlebits & kCasBits;
    txBits_ = idlebits_;
}

// Undoes whatever settings and links an earlier holder left. The sent bits are not touched, so the
// line sees no change until the application sets them.
void FakeChannel::open(int fd) {
    holder_ = fd;
    law_ = DAHDI_LAW_ALAW;  // an E1 span's law
    echoTaps_ = 0;
    bufSize_ = kDefaultBlockSize;
    numBufs_ = kDefaultBuffers;
    txPolicy_ = rxPolicy_ = DAHDI_POLICY_IMMEDIATE;
    bufferEvents_ = false;
    events_.clear();
    partner_ = 0;
    partnerAudio_.clear();
    resetBuffers();
}

// A zero holder makes receive() and queueEvent() ignore what arrives from here on. A CAS channel
// goes back to its idle bits, whatever was last sent.
void FakeChannel::close() {
    holder_ = 0;
    if (sigtype_ == DAHDI_SIG_CAS) txBits_ = idlebits_;
    events_.clear();
    partner_ = 0;
    partnerAudio_.clear();
    resetBuffers();
}

// txSent_ is an offset into the front block of txQueued_, so the two must be cleared together.
void FakeChannel::resetBuffers() {
    rxFull_.clear();
    rxFilling_.clear();
    txQueued_.clear();
    txSent_ = 0;
    overrunning_ = underrunning_ = false;
}

// The new size is checked against the current buffer count. The buffers must then be emptied:
// receive() subtracts the partial block's length from the size as unsigned numbers, and 500 bytes
// held over into a 160-byte size would wrap round.
int FakeChannel::setBlockSize(int size) {
    if (!validBuffers(size, numBufs_)) return -EINVAL;
    bufSize_ = size;
    resetBuffers();
    return 0;
}

// Size and count are checked as a pair before either is stored, so a refusal keeps the old pair
// and the queued audio.
int FakeChannel::setBufferInfo(const dahdi_bufferinfo& info) {
    if (!validBuffers(info.bufsize, info.numbufs)) return -EINVAL;
    bufSize_ = info.bufsize;
    numBufs_ = info.numbufs;
    txPolicy_ = info.txbufpolicy;
    rxPolicy_ = info.rxbufpolicy;
    resetBuffers();
    return 0;
}

dahdi_bufferinfo FakeChannel::bufferInfo() const {
    // DAHDI reports no buffer counts here, whatever the buffers hold.
    return {txPolicy_, rxPolicy_, numBufs_, bufSize_, -1, -1};
}

int FakeChannel::setLaw(int law) {
    if (law != DAHDI_LAW_DEFAULT && law != DAHDI_LAW_MULAW && law != DAHDI_LAW_ALAW) return -EINVAL;
    law_ = law == DAHDI_LAW_DEFAULT ? DAHDI_LAW_ALAW : law;
    return 0;
}

int FakeChannel::setTxBits(int bits) {
    if (sigtype_ != DAHDI_SIG_CAS) return -EINVAL;
    txBits_ = bits & kCasBits;
    return 0;
}

int FakeChannel::nextEvent() {
    if (events_.empty()) return DAHDI_EVENT_NONE;
    const int event = events_.front();
    events_.pop_front();
    return event;
}

// When the queue is full the new event is dropped and the older ones stay in order.
void FakeChannel::queueEvent(int event) {
    if (holder_ == 0 || events_.size() >= kEventCapacity) return;
    events_.push_back(event);
}

// Any non-zero value queues an alarm event, so going from one alarm to another reports again. The
// value is kept even when nobody holds the channel.
void FakeChannel::spanAlarmed(std::uint32_t alarms) {
    alarms_ = alarms;
    queueEvent(alarms != 0 ? DAHDI_EVENT_ALARM : DAHDI_EVENT_NOALARM);
}

void FakeChannel::flush(int what) {
    if (what & DAHDI_FLUSH_READ) {
        rxFull_.clear();
        rxFilling_.clear();
        overrunning_ = false;
    }
    // The unsent rest of a block already partly on the line goes too.
    if (what & DAHDI_FLUSH_WRITE) {
        txQueued_.clear();
        txSent_ = 0;
    }
    if (what & DAHDI_FLUSH_EVENT) events_.clear();
}

// Audio waiting from the former link is dropped, so a new one does not begin with it.
void FakeChannel::monitor(int partner) {
    partner_ = partner;
    partnerAudio_.clear();
}

// One whole buffer per read; a short read loses the rest of the buffer, as in DAHDI.
ssize_t FakeChannel::read(std::span<std::uint8_t> out) {
    if (!events_.empty()) return -ELAST;
    if (rxFull_.empty()) return -EAGAIN;
    const std::vector<std::uint8_t>& block = rxFull_.front();
    const std::size_t n = std::min(out.size(), block.size());
    std::copy_n(block.begin(), n, out.begin());
    // The block is a reference to the front of the queue, so it is popped only after the copy.
    rxFull_.pop_front();
    // A buffer is free again, so the next overrun counts as a new one and raises its own event.
    overrunning_ = false;
    return static_cast<ssize_t>(n);
}

// One buffer per write; more than a buffer's size is cut to it, as in DAHDI.
ssize_t FakeChannel::write(std::span<const std::uint8_t> in) {
    if (!events_.empty()) return -ELAST;
    if (!txRoom()) return -EAGAIN;
    // With 160-byte buffers, a write of 400 queues the first 160 and returns 160; the caller has
    // to offer the rest again.
    const std::size_t n = std::min(in.size(), static_cast<std::size_t>(bufSize_));
    if (n == 0) return 0;
    txQueued_.emplace_back(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(n));
    underrunning_ = false;
    return static_cast<ssize_t>(n);
}

// Input and output are reported even while an event is pending, although read() and write() then
// refuse; a caller has to deal with POLLPRI first.
short FakeChannel::readiness() const {
    short bits = 0;
    if (!rxFull_.empty()) bits |= POLLIN | POLLRDNORM;
    if (txRoom()) bits |= POLLOUT | POLLWRNORM;
    if (!events_.empty()) bits |= POLLPRI;
    return bits;
}

// The newest data is what goes when every buffer is full: the reader finds the oldest blocks intact.
void FakeChannel::receive(std::span<const std::uint8_t> bytes) {
    if (holder_ == 0) return;
    const auto size = static_cast<std::size_t>(bufSize_);
    // With 160-byte blocks and 100 bytes already gathered, 200 more complete one block with 60 and
    // leave 140 gathering.
    for (std::size_t at = 0; at < bytes.size();) {
        if (rxFull_.size() >= static_cast<std::size_t>(numBufs_)) {
            // The counter rises on each call that finds the buffers full, but the event is queued
            // only for the first until a read or flush ends the run.
            ++counters_.overruns;
            if (!overrunning_ && bufferEvents_) queueEvent(DAHDI_EVENT_READ_OVERRUN);
            overrunning_ = true;
            return;
        }
        const std::size_t n = std::min(size - rxFilling_.size(), bytes.size() - at);
        rxFilling_.insert(rxFilling_.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                          bytes.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
        if (rxFilling_.size() == size) {
            rxFull_.push_back(std::move(rxFilling_));
            rxFilling_.clear();
        }
    }
}

void FakeChannel::setRxBits(int bits) {
    bits &= kCasBits;
    // Only a change is an event; the same bits arriving again are ignored.
    if (bits == rxBits_) return;
    rxBits_ = bits;
    if (sigtype_ == DAHDI_SIG_CAS) queueEvent(DAHDI_EVENT_BITSCHANGED);
}

// What the application wrote, then silence; a DIGITALMON link then puts the partner's received audio over
// all of it, as DAHDI overwrites each chunk after taking it from the buffers.
std::vector<std::uint8_t> FakeChannel::transmit(std::size_t size) {
    std::vector<std::uint8_t> out;
    out.reserve(size);
    // Asked for 160 bytes with a single block of 100 queued, this takes the 100, and the 60
    // missing become silence and one underrun.
    while (out.size() < size && !txQueued_.empty()) {
        const std::vector<std::uint8_t>& block = txQueued_.front();
        const std::size_t n = std::min(size - out.size(), block.size() - txSent_);
        out.insert(out.end(), block.begin() + static_cast<std::ptrdiff_t>(txSent_),
                   block.begin() + static_cast<std::ptrdiff_t>(txSent_ + n));
        txSent_ += n;
        if (txSent_ == block.size()) {
            txQueued_.pop_front();
            txSent_ = 0;
        }
    }
    // A channel nobody holds sends silence without counting underruns.
    if (out.size() < size && holder_ != 0) {
        ++counters_.underruns;
        if (!underrunning_ && bufferEvents_) queueEvent(DAHDI_EVENT_WRITE_UNDERRUN);
        underrunning_ = true;
    }
    out.resize(size, silence());
    // The queue was drained above all the same, so written blocks are used up at the line's pace
    // even while the partner's audio replaces them. Where the partner has too little, silence
    // fills the rest.
    if (partner_ != 0) {
        const std::size_t n = std::min(size, partnerAudio_.size());
        std::copy_n(partnerAudio_.begin(), n, out.begin());
        std::fill(out.begin() + static_cast<std::ptrdiff_t>(n), out.end(), silence());
        partnerAudio_.erase(partnerAudio_.begin(), partnerAudio_.begin() + static_cast<std::ptrdiff_t>(n));
    }
    return out;
}

void FakeChannel::hearPartner(std::span<const std::uint8_t> bytes) {
    partnerAudio_.insert(partnerAudio_.end(), bytes.begin(), bytes.end());
    if (partnerAudio_.size() > kMaxPartnerAudio)
        partnerAudio_.erase(partnerAudio_.begin(),
                            partnerAudio_.end() - static_cast<std::ptrdiff_t>(kMaxPartnerAudio));
}

}  // namespace kelthar::dahdi
