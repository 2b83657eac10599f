#pragma once
// The real line's code against a fake DAHDI kernel, in real time: `--component dahdi-sim[:FILE]`. The card
// runs exactly as on hardware (DahdiComponent: the line, its I/O thread, poll, ELAST, the kernel's links),
// over a FakeDahdi with two E1 spans of CAS channels configured as system.conf would (channels 1-31 and
// 32-62, timeslot 16 of each unused). On the kernel's line side a "hardware" thread ticks the simulated
// world every 20 ms of wall time (the far ends, the scenario's steps and the demo's traffic) while the card's
// library is started.
//
// It owns the kernel, the card's component, the world and the hardware thread. Operations come from the
// thread that runs the program's handlers and go to the card's component, which answers them on its I/O
// thread; its events reach the host from the I/O thread. The world is ticked on the hardware thread and set
// up (the scenario, once the library first starts) on the handlers' thread, each under the world's mutex. The
// world sees the card only through the copy of its ports the I/O thread publishes (DahdiComponent::view), so
// no thread of the world ever waits for the I/O thread, nor the I/O thread for the world.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/dahdi/DahdiComponent.h"
#include "platform/dahdi/FakeDahdi.h"
#include "platform/dahdisim/KernelSide.h"
#include "platform/sim/SimComponent.h"
#include "platform/sim/World.h"
#include "telephony/Component.h"

namespace kelthar::dahdisim {

class DahdiSimComponent final : public telephony::Component, private sim::EventSink {
public:
    DahdiSimComponent(const sim::SimOptions& options, std::vector<sim::StartHook> onStart,
                      dahdi::IoLoop::Log log);
    ~DahdiSimComponent() override;

    void loadState(std::span<const std::uint8_t> block) override;
    void attach(telephony::ComponentHost& host) override;
    telephony::Value invoke(std::int16_t dispId, std::span<const telephony::Value> args) override;

private:
    // EventSink: the card's events come from its own component, so only the scenario's window actions pass.
    void post(telephony::Event) override {}
    void post(telephony::UserAction action) override;
    // The hardware thread, from the handlers' thread.
    void startHardware();
    void stopHardware();
    void hardware();
    void closeWhenDone();

    std::vector<sim::StartHook> onStart_;
    std::vector<sim::StartHook> started_;  // hooks that ran: they own what their scheduled actions use
    std::atomic<telephony::ComponentHost*> host_{nullptr};
    std::unique_ptr<dahdi::FakeDahdi> kernel_;
    dahdi::DahdiComponent card_;
    KernelSide side_;
    std::mutex worldMutex_;  // guards world_, closed_ and restSinceUs_
    sim::World world_;
    bool closed_ = false;
    std::optional<std::int64_t> restSinceUs_;  // the world's time since when it has been at rest
    std::mutex sleepMutex_;
    std::condition_variable sleeping_;
    bool stopping_ = false;  // guarded by sleepMutex_
    std::thread hardware_;
};

// `arg` is empty or the path of a scenario file (as for `sim`). Throws std::runtime_error ("FILE:LINE: what
// is wrong") when the scenario cannot be used. `log` receives the lines only an operator can act on.
std::unique_ptr<telephony::Component> makeDahdiSimComponent(std::string_view arg,
                                                            const sim::SimOptions& options,
                                                            dahdi::IoLoop::Log log);

}  // namespace kelthar::dahdisim
