#include "platform/dahdi/IoLoop.h"

#include <pthread.h>
#include <sys/eventfd.h>

#include <dahdi/user.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <string_view>
#include <utility>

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
// How long a caller watches for its operation's answer before it sleeps: a few of the I/O thread's wake-ups.
constexpr auto kAnswerWatch = std::chrono::microseconds(50);
constexpr int kPausesFirst = 256;
// How long the I/O thread watches for the handlers' answer to an event it posted before it sleeps in poll.
constexpr auto kEventAnswerWatch = std::chrono::microseconds(300);
// Ports read between two looks at the events of all (a turn reads up to 60).
constexpr int kPortsBetweenLooks = 8;

// A pause in a busy wait: lets the core's other hardware thread run, and spares the memory bus.
inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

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

// An interval as the log says it: whole seconds, or milliseconds below a second or between whole seconds.
std::string interval(std::int64_t us) {
    if (us >= 1'000'000 && us % 1'000'000 == 0) return std::to_string(us / 1'000'000) + " s";
    return std::to_string(us / 1000) + " ms";
}

}  // namespace

const card::Clock& steadyClock() {
    class Steady final : public card::Clock {
    public:
        std::int64_t nowUs() const override {
            using namespace std::chrono;
            return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
        }
    };
    static const Steady clock;
    return clock;
}

IoLoop::IoLoop(DahdiSys& sys, DahdiLine& line, Log log, const card::Clock& clock, IoIntervals intervals,
               const telephony::R2Settings& r2)
    : sys_(sys), line_(line), log_(std::move(log)), clock_(clock), intervals_(intervals), card_(line, *this, {}, r2) {}

IoLoop::~IoLoop() {
    stop();
}

telephony::Value IoLoop::invoke(std::int16_t dispId, std::span<const telephony::Value> args) {
    // Decoding a clip may take long (up to an hour of audio): done here, on the caller's thread, into the
    // card's cache (which any thread may use), where PlayFile then finds it.
    if (dispId == static_cast<std::int16_t>(telephony::Op::PlayFile) && args.size() > 1)
        if (const auto* path = std::get_if<std::u16string>(&args[1])) {
            card::ClipError ignored = card::ClipError::None;
            card_.clips().load(telephony::toNarrow(*path), ignored);
        }
    return inLoop([&](card::Card& card) { return card.invoke(dispId, args); });
}

bool IoLoop::started() {
    return inLoop([](card::Card& card) { return card.started(); });
}

// The caller waits for the I/O thread to run `work`; on the I/O thread itself, or while it does not run, the
// work runs at once. What the work throws is thrown again to the caller.
//
// The wait: the I/O thread, once woken, answers within a few microseconds, far sooner than a sleeping thread
// is woken again. So the caller first watches the answer for a short while, and sleeps on `answered_` only
// when it is slow to come (the I/O thread busy with its ports, or without a core); the I/O thread then
// wakes only a caller that sleeps. The nudge goes out after the queue's lock is let go, so that the I/O
// thread, woken by it, does not find the lock still held.
void IoLoop::runInLoop(const std::function<void()>& work) {
    if (!running_ || std::this_thread::get_id() == ioThread_) {
        KELTHAR_CHECK_THREAD(cardThread_);
        work();
        return;
    }
    Posted posted{work, nullptr};
    bool first = false;
    {
        std::lock_guard lock(postedMutex_);
        first = posted_.empty();
        posted_.push_back(&posted);
        anyPosted_.store(true, std::memory_order_release);
    }
    // One nudge per batch: the loop takes every operation waiting when it wakes.
    if (first) {
        const std::uint64_t one = 1;
        sys_.write(wakeFd_, &one, sizeof one);
    }
    // First a few microseconds of pauses (the I/O thread on another core); then the core is offered to other
    // threads between looks, the I/O thread among them when it waits for this core.
    const auto watchUntil = std::chrono::steady_clock::now() + kAnswerWatch;
    for (int n = 1; !posted.done.load(std::memory_order_acquire); ++n) {
        if (n < kPausesFirst) {
            relax();
            continue;
        }
        if (std::chrono::steady_clock::now() >= watchUntil) {
            std::unique_lock lock(postedMutex_);
            posted.sleeping = true;
            answered_.wait(lock, [&] { return posted.done.load(std::memory_order_acquire); });
            break;
        }
        std::this_thread::yield();
    }
    if (posted.failure) std::rethrow_exception(posted.failure);
}

// On the I/O thread: every operation posted so far, in order, each answered as it ends. Once `done` is set
// the caller may return and its Posted be gone: whether it sleeps is read first, under the lock that its
// going to sleep takes.
void IoLoop::runPosted() {
    if (!anyPosted_.load(std::memory_order_acquire)) return;
    {
        std::lock_guard lock(postedMutex_);
        batch_.swap(posted_);
        anyPosted_.store(false, std::memory_order_relaxed);
    }
    for (Posted* posted : batch_) {
        try {
            posted->work();
        } catch (...) {
            posted->failure = std::current_exception();
        }
        bool sleeping = false;
        {
            std::lock_guard lock(postedMutex_);
            sleeping = posted->sleeping;
            posted->done.store(true, std::memory_order_release);
        }
        if (sleeping) answered_.notify_all();
    }
    batch_.clear();
}

void IoLoop::run() {
    if (thread_.joinable()) return;
    KELTHAR_CHECK_THREAD(cardThread_);
    wakeFd_ = sys_.eventfd(0, EFD_NONBLOCK);
    ports_ = {};
    spans_ = {};
    nextSpanReadingUs_ = 0;  // at once: alarms present at start are reported ON
    for (int p = 1; p <= card::kPorts; ++p)
        if (line_.descriptor(p) >= 0) opened(p);
    stopping_ = false;
    // From here on the card is the I/O thread's.
    cardThread_.detach();
    std::promise<void> begun;
    thread_ = std::thread([this, &begun] {
        ioThread_ = std::this_thread::get_id();
        ::pthread_setname_np(::pthread_self(), "kelthar-io");  // for top -H, perf and gdb
        KELTHAR_CHECK_THREAD(cardThread_);
        begun.set_value();
        raisePriority(sys_, log_);
        loop();
    });
    begun.get_future().wait();
    running_ = true;
}

void IoLoop::stop() {
    if (!thread_.joinable()) return;
    stopping_ = true;
    const std::uint64_t one = 1;
    sys_.write(wakeFd_, &one, sizeof one);
    thread_.join();
    running_ = false;
    ioThread_ = {};
    // The card is its owner's again.
    cardThread_.detach();
    runPosted();
    sys_.close(wakeFd_);
    wakeFd_ = -1;
}

void IoLoop::watch() {
    watched_ = true;
}

card::CardView IoLoop::view() const {
    std::lock_guard lock(viewMutex_);
    return view_;
}

// ---- CardHost (on the card's owner)

void IoLoop::post(telephony::Event event) {
    eventPosted_ = true;
    if (host_) host_->post(event);
}

void IoLoop::after(std::int64_t ms, Action action) {
    scheduler_.at(nowUs() + ms * 1000, std::move(action));
}

// The card runs only on its owner, whose turn follows every operation: nothing to wake.
void IoLoop::wake() {}

std::int64_t IoLoop::nowUs() const {
    return clock_.nowUs();
}

// ---- the thread

void IoLoop::loop() {
    std::vector<pollfd> fds;
    while (!stopping_) {
        KELTHAR_CHECK_THREAD(cardThread_);
        fds.clear();
        for (int p = 1; p <= card::kPorts; ++p)
            if (const int fd = line_.descriptor(p); fd >= 0) {
                // A port that needs no audio is watched for its events only.
                const bool audio = ports_.at(static_cast<std::size_t>(p - 1)).audio;
                fds.push_back(pollfd{fd, static_cast<short>(audio ? POLLIN | POLLPRI : POLLPRI), 0});
            }
        if (std::exchange(eventPosted_, false)) awaitAnswer();
        const int timeout = timeoutMs();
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
    runPosted();
}

// An event the handlers take is mostly answered with an operation (a line signal repeated on the pair), a
// hundred microseconds or so later: the loop watches for it a while instead of sleeping in poll, so that it
// is not woken for it. Only with a core to spare: on a single core the watch would hold the handlers back.
void IoLoop::awaitAnswer() {
    static const bool spare = std::thread::hardware_concurrency() > 1;
    if (!spare) return;
    const auto until = std::chrono::steady_clock::now() + kEventAnswerWatch;
    for (int n = 1; !anyPosted_.load(std::memory_order_acquire); ++n) {
        if (n % 64 == 0 && std::chrono::steady_clock::now() >= until) return;
        relax();
    }
}

int IoLoop::timeoutMs() const {
    const std::int64_t now = nowUs();
    std::int64_t due = std::min(now + kTurnMaxUs, nextSpanReadingUs_);
    if (const auto timer = scheduler_.nextDueUs()) due = std::min(due, *timer);
    return static_cast<int>(std::clamp<std::int64_t>((due - now + 999) / 1000, 0, kTurnMaxUs / 1000));
}

// The port whose descriptor `fd` is, or 0: an operation may have closed or replaced it since the poll.
int IoLoop::portOf(int fd) const {
    for (int p = 1; p <= card::kPorts; ++p)
        if (line_.descriptor(p) == fd) return p;
    return 0;
}

// Line signals before audio: every port's events first, then the blocks, port by port. The audio has the
// kernel's buffers as slack; a line signal is repeated as soon as it is seen. Posted operations are taken
// before the first port, between ports and before the card's turn, and the ports' events are looked at
// again every few ports: an operation or a line signal waits for a few ports' reads and writes at most,
// never for the whole turn.
void IoLoop::turn(const std::vector<pollfd>& ready) {
    runPosted();
    for (const pollfd& fd : ready)
        if (fd.revents & (POLLPRI | POLLERR | POLLNVAL | POLLHUP))
            if (const int port = portOf(fd.fd); port != 0) drainEvents(port);
    runPosted();
    int read = 0;
    for (const pollfd& fd : ready) {
        if (!(fd.revents & POLLIN)) continue;
        if (const int port = portOf(fd.fd); port != 0 && line_.descriptor(port) >= 0) readBlocks(port);
        runPosted();
        if (++read % kPortsBetweenLooks == 0) lookForEvents(ready);
    }
    scheduler_.runDue(nowUs());
    card_.process();
    if (nowUs() >= nextSpanReadingUs_) readSpans();
    retryLost();
    runPosted();
    followAudio();
    if (watched_.load(std::memory_order_relaxed)) publish();
}

// A look, without waiting, at the events of the ports polled this turn, and those events handled.
void IoLoop::lookForEvents(const std::vector<pollfd>& polled) {
    looks_.clear();
    for (const pollfd& fd : polled) looks_.push_back(pollfd{fd.fd, POLLPRI, 0});
    if (sys_.poll(looks_.data(), looks_.size(), 0) <= 0) return;
    for (const pollfd& fd : looks_)
        if (fd.revents != 0)
            if (const int port = portOf(fd.fd); port != 0) drainEvents(port);
}

// A port starts or stops using its audio as the card's port needs it: a seizure (its bits changed) or an
// operation gives an idle port work at once, in the turn that brought it.
void IoLoop::followAudio() {
    for (int p = 1; p <= card::kPorts; ++p) {
        if (line_.descriptor(p) < 0) continue;
        const bool wanted = !card_.audioIdle(p);
        if (wanted != ports_.at(static_cast<std::size_t>(p - 1)).audio) setAudio(p, wanted);
    }
}

// Stopping: the kernel's buffer events go off, so that a receive side left full and a transmit side left
// empty say nothing (DAHDI then sends silence). Starting: what waited in the receive buffers is stale and
// goes, the events come back on, and the transmit side starts ahead of the receive clock.
void IoLoop::setAudio(int port, bool on) {
    ports_.at(static_cast<std::size_t>(port - 1)).audio = on;
    const int fd = line_.descriptor(port);
    int events = on ? 1 : 0;
    if (on) {
        int flush = DAHDI_FLUSH_READ;
        sys_.ioctl(fd, DAHDI_FLUSH, &flush);
    }
    sys_.ioctl(fd, DAHDI_BUFFER_EVENTS, &events);
    if (on) prime(port, kTransmitAheadBlocks);
}

void IoLoop::publish() {
    card::CardView view;
    for (int p = 1; p <= card::kPorts; ++p) view.ports.at(static_cast<std::size_t>(p - 1)) = card_.view(p);
    view.timersPending = scheduler_.nextDueUs().has_value();
    std::lock_guard lock(viewMutex_);
    view_ = view;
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
                trouble(port, telephony::BufferTrouble::Overrun, "transbordamento na recepção");
                break;
            case DAHDI_EVENT_WRITE_UNDERRUN:
                trouble(port, telephony::BufferTrouble::Underrun, "falta de áudio na transmissão");
                // The transmit side ran dry: it starts ahead again, or it would stay at the edge and every
                // later jitter would cut what it sends.
                if (ports_.at(static_cast<std::size_t>(port - 1)).audio) prime(port, kTransmitAheadBlocks);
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
            trouble(port, telephony::BufferTrouble::TransmitFull, "buffers de transmissão cheios");
        else if (channelGone(error))
            failed(port, error);
        return;
    }
}

// A port whose descriptor works again (or for the first time): the bits it receives now. Its audio starts
// once its port needs it (followAudio); until then it is watched for events only, as the line set it up.
void IoLoop::opened(int port) {
    const int fd = line_.descriptor(port);
    int bits = 0;
    if (sys_.ioctl(fd, DAHDI_GETRXBITS, &bits) == 0) card_.bitsReceived(port, abcdOf(bits));
    PortState& state = ports_.at(static_cast<std::size_t>(port - 1));
    state.audio = false;
    int events = 0;
    sys_.ioctl(fd, DAHDI_BUFFER_EVENTS, &events);
}

// `blocks` of the card's audio written ahead of the receive clock, so that a late turn finds the kernel still
// sending what the card made (an MF tone cut by a gap is heard as two digits).
void IoLoop::prime(int port, int blocks) {
    for (int n = 0; n < blocks; ++n) writeBlock(port);
}

// The channel is gone: close it, undo its bridge, and end its call as if the far end had cleared.
void IoLoop::failed(int port, int error) {
    PortState& state = ports_.at(static_cast<std::size_t>(port - 1));
    line_.closePort(port);
    // The kernel's link went with the descriptor; a bridge the card mixes itself would replay the port's last
    // block to its partner, and relay the port again once reopened. Either way the card's bridge goes too,
    // on both sides, as when the call is cleared.
    card_.unbridge(card_.port(port));
    state.lost = true;
    state.retryUs = nowUs() + intervals_.reopenUs;
    card_.bitsReceived(port, telephony::R2_IDLE);
    if (log_)
        log_("Porta " + std::to_string(port) + ": canal DAHDI perdido (" + std::strerror(error) +
             "); nova tentativa a cada " + interval(intervals_.reopenUs));
}

void IoLoop::retryLost() {
    const std::int64_t now = nowUs();
    for (int p = 1; p <= card::kPorts; ++p) {
        PortState& state = ports_.at(static_cast<std::size_t>(p - 1));
        if (!state.lost || now < state.retryUs) continue;
        if (!line_.reopen(p)) {
            state.retryUs = now + intervals_.reopenUs;
            continue;
        }
        state.lost = false;
        opened(p);
        if (log_) log_("Porta " + std::to_string(p) + ": canal DAHDI reaberto");
    }
}

// Counted always; said once per episode, an episode ending after a second without trouble of any kind. The
// program hears of each kind once per episode it comes up in: a stall of the thread shows as receive
// overruns, transmit underruns and then a full transmit side as the backlog is answered, one episode in the
// log, counted under each of its kinds.
void IoLoop::trouble(int port, telephony::BufferTrouble kind, const char* what) {
    PortState& state = ports_.at(static_cast<std::size_t>(port - 1));
    const std::int64_t now = nowUs();
    ++state.troubles;
    const bool ongoing = state.overrun && now - state.lastTroubleUs < intervals_.troubleEpisodeUs;
    state.lastTroubleUs = now;
    if (!ongoing) {
        state.overrun = true;
        state.kindsNoted = {};
    }
    if (!std::exchange(state.kindsNoted.at(static_cast<std::size_t>(kind)), true))
        card_.note(telephony::LineNote::BufferTrouble, static_cast<std::int16_t>(port),
                   static_cast<std::int16_t>(kind));
    if (ongoing) return;
    // The operator reads the episodes here; the program counts them (its metrics).
    if (log_)
        log_("Porta " + std::to_string(port) + ": " + what + " (" + std::to_string(state.troubles) +
             " no total)");
}

void IoLoop::readSpans() {
    nextSpanReadingUs_ = nowUs() + intervals_.spanReadingUs;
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
