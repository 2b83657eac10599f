/*
 * Emulates in memory the DAHDI channel device that OpenR2 talks to, with open, ioctl, read and
 * write working on descriptors that live in this object's own table. A descriptor starts bound to
 * no channel, and the specify request must bind it before other requests, reads or writes can
 * work. The card feeds line bits, alarms and audio into a DeviceChannel, where they wait as events
 * and received bytes; written audio waits in tx until the port takes it. Waiting events hold up
 * both reads and writes, so they must be fetched or flushed first.
 */
#include "platform/card/ChannelDevice.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/card/DahdiAbi.h"

namespace kelthar::card {

namespace {

// Reports failure as a system call does, -1 with the reason in errno, so the calls below can end
// in a single return.
int fail(int error) {
    errno = error;
    return -1;
}

thread_local ChannelDevice* tlCurrent = nullptr;

}  // namespace

// Hands over what there is, up to the size of `out`; the count returned may be smaller, and bytes
// past it are left untouched.
std::size_t ByteQueue::pop(std::span<std::uint8_t> out) {
    const std::size_t n = std::min(out.size(), size());
    // An empty queue may have no storage at all: memcpy must not see its null pointer, even for no bytes.
    if (n > 0) std::memcpy(out.data(), bytes_.data() + head_, n);
    dropFront(n);
    return n;
}

// Taken bytes stay in storage ahead of head_ until 4096 or more have gone, so the remainder is not
// moved on every pop. With pops of 160 bytes from a queue that never empties, the 26th brings
// head_ to 4160 and the erase runs.
void ByteQueue::dropFront(std::size_t n) {
    head_ += std::min(n, size());
    if (head_ == bytes_.size()) {
        clear();
    } else if (head_ >= 4096) {
        bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(head_));
        head_ = 0;
    }
}

// Adding a known number again keeps its object, queues and bits, and only sets its numbering anew.
// Channels are held by pointer, so the reference a CardPort keeps stays good as others are added.
DeviceChannel& ChannelDevice::add(int channo, int spanno, int chanpos) {
    auto& slot = channels_[channo];
    if (!slot) slot = std::make_unique<DeviceChannel>();
    slot->channo = channo;
    slot->spanno = spanno;
    slot->chanpos = chanpos;
    return *slot;
}

DeviceChannel* ChannelDevice::find(int channo) {
    auto it = channels_.find(channo);
    return it == channels_.end() ? nullptr : it->second.get();
}

// lineBits follows the line even in alarm, while rxBits is what OpenR2 has been shown. With rxBits
// at 0x9, receiving 0x1 in alarm changes only lineBits; spanAlarm passes it on later.
void ChannelDevice::receiveBits(DeviceChannel& channel, int bits) {
    bits &= 0xF;
    channel.lineBits = bits;
    if (channel.inAlarm || bits == channel.rxBits) return;
    channel.rxBits = bits;
    raiseEvent(channel, dahdi::kEventBitsChanged);
}

// When the queue is full the new event is lost and the older ones stay. receiveBits sets rxBits
// beforehand, so the bits themselves can still be read.
void ChannelDevice::raiseEvent(DeviceChannel& channel, int event) {
    if (channel.events.size() < kEventCapacity) channel.events.push_back(event);
}

void ChannelDevice::receiveAudio(DeviceChannel& channel, std::span<const std::uint8_t> block) {
    // A full receive ring keeps what it holds and loses what arrives, as DAHDI's does.
    if (channel.rx.size() + block.size() > channel.capacity()) {
        ++channel.stats.overruns;
        return;
    }
    channel.rx.push(block);
}

void ChannelDevice::spanAlarm(DeviceChannel& channel, bool inAlarm) {
    if (channel.inAlarm == inAlarm) return;
    channel.inAlarm = inAlarm;
    raiseEvent(channel, inAlarm ? dahdi::kEventAlarm : dahdi::kEventNoAlarm);
    // Must follow the clearing of inAlarm, or receiveBits would return early. It raises a bits
    // event only if the line now differs from what was last shown.
    if (!inAlarm) receiveBits(channel, channel.lineBits);
}

DeviceChannel* ChannelDevice::channelOf(int fd) {
    auto it = fds_.find(fd);
    return it == fds_.end() ? nullptr : it->second;
}

int ChannelDevice::open(const char* path) {
    if (std::string_view(path) != "/dev/dahdi/channel") return fail(ENOENT);
    const int fd = nextFd_++;
    fds_[fd] = nullptr;
    return fd;
}

int ChannelDevice::close(int fd) {
    // Only the descriptor goes; the channel and whatever is queued in it remain in channels_.
    return fds_.erase(fd) ? 0 : fail(EBADF);
}

int ChannelDevice::ioctl(int fd, unsigned long request, void* arg) {
    auto it = fds_.find(fd);
    if (it == fds_.end()) return fail(EBADF);
    // Comes before the check for a bound channel, being the one request an unbound descriptor can
    // serve.
    if (request == dahdi::kSpecify) {
        DeviceChannel* channel = find(*static_cast<int*>(arg));
        if (!channel) return fail(ENXIO);
        it->second = channel;
        return 0;
    }
    DeviceChannel* c = it->second;
    if (!c) return fail(EINVAL);
    int* value = static_cast<int*>(arg);
    switch (request) {
        case dahdi::kChanNo:
            *value = c->channo;
            return 0;
        case dahdi::kGetParams: {
            auto* p = static_cast<dahdi::Params*>(arg);
            std::memset(p, 0, sizeof *p);
            p->channo = c->channo;
            p->spanno = c->spanno;
            p->chanpos = c->chanpos;
            p->sigtype = p->sigcap = dahdi::kSigCas;
            p->rxbits = c->rxBits;
            p->txbits = c->txBits;
            p->curlaw = c->law;
            p->idlebits = 0xD;
            std::snprintf(p->name, sizeof p->name, "R2/%d/%d", c->spanno, c->chanpos);
            return 0;
        }
        case dahdi::kGetBufInfo: {
            auto* b = static_cast<dahdi::BufferInfo*>(arg);
            std::memset(b, 0, sizeof *b);
            b->numbufs = c->numBufs;
            b->bufsize = c->bufSize;
            // DAHDI reports no counts here, whatever its buffers hold.
            b->readbufs = -1;
            b->writebufs = -1;
            return 0;
        }
        case dahdi::kSetBufInfo: {
            const auto* b = static_cast<const dahdi::BufferInfo*>(arg);
            // A refused size leaves both earlier values in place. An accepted one keeps the queued
            // bytes but changes how many a read waits for.
            if (b->bufsize < 16 || b->bufsize > 2048 || b->numbufs < 2 || b->numbufs > 32)
                return fail(EINVAL);
            c->bufSize = b->bufsize;
            c->numBufs = b->numbufs;
            return 0;
        }
        case dahdi::kSetGains:
        case dahdi::kEchoCancel:
            return 0;  // unity gains, no echo canceller: tones must reach the detectors unaltered
        case dahdi::kSetLaw:
            c->law = *value;
            return 0;
        case dahdi::kSetTxBits:
            c->txBits = *value & 0xF;
            return 0;
        case dahdi::kGetRxBits:
            *value = c->rxBits;
            return 0;
        case dahdi::kGetEvent:
            *value = dahdi::kEventNone;
            // One event goes per call, oldest first; an empty queue still succeeds, with
            // kEventNone as the answer.
            if (!c->events.empty()) {
                *value = c->events.front();
                c->events.pop_front();
            }
            return 0;
        case dahdi::kFlush:
            if (*value & dahdi::kFlushRead) c->rx.clear();
            if (*value & dahdi::kFlushWrite) c->tx.clear();
            if (*value & dahdi::kFlushEvent) c->events.clear();
            return 0;
        case dahdi::kIoMux: {
            // The same int carries the question in and the answer out, so it is copied before
            // being overwritten.
            const int wanted = *value;
            int ready = 0;
            if ((wanted & dahdi::kIoMuxSigEvent) && !c->events.empty()) ready |= dahdi::kIoMuxSigEvent;
            if ((wanted & dahdi::kIoMuxRead) && c->rx.size() >= static_cast<std::size_t>(c->bufSize))
                ready |= dahdi::kIoMuxRead;
            // Write-ready only while a whole block fits: OpenR2 would otherwise spin in its write loop.
            if ((wanted & dahdi::kIoMuxWrite) && c->tx.size() + c->bufSize <= c->capacity())
                ready |= dahdi::kIoMuxWrite;
            if ((wanted & dahdi::kIoMuxWriteEmpty) && c->tx.empty()) ready |= dahdi::kIoMuxWriteEmpty;
            // A blocking wait would stall the one thread the card runs on; OpenR2 1.3.3 never asks.
            if (!ready && !(wanted & dahdi::kIoMuxNoWait)) return fail(EINVAL);
            *value = ready;
            return 0;
        }
        default:
            ++unknownRequests_;
            return fail(ENOTTY);
    }
}

ssize_t ChannelDevice::read(int fd, void* buffer, std::size_t size) {
    DeviceChannel* c = channelOf(fd);
    // channelOf gives null both for an unknown descriptor and for an unbound one; owns tells them
    // apart.
    if (!c) return fail(owns(fd) ? EINVAL : EBADF);
    if (!c->events.empty()) return fail(dahdi::kErrLast);
    // Like DAHDI, a read hands over one whole block or nothing.
    if (c->rx.size() < static_cast<std::size_t>(c->bufSize)) return fail(EAGAIN);
    const std::size_t n = std::min(size, static_cast<std::size_t>(c->bufSize));
    c->rx.pop(std::span(static_cast<std::uint8_t*>(buffer), n));
    ++c->stats.reads;
    return static_cast<ssize_t>(n);
}

ssize_t ChannelDevice::write(int fd, const void* buffer, std::size_t size) {
    DeviceChannel* c = channelOf(fd);
    if (!c) return fail(owns(fd) ? EINVAL : EBADF);
    if (!c->events.empty()) return fail(dahdi::kErrLast);
    // Room is required for a full block even if the caller brings less.
    if (c->tx.size() + c->bufSize > c->capacity()) {
        ++c->stats.writeFull;
        return fail(EAGAIN);
    }
    // A longer write is cut to one block: with bufSize 160, a write of 200 queues 160 and returns
    // 160, leaving the rest to the caller.
    const std::size_t n = std::min(size, static_cast<std::size_t>(c->bufSize));
    c->tx.push(std::span(static_cast<const std::uint8_t*>(buffer), n));
    ++c->stats.writes;
    return static_cast<ssize_t>(n);
}

// Makes the device current for this thread and remembers the one before it, so scopes can nest.
// They must end in reverse order, on the thread that opened them.
DeviceScope::DeviceScope(ChannelDevice& device) : previous_(tlCurrent) {
    tlCurrent = &device;
}
DeviceScope::~DeviceScope() {
    tlCurrent = previous_;
}
ChannelDevice* DeviceScope::current() {
    return tlCurrent;
}

}  // namespace kelthar::card
