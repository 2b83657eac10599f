#pragma once
// The simulated card as a component: the world's card answers the operations, the component hands the
// card's events to the host, runs the scenario's and the demo's start-up once the library starts, and drives
// the world's clock from idle(): in virtual time as fast as the program takes its events, in real time by
// the wall clock. It owns the world. The relay's thread only, like the program (it has no thread of its
// own).
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "platform/sim/SimComponent.h"
#include "platform/sim/World.h"
#include "telephony/Component.h"

namespace kelthar::sim {

class SimCard final : public telephony::Component, private EventSink {
public:
    SimCard(const SimOptions& options, std::vector<StartHook> onStart);

    void loadState(std::span<const std::uint8_t> block) override;
    void attach(telephony::ComponentHost& host) override;
    telephony::Value invoke(std::int16_t dispId, std::span<const telephony::Value> args) override;
    std::optional<std::chrono::milliseconds> idle() override;

    World& world() { return world_; }

private:
    void post(telephony::Event event) override;
    void post(telephony::UserAction action) override;
    void wake() override { resume(); }
    std::optional<std::chrono::milliseconds> runVirtual();
    std::optional<std::chrono::milliseconds> runReal();
    void resume();

    SimOptions options_;
    std::vector<StartHook> started_;  // hooks that ran: they own what their scheduled actions use
    std::vector<StartHook> onStart_;
    telephony::ComponentHost* host_ = nullptr;
    std::vector<telephony::Event> early_;  // raised before attach
    World world_;
    bool sleeping_ = true;
    bool closed_ = false;  // idle() has said nothing is scheduled (or has not run yet)
    std::chrono::steady_clock::time_point wallAnchor_;
    std::int64_t simAnchorUs_ = 0;
};

}  // namespace kelthar::sim
