/*
 * Answers DAHDI system calls out of in-memory maps, so that code written against the driver can
 * run with no card or kernel module. System calls find a descriptor by number, then either act on
 * the driver's wider state (spans, links, binding) or pass the work to the FakeChannel that
 * SPECIFY bound to it. The line-side methods act on the same channels by number. Public methods
 * take the one mutex and the private helpers expect it held. Calls that may block wait on the
 * shared condition variable and look everything up again on waking, so a change that could release
 * them must notify it. Handlers return minus an errno value, which the public calls turn into
 * errno and -1.
 */
#include "platform/dahdi/FakeDahdi.h"

#include <fcntl.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "platform/dahdi/ChannelMap.h"

namespace kelthar::dahdi {

namespace {

constexpr int kFirstDescriptor = 3;  // as libc would, past standard input, output and error
// The highest count a Linux eventfd can hold, 2^64 - 2; the value one above it is refused as a
// write.
constexpr std::uint64_t kEventfdMax = std::numeric_limits<std::uint64_t>::max() - 1;
constexpr std::string_view kProcPrefix = "/proc/dahdi/";

// One device node that open accepts; a path matching no row fails with ENOENT.
struct NodeRow {
    std::string_view path;
    bool channel;  // /dev/dahdi/channel: bound to a channel by SPECIFY
};
constexpr std::array<NodeRow, 2> kNodes{{{"/dev/dahdi/ctl", false}, {"/dev/dahdi/channel", true}}};

struct AlarmName {
    std::uint32_t bit;
    const char* name;
};
// Row order is the order of the names in the /proc text, whatever order the alarms arose in: red
// with yellow prints " YELLOW RED".
constexpr std::array<AlarmName, 6> kAlarmNames{{{DAHDI_ALARM_RECOVER, "RECOVERING"},
                                                {DAHDI_ALARM_LOOPBACK, "LOOPBACK"},
                                                {DAHDI_ALARM_YELLOW, "YELLOW"},
                                                {DAHDI_ALARM_RED, "RED"},
                                                {DAHDI_ALARM_BLUE, "BLUE"},
                                                {DAHDI_ALARM_NOTOPEN, "NOTOPEN"}}};

// libc's way of failing.
int fail(int error) {
    errno = error;
    return -1;
}

// Compares each pair of rows at compile time. The ioctl lookup stops at the first match, so a
// second row for the same request would silently go unused.
template <class Rows>
constexpr bool distinctRequests(const Rows& rows) {
    for (std::size_t i = 0; i < rows.size(); ++i)
        for (std::size_t j = i + 1; j < rows.size(); ++j)
            if (rows[i].request == rows[j].request) return false;
    return true;
}

// Views the caller's ioctl argument in place, so an assignment through the reference is what the
// caller gets back. Null is refused in ioctl before a handler runs, but nothing checks the type: T
// must be the one the request defines.
template <class T>
T& argAs(void* arg) {
    return *static_cast<T*>(arg);
}

// The span's header and counters, laid out as DAHDI's /proc/dahdi/N starts (a counter shows only once it is
// not zero), then one line per channel.
std::string procText(int spanno, std::uint32_t alarms, int lineconfig, long slips,
                     const std::vector<const FakeChannel*>& channels) {
    // With HDB3, CCS and CRC4 set, span 1 starts: Span 1: FAKE/1 "Fake E1 span 1" HDB3/CCS/CRC4.
    // Without the HDB3 or CCS bit the text falls back to AMI or /CAS, while CRC4 is just left out.
    std::string text = "Span " + std::to_string(spanno) + ": FAKE/" + std::to_string(spanno) +
                       " \"Fake E1 span " + std::to_string(spanno) + "\" " +
                       ((lineconfig & DAHDI_CONFIG_HDB3) ? "HDB3" : "AMI") +
                       ((lineconfig & DAHDI_CONFIG_CCS) ? "/CCS" : "/CAS") +
                       ((lineconfig & DAHDI_CONFIG_CRC4) ? "/CRC4" : "");
    for (const AlarmName& row : kAlarmNames)
        if (alarms & row.bit) text += std::string(" ") + row.name;
    text += "\n\n";
    if (slips != 0) text += "\tTiming slips: " + std::to_string(slips) + "\n";
    text += "\n";
    for (const FakeChannel* channel : channels) {
        char line[64];
        // CAS channels show CAS, channels with other signalling show Clear, and an unconfigured
        // one, such as timeslot 16 of a new span, ends after its name and a space.
        std::snprintf(line, sizeof line, "\t%4d FAKE/%d/%d %s\n", channel->place().channo, spanno,
                      channel->place().chanpos,
                      channel->sigtype() == DAHDI_SIG_CAS ? "CAS" : (channel->configured() ? "Clear" : ""));
        text += line;
    }
    return text;
}

}  // namespace

// ---- configuration

void FakeDahdi::setDriverLoaded(bool loaded) {
    std::lock_guard lock(mutex_);
    driverLoaded_ = loaded;
}

void FakeDahdi::setPermissionDenied(bool denied) {
    std::lock_guard lock(mutex_);
    permissionDenied_ = denied;
}

// Channel numbers run on from basechan: with basechan 32, timeslot 1 is channel 32 and timeslot 16
// is channel 47. Start at 1 or higher, since 0 stands for "no channel" in descriptors and links.
void FakeDahdi::addSpan(int spanno, int basechan, int lineconfig) {
    std::lock_guard lock(mutex_);
    spans_[spanno] = Span{basechan, lineconfig, 0, 0};
    for (int ts = 1; ts <= kChannelsPerSpan; ++ts) {
        const int channo = basechan + ts - 1;
        FakeChannel channel({channo, spanno, ts});
        if (ts != kSignallingTimeslot) channel.configure(DAHDI_SIG_CAS, kCasIdle);
        // Replaces any channel already under this number, with its holder and buffers. A
        // descriptor bound to the old one would then point at a channel that does not know it,
        // hence the rule that spans come before open descriptors.
        channels_.insert_or_assign(channo, std::move(channel));
    }
}

// Changes the configuration only; a descriptor that already holds the channel stays bound to it.
bool FakeDahdi::configureChannel(int channo, int sigtype, int idlebits) {
    std::lock_guard lock(mutex_);
    FakeChannel* c = channel(channo);
    if (c) c->configure(sigtype, idlebits);
    return c != nullptr;
}

// ---- the line side

bool FakeDahdi::receive(int channo, std::span<const std::uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    FakeChannel* c = channel(channo);
    if (!c) return false;
    // A removed channel still has its number, so the answer is true, but the audio is dropped and
    // linked channels hear nothing.
    if (removed_.contains(channo)) return true;
    c->receive(bytes);
    // Links are stored on the listening side only, so finding who hears this channel means looking
    // through all of them.
    for (auto& [number, listener] : channels_)
        if (listener.monitored() == channo) listener.hearPartner(bytes);
    changed_.notify_all();
    return true;
}

// Holds the mutex across all blocks and notifies once at the end, which is what makes the tick
// appear whole to a poll.
void FakeDahdi::tick(std::span<const TickBlock> blocks, std::size_t transmitSize) {
    std::lock_guard lock(mutex_);
    for (const TickBlock& block : blocks) {
        FakeChannel* c = channel(block.channo);
        if (!c || removed_.contains(block.channo)) continue;
        // Blocks are handled in list order, which matters to linked channels. With 1 and 2 linked
        // to each other and listed in that order, 2 transmits after hearing 1's block of this
        // tick, while 1 transmits before 2's block reaches it.
        c->receive(block.received);
        for (auto& [number, listener] : channels_)
            if (listener.monitored() == block.channo) listener.hearPartner(block.received);
        c->transmit(transmitSize);
    }
    changed_.notify_all();
}

// Notifies because sending may empty a written buffer, which gives a blocked write or a poll for
// POLLOUT its room.
std::vector<std::uint8_t> FakeDahdi::transmit(int channo, std::size_t size) {
    std::lock_guard lock(mutex_);
    FakeChannel* c = channel(channo);
    if (!c) return {};
    std::vector<std::uint8_t> out = c->transmit(size);
    changed_.notify_all();
    return out;
}

// The notification goes out even if nothing changed; waiters check their condition again, so an
// extra wake costs only a pass through their loop.
void FakeDahdi::setRxBits(int channo, int bits) {
    std::lock_guard lock(mutex_);
    if (FakeChannel* c = channel(channo)) c->setRxBits(bits);
    changed_.notify_all();
}

int FakeDahdi::txBits(int channo) const {
    std::lock_guard lock(mutex_);
    const FakeChannel* c = channel(channo);
    return c ? c->txBits() : -1;
}

// DAHDI tells a span's channels only when the span goes between no alarm and some alarm: red joined by
// yellow raises nothing, leaves the channels' own alarms (GET_PARAMS) at red, and only SPANSTAT shows it.
void FakeDahdi::setSpanAlarms(int spanno, std::uint32_t alarms) {
    std::lock_guard lock(mutex_);
    const auto span = spans_.find(spanno);
    if (span == spans_.end()) return;
    const bool was = span->second.alarms != 0;
    // Stored ahead of the early return so that spanStat and readText give the new bits even when
    // the channels are not told. Going from red to red and yellow stops at the next line; going
    // from red to 0 carries on to the channels.
    span->second.alarms = alarms;
    if (was == (alarms != 0)) return;
    for (auto& [channo, c] : channels_)
        if (c.place().spanno == spanno) c.spanAlarmed(alarms);
    changed_.notify_all();
}

// No notification, as nothing waits on slips: the next readText picks up the count.
void FakeDahdi::setSpanSlips(int spanno, long slips) {
    std::lock_guard lock(mutex_);
    const auto span = spans_.find(spanno);
    if (span != spans_.end()) span->second.slips = slips;
}

// Marks the number removed first, whether or not a channel has it, then cuts off the descriptor
// holding it.
void FakeDahdi::removeChannel(int channo) {
    std::lock_guard lock(mutex_);
    removed_.insert(channo);
    FakeChannel* c = channel(channo);
    if (c && c->holder() != 0) {
        // The lookup relies on a channel's holder being an open descriptor, which holds because
        // closing a bound descriptor closes its channel too.
        Descriptor& holder = descriptors_.at(c->holder());
        holder.dead = true;
        // Unbinding matters as much as marking it dead: the channel may be restored and opened by
        // another descriptor, and a late close of this one must not close it for the new holder.
        holder.channo = 0;
        c->close();
    }
    // Wakes a read or write blocked on the lost channel, which then finds its descriptor dead and
    // fails with ENODEV.
    changed_.notify_all();
}

// Only lifts the bar on SPECIFY; dead descriptors are left as they are.
void FakeDahdi::restoreChannel(int channo) {
    std::lock_guard lock(mutex_);
    removed_.erase(channo);
}

FakeChannel::Counters FakeDahdi::counters(int channo) const {
    std::lock_guard lock(mutex_);
    const FakeChannel* c = channel(channo);
    return c ? c->counters() : FakeChannel::Counters{};
}

int FakeDahdi::echoTaps(int channo) const {
    std::lock_guard lock(mutex_);
    const FakeChannel* c = channel(channo);
    return c ? c->echoTaps() : 0;
}

// ---- the system calls

int FakeDahdi::open(const char* path, int flags) {
    if (!path) return fail(EFAULT);
    std::lock_guard lock(mutex_);
    const auto node =
        std::find_if(kNodes.begin(), kNodes.end(), [&](const NodeRow& row) { return row.path == path; });
    // A missing driver comes before the permission check: with no driver loaded there are no
    // nodes, so the answer is ENOENT even when permission is denied as well.
    if (!driverLoaded_ || node == kNodes.end()) return fail(ENOENT);
    if (permissionDenied_) return fail(EACCES);
    Descriptor d;
    // A channel node starts out unbound, and its reads and writes fail with EINVAL until SPECIFY
    // picks a channel. Of the flags, only O_NONBLOCK has an effect.
    d.node = node->channel ? Node::Channel : Node::Ctl;
    d.nonBlocking = (flags & O_NONBLOCK) != 0;
    return newDescriptor(d);
}

int FakeDahdi::close(int fd) {
    std::lock_guard lock(mutex_);
    const auto it = descriptors_.find(fd);
    if (it == descriptors_.end()) return fail(EBADF);
    // The channel is released before its descriptor is erased, so that no channel names a holder
    // that is gone. Descriptors of other kinds, unbound or dead, have no channel to release.
    if (FakeChannel* c = boundChannel(it->second)) c->close();
    descriptors_.erase(it);
    // A thread blocked on this descriptor wakes, fails to find it and returns EBADF.
    changed_.notify_all();
    return 0;
}

int FakeDahdi::ioctl(int fd, unsigned long request, void* arg) {
    using KernelHandler = int (FakeDahdi::*)(Descriptor&, void*);
    using ChannelHandler = int (*)(FakeChannel&, void*);
    // Each row fills in exactly one of the two handlers; ioctl tests the kernel one first and
    // calls the channel one otherwise.
    struct Row {
        unsigned long request;
        KernelHandler kernel;    // requests that look beyond the descriptor's own channel
        ChannelHandler channel;  // requests on the descriptor's own channel
    };
    static constexpr std::array<Row, 16> kRows{{
        {DAHDI_SPECIFY, &FakeDahdi::specify, nullptr},
        {DAHDI_SPANSTAT, &FakeDahdi::spanStat, nullptr},
        {DAHDI_GET_PARAMS, &FakeDahdi::getParams, nullptr},
        {DAHDI_SETCONF, &FakeDahdi::setConf, nullptr},
        {DAHDI_GETCONF, &FakeDahdi::getConf, nullptr},
        {DAHDI_SET_BLOCKSIZE, nullptr, &FakeDahdi::setBlockSize},
        {DAHDI_GET_BUFINFO, nullptr, &FakeDahdi::getBufferInfo},
        {DAHDI_SET_BUFINFO, nullptr, &FakeDahdi::setBufferInfo},
        {DAHDI_SETLAW, nullptr, &FakeDahdi::setLaw},
        {DAHDI_ECHOCANCEL, nullptr, &FakeDahdi::echoCancel},
        {DAHDI_CHANNO, nullptr, &FakeDahdi::channelNumber},
        {DAHDI_SETTXBITS, nullptr, &FakeDahdi::setTxBits},
        {DAHDI_GETRXBITS, nullptr, &FakeDahdi::getRxBits},
        {DAHDI_GETEVENT, nullptr, &FakeDahdi::getEvent},
        {DAHDI_FLUSH, nullptr, &FakeDahdi::flush},
        {DAHDI_BUFFER_EVENTS, nullptr, &FakeDahdi::bufferEvents},
    }};
    static_assert(distinctRequests(kRows), "one row per request");

    std::lock_guard lock(mutex_);
    const auto it = descriptors_.find(fd);
    if (it == descriptors_.end()) return fail(EBADF);
    Descriptor& d = it->second;
    // The order of the checks decides the error when several apply: a dead descriptor gives ENODEV
    // whatever the request, and an unknown request gives ENOTTY even with a null argument.
    if (d.dead) return fail(ENODEV);
    const auto row =
        std::find_if(kRows.begin(), kRows.end(), [&](const Row& r) { return r.request == request; });
    if (d.node == Node::EventFd || row == kRows.end()) return fail(ENOTTY);
    if (!arg) return fail(EFAULT);
    int result = 0;
    // These handlers run for the ctl node and for unbound channel nodes too, so each checks for
    // itself whether it needs a bound channel.
    if (row->kernel) {
        result = (this->*row->kernel)(d, arg);
    } else {
        FakeChannel* c = boundChannel(d);
        if (!c) return fail(EINVAL);
        result = row->channel(*c, arg);
    }
    changed_.notify_all();  // a drained event or a flushed buffer may release a blocked read or write
    return result < 0 ? fail(-result) : result;
}

// Waiting lets go of the mutex, so each turn starts again from the descriptor number: meanwhile it
// may have been closed, which would leave an old reference dangling, or have lost its channel.
ssize_t FakeDahdi::read(int fd, void* buffer, std::size_t size) {
    Lock lock(mutex_);
    for (;;) {
        const auto it = descriptors_.find(fd);
        if (it == descriptors_.end()) return fail(EBADF);
        Descriptor& d = it->second;
        if (d.dead) return fail(ENODEV);
        if (d.node == Node::EventFd) return eventfdRead(lock, fd, buffer, size);
        FakeChannel* c = boundChannel(d);
        if (!c) return fail(EINVAL);
        // A waiting event ends the wait just as data does, so a blocked reader gets through to the
        // channel and learns of the event from its error.
        if (!d.nonBlocking && c->readWouldWait()) {
            changed_.wait(lock);
            continue;
        }
        const ssize_t n = c->read({static_cast<std::uint8_t*>(buffer), size});
        return n < 0 ? fail(static_cast<int>(-n)) : n;
    }
}

// Works like read, with room for another buffer in place of data. An eventfd is passed on without
// the lock object because its write does not wait.
ssize_t FakeDahdi::write(int fd, const void* buffer, std::size_t size) {
    Lock lock(mutex_);
    for (;;) {
        const auto it = descriptors_.find(fd);
        if (it == descriptors_.end()) return fail(EBADF);
        Descriptor& d = it->second;
        if (d.dead) return fail(ENODEV);
        if (d.node == Node::EventFd) return eventfdWrite(fd, buffer, size);
        FakeChannel* c = boundChannel(d);
        if (!c) return fail(EINVAL);
        if (!d.nonBlocking && c->writeWouldWait()) {
            changed_.wait(lock);
            continue;
        }
        const ssize_t n = c->write({static_cast<const std::uint8_t*>(buffer), size});
        return n < 0 ? fail(static_cast<int>(-n)) : n;
    }
}

int FakeDahdi::poll(pollfd* fds, nfds_t nfds, int timeoutMs) {
    if (!fds && nfds > 0) return fail(EFAULT);
    Lock lock(mutex_);
    // Fixed once, before the loop, so that wakes for unrelated changes do not stretch the timeout.
    // A negative timeout waits without limit and leaves this value unused.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool expired = false;
    for (;;) {
        int ready = 0;
        for (nfds_t i = 0; i < nfds; ++i) {
            pollfd& p = fds[i];
            p.revents = 0;
            // A negative fd is skipped with revents 0, as POSIX has it, so a caller can switch an
            // entry off without moving the others.
            if (p.fd < 0) continue;
            const auto it = descriptors_.find(p.fd);
            // POLLERR and POLLHUP come through even if not asked for: an entry wanting only POLLIN
            // on a dead descriptor still gets POLLERR. An unknown number gives POLLNVAL and counts
            // as ready.
            p.revents = it == descriptors_.end()
                            ? short{POLLNVAL}
                            : static_cast<short>(readiness(it->second) & (p.events | POLLERR | POLLHUP));
            if (p.revents != 0) ++ready;
        }
        // When the wait times out, the loop scans once more before giving up, so a change that
        // lands right at the deadline is still reported.
        if (ready > 0 || timeoutMs == 0 || expired) return ready;
        if (timeoutMs < 0)
            changed_.wait(lock);
        else
            expired = changed_.wait_until(lock, deadline) == std::cv_status::timeout;
    }
}

void FakeDahdi::setRealtimeRefused(bool refused) {
    std::lock_guard lock(mutex_);
    realtimeRefused_ = refused;
}

// Returns a copy made under the mutex, which the caller can go through while other threads add
// requests.
std::vector<FakeDahdi::RealtimeRequest> FakeDahdi::realtimeRequests() const {
    std::lock_guard lock(mutex_);
    return realtimeRequests_;
}

// Recorded, never applied: the fake's threads keep their scheduling whatever the line asks.
int FakeDahdi::setRealtimePriority(int priority) {
    std::lock_guard lock(mutex_);
    // Recorded before the refusal is looked at, so refused requests are in the list too.
    realtimeRequests_.push_back({std::this_thread::get_id(), priority});
    return realtimeRefused_ ? fail(EPERM) : 0;
}

int FakeDahdi::eventfd(unsigned int initval, int flags) {
    if (flags & ~(EFD_NONBLOCK | EFD_CLOEXEC)) return fail(EINVAL);  // no semaphore mode: the loop needs none
    std::lock_guard lock(mutex_);
    Descriptor d;
    d.node = Node::EventFd;
    d.nonBlocking = (flags & EFD_NONBLOCK) != 0;
    // A non-zero initial value makes the eventfd readable at once.
    d.counter = initval;
    return newDescriptor(d);
}

ssize_t FakeDahdi::readText(const char* path, char* buffer, std::size_t size) {
    if (!path || (!buffer && size > 0)) return fail(EFAULT);
    std::lock_guard lock(mutex_);
    const std::string_view name(path);
    if (!driverLoaded_ || !name.starts_with(kProcPrefix)) return fail(ENOENT);
    const std::string number(name.substr(kProcPrefix.size()));
    // Lets through only what std::stoi can convert without throwing: one to six digits, no sign,
    // no trailing text. "/proc/dahdi/12" reaches span 12, while "/proc/dahdi/1x" is ENOENT.
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos || number.size() > 6)
        return fail(ENOENT);
    const auto span = spans_.find(std::stoi(number));
    if (span == spans_.end()) return fail(ENOENT);
    std::vector<const FakeChannel*> members;
    for (const auto& [channo, c] : channels_)
        if (c.place().spanno == span->first) members.push_back(&c);
    const std::string text =
        procText(span->first, span->second.alarms, span->second.lineconfig, span->second.slips, members);
    // A smaller buffer gets the start of the text and no terminating zero; the caller must go by
    // the returned length. Each call starts from the top, so the rest cannot be fetched with a
    // second one.
    const std::size_t n = std::min(size, text.size());
    std::memcpy(buffer, text.data(), n);
    return static_cast<ssize_t>(n);
}

// ---- helpers

int FakeDahdi::newDescriptor(const Descriptor& descriptor) {
    // Gives out the lowest free number, as POSIX does: with 3 and 5 in use the next is 4. A closed
    // number is therefore soon used again.
    int fd = kFirstDescriptor;
    while (descriptors_.contains(fd)) ++fd;
    Descriptor& d = descriptors_[fd] = descriptor;
    // Kept inside the descriptor as well, because specify receives only the descriptor and must
    // tell the channel who holds it.
    d.fd = fd;
    return fd;
}

// Null for an unknown number. A removed channel is still found, so callers that care must check
// removed_ themselves. The pointer stays good because map entries do not move and channels are not
// erased.
FakeChannel* FakeDahdi::channel(int channo) {
    const auto it = channels_.find(channo);
    return it == channels_.end() ? nullptr : &it->second;
}

const FakeChannel* FakeDahdi::channel(int channo) const {
    const auto it = channels_.find(channo);
    return it == channels_.end() ? nullptr : &it->second;
}

// Null for any descriptor without a channel of its own: ctl, an eventfd, a channel node before
// SPECIFY, or one whose channel was removed.
FakeChannel* FakeDahdi::boundChannel(Descriptor& descriptor) {
    return descriptor.node == Node::Channel && descriptor.channo != 0 ? channel(descriptor.channo) : nullptr;
}

// Gives all conditions that hold now; poll narrows them to those asked for. The ctl node and an
// unbound channel node report nothing, so polling them alone lasts until the timeout.
short FakeDahdi::readiness(const Descriptor& descriptor) {
    if (descriptor.dead) return POLLERR;
    switch (descriptor.node) {
        case Node::EventFd:
            return static_cast<short>((descriptor.counter > 0 ? POLLIN | POLLRDNORM : 0) | POLLOUT |
                                      POLLWRNORM);
        case Node::Ctl:
            return 0;
        case Node::Channel:
            break;
    }
    const FakeChannel* c = descriptor.channo != 0 ? channel(descriptor.channo) : nullptr;
    return c ? c->readiness() : short{0};
}

// Takes the caller's lock so that it can wait on it, and finds the descriptor again each turn
// because it may be closed meanwhile.
ssize_t FakeDahdi::eventfdRead(Lock& lock, int fd, void* buffer, std::size_t size) {
    if (size < sizeof(std::uint64_t)) return fail(EINVAL);
    for (;;) {
        const auto it = descriptors_.find(fd);
        if (it == descriptors_.end()) return fail(EBADF);
        Descriptor& d = it->second;
        if (d.counter > 0) {
            std::memcpy(buffer, &d.counter, sizeof d.counter);
            // One read takes the whole count: after writes of 1 and 2 it returns 3, and the next
            // read finds nothing.
            d.counter = 0;
            changed_.notify_all();
            return sizeof d.counter;
        }
        if (d.nonBlocking) return fail(EAGAIN);
        changed_.wait(lock);
    }
}

ssize_t FakeDahdi::eventfdWrite(int fd, const void* buffer, std::size_t size) {
    if (size < sizeof(std::uint64_t)) return fail(EINVAL);
    std::uint64_t value = 0;
    std::memcpy(&value, buffer, sizeof value);
    if (value == std::numeric_limits<std::uint64_t>::max()) return fail(EINVAL);
    // Must exist: write found it under the same lock, which has not been released since.
    Descriptor& d = descriptors_.at(fd);
    // Compared by subtraction because adding first could wrap around 64 bits. The counter stays at
    // or below the maximum, so the subtraction itself cannot wrap.
    if (value > kEventfdMax - d.counter) return fail(EAGAIN);  // a full counter; the loop never gets here
    d.counter += value;
    changed_.notify_all();
    return sizeof value;
}

// ---- the ioctls

int FakeDahdi::specify(Descriptor& d, void* arg) {
    // A descriptor binds once; to use another channel the caller must close it and open a new one.
    if (d.node != Node::Channel || d.channo != 0) return -EINVAL;
    const int channo = argAs<int>(arg);
    FakeChannel* c = channel(channo);
    if (!c || !c->configured() || removed_.contains(channo)) return -ENXIO;
    if (c->holder() != 0) return -EBUSY;
    // The binding is kept on both sides, the channel's holder and the descriptor's channel number.
    // They are set together here and undone together by close and removeChannel.
    c->open(d.fd);
    d.channo = channo;
    return 0;
}

// Span 0 is the span of the descriptor's own channel.
int FakeDahdi::spanStat(Descriptor& d, void* arg) {
    auto& info = argAs<dahdi_spaninfo>(arg);
    // Read before the structure is cleared below, since the same memory carries the question in
    // and the answer out.
    int spanno = info.spanno;
    if (spanno == 0) {
        const FakeChannel* own = boundChannel(d);
        if (!own) return -EINVAL;
        spanno = own->place().spanno;
    }
    const auto span = spans_.find(spanno);
    if (span == spans_.end()) return -EINVAL;
    int configured = 0;
    for (const auto& [channo, c] : channels_)
        if (c.place().spanno == spanno && c.configured()) ++configured;
    info = dahdi_spaninfo{};
    info.spanno = spanno;
    std::snprintf(info.name, sizeof info.name, "FAKE/%d", spanno);
    std::snprintf(info.desc, sizeof info.desc, "Fake E1 span %d", spanno);
    info.alarms = static_cast<int>(span->second.alarms);
    // Counts configured channels only: a new span reports 30 here, as timeslot 16 is unconfigured,
    // against 31 in totalchans.
    info.numchans = configured;
    info.totalchans = kChannelsPerSpan;
    info.totalspans = static_cast<int>(spans_.size());
    info.lineconfig = span->second.lineconfig;
    info.linecompat = DAHDI_CONFIG_AMI | DAHDI_CONFIG_HDB3 | DAHDI_CONFIG_CCS | DAHDI_CONFIG_CRC4;
    std::snprintf(info.spantype, sizeof info.spantype, "E1");
    return 0;
}

// Channel 0 is the descriptor's own; any other number names that channel.
int FakeDahdi::getParams(Descriptor& d, void* arg) {
    auto& params = argAs<dahdi_params>(arg);
    // The flag shares the field with the channel number and is stripped before the lookup; it does
    // not change the answer.
    const int wanted = params.channo & ~DAHDI_GET_PARAMS_RETURN_MASTER;
    const FakeChannel* c = wanted == 0 ? boundChannel(d) : channel(wanted);
    if (!c) return -EINVAL;
    const auto& place = c->place();
    params = dahdi_params{};
    params.channo = place.channo;
    params.spanno = place.spanno;
    params.chanpos = place.chanpos;
    params.sigtype = params.sigcap = c->sigtype();
    params.rxbits = c->rxBits();
    params.txbits = c->txBits();
    params.curlaw = c->law();
    params.idlebits = c->idlebits();
    std::snprintf(params.name, sizeof params.name, "FAKE/%d/%d", place.spanno, place.chanpos);
    // The channel's own alarms, which can differ from the span's current ones that spanStat
    // reports.
    params.chan_alarms = c->alarms();
    return 0;
}

// Only the link a native bridge uses: DIGITALMON to a partner channel, or NORMAL (unlinked).
int FakeDahdi::setConf(Descriptor& d, void* arg) {
    auto& conf = argAs<dahdi_confinfo>(arg);
    FakeChannel* c = conf.chan == 0 ? boundChannel(d) : channel(conf.chan);
    if (!c) return -EINVAL;
    switch (conf.confmode & DAHDI_CONF_MODE_MASK) {
        case DAHDI_CONF_NORMAL:
            c->monitor(0);
            return 0;
        case DAHDI_CONF_DIGITALMON: {
            const FakeChannel* partner = channel(conf.confno);
            if (!partner || !partner->configured()) return -EINVAL;
            // The link runs one way: this channel will transmit what the partner receives.
            // Bridging two channels takes a second call with the numbers swapped.
            c->monitor(conf.confno);
            return 0;
        }
        default:
            return -EINVAL;
    }
}

int FakeDahdi::getConf(Descriptor& d, void* arg) {
    auto& conf = argAs<dahdi_confinfo>(arg);
    const FakeChannel* c = conf.chan == 0 ? boundChannel(d) : channel(conf.chan);
    if (!c) return -EINVAL;
    // Writes back the real channel number, so a caller that asked with 0 learns which channel it
    // holds.
    conf.chan = c->place().channo;
    conf.confno = c->monitored();
    conf.confmode = c->monitored() != 0 ? DAHDI_CONF_DIGITALMON : DAHDI_CONF_NORMAL;
    return 0;
}

// The handlers from here on only unpack the argument; a negative result from the channel travels
// back through ioctl, which sets errno.
int FakeDahdi::setBlockSize(FakeChannel& c, void* arg) {
    return c.setBlockSize(argAs<int>(arg));
}

int FakeDahdi::getBufferInfo(FakeChannel& c, void* arg) {
    argAs<dahdi_bufferinfo>(arg) = c.bufferInfo();
    return 0;
}

int FakeDahdi::setBufferInfo(FakeChannel& c, void* arg) {
    return c.setBufferInfo(argAs<dahdi_bufferinfo>(arg));
}

int FakeDahdi::setLaw(FakeChannel& c, void* arg) {
    return c.setLaw(argAs<int>(arg));
}

int FakeDahdi::echoCancel(FakeChannel& c, void* arg) {
    // The tap count is only stored, for the owner to check through echoTaps; 0 is accepted.
    const int taps = argAs<int>(arg);
    if (taps < 0) return -EINVAL;
    c.setEchoTaps(taps);
    return 0;
}

int FakeDahdi::channelNumber(FakeChannel& c, void* arg) {
    argAs<int>(arg) = c.place().channo;
    return 0;
}

int FakeDahdi::setTxBits(FakeChannel& c, void* arg) {
    return c.setTxBits(argAs<int>(arg));
}

int FakeDahdi::getRxBits(FakeChannel& c, void* arg) {
    argAs<int>(arg) = c.rxBits();
    return 0;
}

int FakeDahdi::getEvent(FakeChannel& c, void* arg) {
    // Fetching events is how a caller gets past ELAST: reads and writes keep failing while one is
    // queued.
    argAs<int>(arg) = c.nextEvent();
    return 0;
}

int FakeDahdi::flush(FakeChannel& c, void* arg) {
    c.flush(argAs<int>(arg));
    return 0;
}

int FakeDahdi::bufferEvents(FakeChannel& c, void* arg) {
    // Any non-zero value turns the events on.
    c.setBufferEvents(argAs<int>(arg) != 0);
    return 0;
}

}  // namespace kelthar::dahdi
