#pragma once
// The card on real E1 spans as the program's component: `--component dahdi[:S1,S2]`. The card answers the
// operations; the component adds what only the real line knows: the start fails when DAHDI cannot be reached
// (no driver, no permission), a port whose channel cannot be used refuses its E1 thread with the reason, and
// the versions name DAHDI and OpenR2. The I/O thread runs while the library is started.
//
// It owns the line and the I/O loop (and with it the card), and keeps alive whatever its maker hands it (the
// span pair's lock). Operations come from the thread that runs the program's handlers and are answered on the
// I/O thread while it runs (see IoLoop); events reach the host from the I/O thread through
// ComponentHost::post, which never waits for the handlers. The thread that starts the library is the one that
// runs the handlers: it is raised to real-time priority too, below the I/O thread's (kHandlerThreadPriority),
// so that a line signal is repeated at once whatever else the machine runs (the window painting, copying
// or frozen). Refused, it runs as it is; the I/O thread's refusal, logged, says why.
#include <array>
#include <functional>
#include <memory>
#include <string>

#include "platform/card/PortMap.h"
#include "platform/dahdi/DahdiLine.h"
#include "platform/dahdi/DahdiSys.h"
#include "platform/dahdi/IoLoop.h"
#include "telephony/Component.h"

namespace kelthar::dahdi {

// The SCHED_FIFO priority of the thread that runs the handlers, once the library is started: above every
// normal thread, below the I/O thread's (kIoThreadPriority), which it waits for.
inline constexpr int kHandlerThreadPriority = kIoThreadPriority - 5;
static_assert(kHandlerThreadPriority > 0 && kHandlerThreadPriority < kIoThreadPriority);

class DahdiComponent final : public telephony::Component {
public:
    // `spans`: the DAHDI spans of the card's first and second span. `held` lives as long as the component.
    // `clock` (which outlives the component) and `intervals` are the I/O loop's; `r2`, the card's spans' R2
    // settings.
    DahdiComponent(DahdiSys& sys, std::array<int, card::kSpans> spans, IoLoop::Log log,
                   std::shared_ptr<const void> held = {}, const card::Clock& clock = steadyClock(),
                   IoIntervals intervals = {}, const telephony::R2Settings& r2 = {});
    ~DahdiComponent() override;

    void loadState(std::span<const std::uint8_t> block) override;
    void attach(telephony::ComponentHost& host) override { loop_.attach(host); }
    telephony::Value invoke(std::int16_t dispId, std::span<const telephony::Value> args) override;

    bool started() { return loop_.started(); }
    // A copy of the ports, published by the I/O thread after each turn once watch() asked for it: what a
    // simulated line behind the fake kernel needs to tell whether a run has come to rest (see IoLoop).
    void watch() { loop_.watch(); }
    card::CardView view() const { return loop_.view(); }

private:
    telephony::Value start(std::span<const telephony::Value> args);
    telephony::Value shutDown(std::span<const telephony::Value> args);

    std::shared_ptr<const void> held_;
    DahdiSys& sys_;
    DahdiLine line_;
    IoLoop loop_;
};

// The spans a `dahdi` argument names: empty for 1 and 2, otherwise "S1,S2" (two different spans from 1 up).
// Throws std::invalid_argument with a Portuguese message for anything else.
std::array<int, card::kSpans> parseSpans(const std::string& arg);

}  // namespace kelthar::dahdi
