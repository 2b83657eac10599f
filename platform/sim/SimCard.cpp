#include "platform/sim/SimCard.h"

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <random>
#include <string>

#include "platform/sim/FarEnd.h"
#include "platform/sim/Scenario.h"
#include "platform/sim/Traffic.h"

namespace kelthar::sim {

using telephony::Value;

namespace {

// Virtual time: one idle() call runs ticks for at most this long, so the host's loop keeps turning.
constexpr auto kVirtualTurn = std::chrono::milliseconds(4);
// Real time: beyond this many late ticks the simulation drops time rather than race to catch up.
constexpr int kMaxCatchUpTicks = 50;

}  // namespace

SimCard::SimCard(const SimOptions& options, std::vector<StartHook> onStart)
    : options_(options), onStart_(std::move(onStart)), world_(*this, options.report, R2Setup{options.r2, options.farR2.value_or(options.r2)}) {}

void SimCard::loadState(std::span<const std::uint8_t>) {
    // The stored settings name the maker's folders; the simulated card needs none of them.
}

void SimCard::attach(telephony::ComponentHost& host) {
    host_ = &host;
    for (auto& event : early_) host_->post(std::move(event));
    early_.clear();
}

void SimCard::post(telephony::Event event) {
    if (host_)
        host_->post(std::move(event));
    else
        early_.push_back(std::move(event));
}

void SimCard::post(telephony::UserAction action) {
    if (host_) host_->post(action);
}

Value SimCard::invoke(std::int16_t dispId, std::span<const Value> args) {
    const bool wasStarted = world_.started();
    Value result = world_.card().invoke(dispId, args);
    if (!wasStarted && world_.started()) {
        for (auto& hook : onStart_) hook(world_);
        // A later restart does not replay the scenario or start a second demo.
        std::move(onStart_.begin(), onStart_.end(), std::back_inserter(started_));
        onStart_.clear();
    }
    return result;
}

// An operation may have given the simulation work while the host was told nothing was scheduled.
void SimCard::resume() {
    if (!sleeping_ || !world_.started()) return;
    sleeping_ = false;
    wallAnchor_ = std::chrono::steady_clock::now();
    simAnchorUs_ = world_.clock().nowUs();
    if (host_) host_->wake();
}

std::optional<std::chrono::milliseconds> SimCard::idle() {
    if (!world_.started()) {
        sleeping_ = true;
        return std::nullopt;
    }
    auto next = options_.realTime ? runReal() : runVirtual();
    sleeping_ = !next.has_value();
    if (sleeping_ && world_.closeWhenDone() && !closed_) {
        closed_ = true;
        world_.reportFinalState();
        post(telephony::UserAction::CloseWindow);
    }
    return next;
}

std::optional<std::chrono::milliseconds> SimCard::runVirtual() {
    const std::uint64_t before = world_.posted();
    const auto deadline = std::chrono::steady_clock::now() + kVirtualTurn;
    for (int i = 1;; ++i) {
        if (world_.quiescent()) {
            const auto due = world_.scheduler().nextDueUs();
            if (!due) return std::nullopt;
            world_.skipTo(*due);
        } else if (!world_.scheduler().nextDueUs() && world_.settled()) {
            // Calls are up but nothing is left to move them (a line down for good, say): ticking on would
            // only count time, so the run has come to its end.
            return std::nullopt;
        }
        world_.tick();
        if (world_.posted() != before) return std::chrono::milliseconds(0);
        if (i % 16 == 0 && std::chrono::steady_clock::now() >= deadline) return std::chrono::milliseconds(0);
    }
}

std::optional<std::chrono::milliseconds> SimCard::runReal() {
    using namespace std::chrono;
    const auto now = steady_clock::now();
    if (sleeping_) {
        wallAnchor_ = now;
        simAnchorUs_ = world_.clock().nowUs();
    }
    const std::int64_t target = simAnchorUs_ + duration_cast<microseconds>(now - wallAnchor_).count();
    const std::uint64_t before = world_.posted();
    int ticks = 0;
    while (world_.clock().nowUs() + kTickUs <= target) {
        if (world_.quiescent()) {
            const auto due = world_.scheduler().nextDueUs();
            world_.skipTo(due ? std::min(*due, target) : target);
            if (world_.clock().nowUs() + kTickUs > target) break;
        }
        world_.tick();
        if (++ticks >= kMaxCatchUpTicks) {  // too far behind: carry on from now
            wallAnchor_ = now;
            simAnchorUs_ = world_.clock().nowUs();
            break;
        }
    }
    if (world_.posted() != before) return milliseconds(0);
    std::int64_t nextUs = world_.clock().nowUs() + kTickUs;
    if (world_.quiescent()) {
        const auto due = world_.scheduler().nextDueUs();
        if (!due) return std::nullopt;
        nextUs = std::max(nextUs, *due);
    }
    const std::int64_t waitUs =
        nextUs - simAnchorUs_ - duration_cast<microseconds>(now - wallAnchor_).count();
    return milliseconds(std::max<std::int64_t>(0, (waitUs + 999) / 1000));
}

std::vector<StartHook> startHooks(std::string_view arg, const SimOptions& options) {
    std::vector<StartHook> hooks;
    if (!arg.empty()) {
        auto scenario = std::make_shared<const Scenario>(loadScenario(std::filesystem::path(arg)));
        hooks.push_back([scenario](World& world) { scenario->apply(world); });
    }
    if (options.demo) {
        // Endless traffic at the pace of a small office: a new call every few seconds, now and then an alarm.
        hooks.push_back([](World& world) {
            TrafficOptions demo;
            demo.seed = static_cast<std::uint32_t>(std::random_device{}());
            demo.callsPerMinute = 10;
            demo.alarmsPerHour = 6;
            world.startTraffic(demo);
        });
    }
    return hooks;
}

std::unique_ptr<telephony::Component> makeSimComponent(std::string_view arg, const SimOptions& options) {
    return std::make_unique<SimCard>(options, startHooks(arg, options));
}

}  // namespace kelthar::sim
