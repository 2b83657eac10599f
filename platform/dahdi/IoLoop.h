#pragma once
// The one I/O thread of the real line, and the card it drives. Each turn it waits in poll on every open
// channel and its wake descriptor (at most 20 ms, less when a card timer or the next span reading is due),
// then, holding the card's mutex for each port in turn: hands each line signal change to the card as it comes
// (every BITSCHANGED its own bitsReceived), each received block to the card with one block written back for
// it (the transmit side follows the receive clock), runs the card's timers and its turn, and reads the spans'
// alarms every second. A channel that fails is closed, its call ends as if its line were lost, and it is
// reopened every 5 s; the loop itself never stops on an error.
//
// It owns the card, the card's timers, the wake descriptor and the thread; the line and the system-call table
// are its owner's. Events go to the host (ComponentHost::post, which never waits for the user-interface
// thread). invoke() and the start/stop calls come from the user-interface thread; everything else runs on the
// I/O thread. The card's mutex is held for one port's work, the card's turn or one operation, never while
// waiting.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/card/Card.h"
#include "platform/card/CardHost.h"
#include "platform/card/PortMap.h"
#include "platform/card/Scheduler.h"
#include "platform/dahdi/DahdiLine.h"
#include "platform/dahdi/DahdiSys.h"
#include "platform/dahdi/SpanAlarms.h"
#include "telephony/Component.h"

namespace kelthar::dahdi {

inline constexpr std::int64_t kTurnMaxUs = 20'000;
inline constexpr std::int64_t kSpanReadingUs = 1'000'000;
inline constexpr std::int64_t kReopenUs = 5'000'000;
// The I/O thread's SCHED_FIFO priority, asked for as it starts: low, above every normal thread.
inline constexpr int kIoThreadPriority = 10;

class IoLoop final : private card::CardHost {
public:
    using Log = std::function<void(const std::string&)>;

    // `log` receives what only an operator can act on (a channel lost or reopened, buffer overruns).
    IoLoop(DahdiSys& sys, DahdiLine& line, Log log);
    ~IoLoop() override;
    IoLoop(const IoLoop&) = delete;
    IoLoop& operator=(const IoLoop&) = delete;

    void attach(telephony::ComponentHost& host) { host_ = &host; }

    // One of the card's operations, under the card's mutex; the loop is woken afterwards.
    telephony::Value invoke(std::int16_t dispId, std::span<const telephony::Value> args);

    // Starts the thread over the line's open channels (the line is started); the spans' alarms present now
    // are reported within the first turn. stop() joins it. Both from the thread that owns the loop.
    void run();
    void stop();
    // Whether the card's library is started.
    bool started();
    // Runs `look` on the card under its mutex (for a simulated line that checks what the ports are doing),
    // and whether any of the card's timers is still to run. Any thread but the I/O thread.
    void inspect(const std::function<void(card::Card&)>& look);
    bool timersPending();

private:
    struct PortState {
        bool lost = false;  // failed while open: reopened every kReopenUs
        std::int64_t retryUs = 0;
        bool overrun = false;  // an overrun or underrun episode is being counted
        std::int64_t lastTroubleUs = 0;
        std::uint64_t troubles = 0;
    };

    // CardHost
    void post(telephony::Event event) override;
    void after(std::int64_t ms, Action action) override;
    void wake() override;
    std::int64_t nowUs() const override;

    void loop();
    void turn(const std::vector<pollfd>& ready);
    void opened(int port);
    void drainEvents(int port);
    void readBlocks(int port);
    void writeBlock(int port);
    void failed(int port, int error);
    void trouble(int port, const char* what);
    void readSpans();
    void retryLost();
    int timeoutMs() const;

    DahdiSys& sys_;
    DahdiLine& line_;
    Log log_;
    telephony::ComponentHost* host_ = nullptr;
    std::mutex mutex_;  // the card's: guards card_, scheduler_ and everything below it
    card::Scheduler scheduler_;
    card::Card card_;
    std::array<PortState, card::kPorts> ports_{};
    std::array<SpanReading, card::kSpans> spans_{};
    std::int64_t nextSpanReadingUs_ = 0;
    int wakeFd_ = -1;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace kelthar::dahdi
