#include "platform/dahdi/IoLoop.h"

#include <sys/eventfd.h>

#include <dahdi/user.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>

#include "platform/dahdi/ProcText.h"
#include "telephony/Operations.h"
#include "telephony/TextCodec.h"
#include "telephony/Values.h"

namespace kelthar::dahdi {

namespace {

constexpr std::string_view kSlipsLabel = "Timing slips:";
// Events to drain in one go: more than DAHDI's queue holds, so a stuck descriptor cannot hold the turn.
constexpr int kMaxEventsPerDrain = 128;
// Blocks to read in one go: the kernel's buffers and a few more.
constexpr int kMaxBlocksPerRead = kKernelBuffers * 2;
// Silence sent on opening a channel, so that a late turn does not starve the line at once.
constexpr int kPrimingBlocks = 2;

// The error that a descriptor gives once its channel is gone.
bool channelGone(int error) {
    return error == ENODEV || error == EIO || error == EBADF;
}

// The ABCD bits in what DAHDI_GETRXBITS answers. Only the low nibble is this channel's: DAHDI's dynamic
// spans mask the received byte with 0xff, not 0xf, so the next channel's bits arrive in the upper nibble
// (0xd9, 0xd1 on a loop of software spans). Hardware spans give 0 there; the mask is right for both.
int abcdOf(int rxBits) {
    return rxBits & 0xF;
}

// DAHDI's count of timing slips for the span, from /proc/dahdi/N (absent while zero).
std::uint64_t slipsOf(DahdiSys& sys, int dahdiSpan) {
    const auto text = readProcText(sys, "/proc/dahdi/" + std::to_string(dahdiSpan));
    return text ? numberAfter(*text, kSlipsLabel).value_or(0) : 0;
}

// The calling thread under SCHED_FIFO, so that a busy machine does not make it late for the line. Refused
// (not root, no LimitRTPRIO), it says so once and runs as it is, with the kernel's 80 ms of buffers as slack.
void raisePriority(DahdiSys& sys, const IoLoop::Log& log) {
    if (sys.setRealtimePriority(kIoThreadPriority) == 0) return;
    const std::string why = std::strerror(errno);
    const std::string priority = std::to_string(kIoThreadPriority);
    if (log)
        log("Thread de E/S do DAHDI sem prioridade de tempo real (SCHED_FIFO " + priority +
            " recusado: " + why + "); rode como root ou com LimitRTPRIO=" + priority);
}

}  // namespace

IoLoop::IoLoop(DahdiSys& sys, DahdiLine& line, Log log)
    : sys_(sys), line_(line), log_(std::move(log)), card_(line, *this) {}

IoLoop::~IoLoop() {
    stop();
}

telephony::Value IoLoop::invoke(std::int16_t dispId, std::span<const telephony::Value> args) {
    // Decoding a clip may take long (up to an hour of audio): done here, before the card's mutex, into the
    // card's cache, where PlayFile then finds it.
    if (dispId == static_cast<std::int16_t>(telephony::Op::PlayFile) && args.size() > 1)
        if (const auto* path = std::get_if<std::u16string>(&args[1])) {
            card::ClipError ignored = card::ClipError::None;
            card_.clips().load(telephony::toNarrow(*path), ignored);
        }
    telephony::Value answer;
    {
        std::lock_guard lock(mutex_);
        answer = card_.invoke(dispId, args);
    }
    wake();
    return answer;
}

bool IoLoop::started() {
    std::lock_guard lock(mutex_);
    return card_.started();
}

void IoLoop::inspect(const std::function<void(card::Card&)>& look) {
    std::lock_guard lock(mutex_);
    look(card_);
}

bool IoLoop::timersPending() {
    std::lock_guard lock(mutex_);
    return scheduler_.nextDueUs().has_value();
}

void IoLoop::run() {
    if (thread_.joinable()) return;
    wakeFd_ = sys_.eventfd(0, EFD_NONBLOCK);
    {
        std::lock_guard lock(mutex_);
        ports_ = {};
        spans_ = {};
        nextSpanReadingUs_ = 0;  // at once: alarms present at start are reported ON
        for (int p = 1; p <= card::kPorts; ++p)
            if (line_.descriptor(p) >= 0) opened(p);
    }
    stopping_ = false;
    thread_ = std::thread([this] {
        raisePriority(sys_, log_);
        loop();
    });
}

void IoLoop::stop() {
    if (!thread_.joinable()) return;
    stopping_ = true;
    wake();
    thread_.join();
    sys_.close(wakeFd_);
    wakeFd_ = -1;
}

// ---- CardHost (under the card's mutex)

void IoLoop::post(telephony::Event event) {
    if (host_) host_->post(event);
}

void IoLoop::after(std::int64_t ms, Action action) {
    scheduler_.at(nowUs() + ms * 1000, std::move(action));
}

void IoLoop::wake() {
    const std::uint64_t one = 1;
    if (wakeFd_ >= 0) sys_.write(wakeFd_, &one, sizeof one);
}

// Monotonic: OpenR2's timers read it through the card's channel device, so setting the wall clock neither
// fires nor stalls them.
std::int64_t IoLoop::nowUs() const {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

// ---- the thread

void IoLoop::loop() {
    std::vector<pollfd> fds;
    while (!stopping_) {
        int timeout = 0;
        fds.clear();
        {
            std::lock_guard lock(mutex_);
            for (int p = 1; p <= card::kPorts; ++p)
                if (const int fd = line_.descriptor(p); fd >= 0)
                    fds.push_back(pollfd{fd, static_cast<short>(POLLIN | POLLPRI), 0});
            timeout = timeoutMs();
        }
        fds.push_back(pollfd{wakeFd_, POLLIN, 0});
        if (sys_.poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) {
            // Nothing sensible to wait on: do not spin.
            std::this_thread::sleep_for(std::chrono::milliseconds(timeout));
        }
        if (fds.back().revents & POLLIN) {
            std::uint64_t count = 0;
            sys_.read(wakeFd_, &count, sizeof count);
        }
        fds.pop_back();
        turn(fds);
    }
}

int IoLoop::timeoutMs() const {
    const std::int64_t now = nowUs();
    std::int64_t due = std::min(now + kTurnMaxUs, nextSpanReadingUs_);
    if (const auto timer = scheduler_.nextDueUs()) due = std::min(due, *timer);
    return static_cast<int>(std::clamp<std::int64_t>((due - now + 999) / 1000, 0, kTurnMaxUs / 1000));
}

// The card's mutex is taken for each descriptor's work and then for the card's turn, never for the whole of
// it: an operation (a line signal to repeat, say) waits for one port's reads and writes at most.
void IoLoop::turn(const std::vector<pollfd>& ready) {
    for (const pollfd& fd : ready) {
        if (fd.revents == 0) continue;
        std::lock_guard lock(mutex_);
        // The port whose descriptor this was: still the same one unless an operation closed it meanwhile.
        int port = 0;
        for (int p = 1; p <= card::kPorts && port == 0; ++p)
            if (line_.descriptor(p) == fd.fd) port = p;
        if (port == 0) continue;
        if (fd.revents & (POLLPRI | POLLERR | POLLNVAL | POLLHUP)) drainEvents(port);
        if ((fd.revents & POLLIN) && line_.descriptor(port) >= 0) readBlocks(port);
    }
    std::lock_guard lock(mutex_);
    scheduler_.runDue(nowUs());
    card_.process();
    if (nowUs() >= nextSpanReadingUs_) readSpans();
    retryLost();
}

// Everything a channel's descriptor has to say besides its audio: each change of the received bits on its
// own, and the span's alarm going on or off (read at once: DAHDI says no more than that).
void IoLoop::drainEvents(int port) {
    for (int n = 0; n < kMaxEventsPerDrain; ++n) {
        const int fd = line_.descriptor(port);
        if (fd < 0) return;
        int event = DAHDI_EVENT_NONE;
        if (sys_.ioctl(fd, DAHDI_GETEVENT, &event) != 0) {
            if (channelGone(errno)) failed(port, errno);
            return;
        }
        switch (event) {
            case DAHDI_EVENT_NONE:
                return;
            case DAHDI_EVENT_BITSCHANGED: {
                int bits = 0;
                if (sys_.ioctl(fd, DAHDI_GETRXBITS, &bits) == 0) card_.bitsReceived(port, abcdOf(bits));
                break;
            }
            case DAHDI_EVENT_ALARM:
                nextSpanReadingUs_ = nowUs();
                break;
            case DAHDI_EVENT_NOALARM: {
                // The line is back: what it carries now may have changed unseen while it was down.
                nextSpanReadingUs_ = nowUs();
                int bits = 0;
                if (sys_.ioctl(fd, DAHDI_GETRXBITS, &bits) == 0) card_.bitsReceived(port, abcdOf(bits));
                break;
            }
            case DAHDI_EVENT_READ_OVERRUN:
                trouble(port, "transbordamento na recepção");
                break;
            case DAHDI_EVENT_WRITE_UNDERRUN:
                trouble(port, "falta de áudio na transmissão");
                break;
            default:
                break;
        }
    }
}

// Every whole block waiting, each handed to the card and answered with one block of the card's.
void IoLoop::readBlocks(int port) {
    for (int n = 0; n < kMaxBlocksPerRead; ++n) {
        const int fd = line_.descriptor(port);
        if (fd < 0) return;
        card::Block block{};
        const ssize_t got = sys_.read(fd, block.data(), block.size());
        if (got < 0) {
            const int error = errno;
            if (error == ELAST) {
                drainEvents(port);
                continue;
            }
            if (channelGone(error)) failed(port, error);
            return;
        }
        if (got != static_cast<ssize_t>(block.size())) return;
        card_.audioReceived(port, block);
        writeBlock(port);
    }
}

void IoLoop::writeBlock(int port) {
    const card::Block block = card_.audioToSend(port);
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd = line_.descriptor(port);
        if (fd < 0) return;
        if (sys_.write(fd, block.data(), block.size()) >= 0) return;
        const int error = errno;
        if (error == ELAST) {
            drainEvents(port);
            continue;
        }
        if (error == EAGAIN)
            trouble(port, "buffers de transmissão cheios");
        else if (channelGone(error))
            failed(port, error);
        return;
    }
}

// A port whose descriptor works again (or for the first time): the bits it receives now, and a little
// silence ahead of the first block.
void IoLoop::opened(int port) {
    const int fd = line_.descriptor(port);
    int bits = 0;
    if (sys_.ioctl(fd, DAHDI_GETRXBITS, &bits) == 0) card_.bitsReceived(port, abcdOf(bits));
    const card::Block silence = card::idleBlock();
    for (int n = 0; n < kPrimingBlocks; ++n) sys_.write(fd, silence.data(), silence.size());
}

// The channel is gone: close it, undo its bridge, and end its call as if the far end had cleared.
void IoLoop::failed(int port, int error) {
    PortState& state = ports_.at(static_cast<std::size_t>(port - 1));
    const int partner = line_.partner(port);
    line_.closePort(port);
    // The kernel's link went with the descriptor: the card's record of the bridge goes too.
    if (partner != 0) {
        const telephony::Value ends[] = {telephony::Value{static_cast<std::int16_t>(port)},
                                         telephony::Value{static_cast<std::int16_t>(partner)}};
        card_.invoke(static_cast<std::int16_t>(telephony::Op::LocalBridgeDisconnect), ends);
    }
    state.lost = true;
    state.retryUs = nowUs() + kReopenUs;
    card_.bitsReceived(port, telephony::R2_IDLE);
    if (log_)
        log_("Porta " + std::to_string(port) + ": canal DAHDI perdido (" + std::strerror(error) +
             "); nova tentativa a cada 5 s");
}

void IoLoop::retryLost() {
    const std::int64_t now = nowUs();
    for (int p = 1; p <= card::kPorts; ++p) {
        PortState& state = ports_.at(static_cast<std::size_t>(p - 1));
        if (!state.lost || now < state.retryUs) continue;
        if (!line_.reopen(p)) {
            state.retryUs = now + kReopenUs;
            continue;
        }
        state.lost = false;
        opened(p);
        if (log_) log_("Porta " + std::to_string(p) + ": canal DAHDI reaberto");
    }
}

// Counted always; said once per episode, an episode ending after a second without trouble.
void IoLoop::trouble(int port, const char* what) {
    PortState& state = ports_.at(static_cast<std::size_t>(port - 1));
    const std::int64_t now = nowUs();
    ++state.troubles;
    if (state.overrun && now - state.lastTroubleUs < kSpanReadingUs) {
        state.lastTroubleUs = now;
        return;
    }
    state.overrun = true;
    state.lastTroubleUs = now;
    if (log_)
        log_("Porta " + std::to_string(port) + ": " + what + " (" + std::to_string(state.troubles) +
             " no total)");
}

void IoLoop::readSpans() {
    nextSpanReadingUs_ = nowUs() + kSpanReadingUs;
    for (int span = 1; span <= card::kSpans; ++span) {
        const auto alarms = line_.spanAlarms(span);
        if (!alarms) continue;
        SpanReading& before = spans_.at(static_cast<std::size_t>(span - 1));
        const SpanReading now{*alarms, slipsOf(sys_, line_.dahdiSpan(span))};
        for (const AlarmChange& change : alarmChanges(before, now))
            card_.spanAlarm(span, change.code, change.on);
        before = now;
    }
}

}  // namespace kelthar::dahdi
