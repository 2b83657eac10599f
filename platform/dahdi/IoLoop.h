#pragma once
// The one I/O thread of the real line, and the card it drives. The thread is the card's only owner: while it
// runs, every operation is posted to it and answered there, its caller waiting for the answer; the loop takes
// posted operations between ports. Each turn it waits in poll on every open channel and its wake descriptor
// (at most 20 ms, less when a card timer or the next span reading is due), then hands each line signal change
// to the card as it comes (every BITSCHANGED its own bitsReceived; every port's before any audio, and looked
// for again every few ports while the audio is read), each received block to the card with one
// block written back for it (the transmit side follows the receive clock, kept a few blocks ahead), runs the
// card's timers and its turn, and reads the spans' alarms. A channel whose port needs no audio (no call, no
// tone detection, nothing playing) is watched for events only: neither read nor written until its port needs
// audio again. A channel that fails is closed, its call ends as if its line were lost, and it is reopened
// after a while; the loop itself never stops on an error.
//
// Threads and what they own:
//   - the program entry builds the loop with its component (Session::open, on the main thread), before the
//     relay's thread starts; the constructor binds nothing.
//   - the owner's thread, the one that runs the program's handlers (the relay's), makes the operations
//     (invoke, inLoop), and calls run() and stop() as the library starts and shuts down (the component's
//     start and shutDown). Before run() and after stop() the card is the owner's: an operation then runs at
//     once on the calling thread, and the first one binds `cardThread_`.
//   - the destructor's stop(), on the thread that destroys the component (the main thread, once the relay's
//     has ended), joins an I/O thread that no shut-down stopped.
//   - the I/O thread, between run() and stop(): the card, its timers, the line and its descriptors, the
//     ports' and spans' state below. Checked by `cardThread_`, which each owner binds in turn.
//   - any thread: view() (a copy published by the I/O thread after each turn, once watch() asked for it).
// Locks: `postedMutex_` (the posted operations and their answers) and `viewMutex_` (the published copy). Each
// is taken alone: the wake is written after `postedMutex_` is let go, so no system call (nor the fake
// kernel's lock behind it) is made under either. No lock is held while an operation runs or while the I/O
// thread waits in poll; the I/O thread never waits for another thread:
// events go to the host through ComponentHost::post, which never waits.
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/card/Card.h"
#include "platform/card/CardHost.h"
#include "platform/card/CardView.h"
#include "platform/card/Clock.h"
#include "platform/card/PortMap.h"
#include "platform/card/Scheduler.h"
#include "platform/dahdi/DahdiLine.h"
#include "platform/dahdi/DahdiSys.h"
#include "platform/dahdi/SpanAlarms.h"
#include "telephony/Component.h"
#include "telephony/LineNotes.h"
#include "telephony/ThreadChecker.h"

namespace kelthar::dahdi {

inline constexpr std::int64_t kTurnMaxUs = 20'000;
inline constexpr std::int64_t kSpanReadingUs = 1'000'000;
inline constexpr std::int64_t kReopenUs = 5'000'000;
// The I/O thread's SCHED_FIFO priority, asked for as it starts: low, above every normal thread.
inline constexpr int kIoThreadPriority = 10;

// The loop's intervals: how often a lost channel is tried again, how often the spans' alarms are read, and
// how long without trouble ends an episode of buffer trouble (each episode is logged once).
struct IoIntervals {
    std::int64_t reopenUs = kReopenUs;
    std::int64_t spanReadingUs = kSpanReadingUs;
    std::int64_t troubleEpisodeUs = kSpanReadingUs;
};

// The card's clock on hardware: monotonic, so that setting the wall clock neither fires nor stalls OpenR2's
// timers, which read it through the card's channel device.
const card::Clock& steadyClock();

class IoLoop final : private card::CardHost {
public:
    using Log = std::function<void(const std::string&)>;

    // `log` receives what only an operator can act on (a channel lost or reopened, buffer overruns). `clock`
    // outlives the loop.
    // `r2` holds each span's R2 settings, for the card.
    IoLoop(DahdiSys& sys, DahdiLine& line, Log log, const card::Clock& clock = steadyClock(),
           IoIntervals intervals = {}, const telephony::R2Settings& r2 = {});
    ~IoLoop() override;
    IoLoop(const IoLoop&) = delete;
    IoLoop& operator=(const IoLoop&) = delete;

    void attach(telephony::ComponentHost& host) { host_ = &host; }

    // One of the card's operations, answered by the card's owner (see above).
    telephony::Value invoke(std::int16_t dispId, std::span<const telephony::Value> args);
    // Runs `work` with the card, as an operation does, and answers what it answers. `work` may use the line
    // too: both are the I/O thread's while it runs.
    template <class Work>
    auto inLoop(Work&& work) -> decltype(work(std::declval<card::Card&>())) {
        using Answer = decltype(work(std::declval<card::Card&>()));
        if constexpr (std::is_void_v<Answer>) {
            runInLoop([&] { work(card_); });
        } else {
            Answer answer{};
            runInLoop([&] { answer = work(card_); });
            return answer;
        }
    }

    // Starts the thread over the line's open channels (the line is started); the spans' alarms present now
    // are reported within the first turn. stop() joins it. Both from the owner's thread.
    void run();
    void stop();
    // Whether the card's library is started.
    bool started();

    // Asks the I/O thread to publish a copy of the ports after each turn, and that copy (any thread).
    void watch();
    card::CardView view() const;

private:
    struct PortState {
        bool lost = false;  // failed while open: reopened every reopenUs
        std::int64_t retryUs = 0;
        bool audio = false;    // read and written; otherwise watched for events only
        bool overrun = false;  // an episode of buffer trouble is being counted
        std::int64_t lastTroubleUs = 0;
        std::uint64_t troubles = 0;
        std::array<bool, telephony::kBufferTroubles.size()> kindsNoted{};  // in this episode
    };
    struct Posted {
        const std::function<void()>& work;
        std::exception_ptr failure;  // written by the I/O thread before `done`
        std::atomic<bool> done{false};
        bool sleeping = false;  // the caller waits on `answered_`; guarded by postedMutex_
    };

    // CardHost
    void post(telephony::Event event) override;
    void after(std::int64_t ms, Action action) override;
    void wake() override;
    std::int64_t nowUs() const override;

    void runInLoop(const std::function<void()>& work);
    void runPosted();
    void loop();
    void awaitAnswer();
    void turn(const std::vector<pollfd>& ready);
    int portOf(int fd) const;
    void lookForEvents(const std::vector<pollfd>& polled);
    void opened(int port);
    void drainEvents(int port);
    void readBlocks(int port);
    void writeBlock(int port);
    void prime(int port, int blocks);
    void followAudio();
    void setAudio(int port, bool on);
    void failed(int port, int error);
    void trouble(int port, telephony::BufferTrouble kind, const char* what);
    void readSpans();
    void retryLost();
    void publish();
    int timeoutMs() const;

    DahdiSys& sys_;
    DahdiLine& line_;
    Log log_;
    const card::Clock& clock_;
    const IoIntervals intervals_;
    telephony::ComponentHost* host_ = nullptr;
    telephony::ThreadChecker cardThread_;  // the card's owner: the I/O thread while it runs
    card::Scheduler scheduler_;
    card::Card card_;
    std::array<PortState, card::kPorts> ports_{};
    std::array<SpanReading, card::kSpans> spans_{};
    std::int64_t nextSpanReadingUs_ = 0;
    std::vector<pollfd> looks_;  // the I/O thread's: a look at the events between ports
    bool eventPosted_ = false;   // the card's owner's: an event went to the host this turn
    int wakeFd_ = -1;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> running_{false};  // set and cleared by the owner's thread only
    std::thread thread_;
    std::thread::id ioThread_;

    std::mutex postedMutex_;
    std::condition_variable answered_;
    std::vector<Posted*> posted_;  // guarded by postedMutex_
    std::vector<Posted*> batch_;   // the I/O thread's: the operations it is answering
    std::atomic<bool> anyPosted_{false};

    std::atomic<bool> watched_{false};
    mutable std::mutex viewMutex_;
    card::CardView view_;  // guarded by viewMutex_
};

}  // namespace kelthar::dahdi
