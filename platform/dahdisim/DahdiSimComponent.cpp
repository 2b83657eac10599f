#include "platform/dahdisim/DahdiSimComponent.h"

#include <pthread.h>

#include <chrono>
#include <iterator>
#include <string>
#include <variant>

#include "platform/card/ResultCodes.h"
#include "telephony/Operations.h"
#include "telephony/TextBuffer.h"

namespace kelthar::dahdisim {

namespace {

// The world's pace: one 20 ms block of every timeslot per tick.
constexpr auto kTick = std::chrono::microseconds(sim::kTickUs);
// A card's clock never stops, so the simulated one does not race through ticks it missed while its thread
// was held up (a loaded machine, a debugger): beyond what the kernel's buffers absorb, it carries on from
// now.
constexpr auto kMaxLate = 2 * kTick;
// Longer than the line's reading of the spans' alarms (every second).
constexpr std::int64_t kRestBeforeCloseUs = dahdi::kSpanReadingUs + 500'000;

// The kernel as `dahdi_cfg` leaves it with the two spans of system.conf.
std::unique_ptr<dahdi::FakeDahdi> withSpans() {
    auto kernel = std::make_unique<dahdi::FakeDahdi>();
    for (std::size_t i = 0; i < kSpans.size(); ++i) kernel->addSpan(kSpans[i], kBaseChannels[i]);
    return kernel;
}

}  // namespace

DahdiSimComponent::DahdiSimComponent(const sim::SimOptions& options, std::vector<sim::StartHook> onStart,
                                     dahdi::IoLoop::Log log)
    : onStart_(std::move(onStart)),
      kernel_(withSpans()),
      card_(*kernel_, kSpans, std::move(log), {}, dahdi::steadyClock(), {}, options.r2),
      side_(*kernel_, card_),
      world_(*this, options.report, side_, options.farR2.value_or(options.r2)) {}

DahdiSimComponent::~DahdiSimComponent() {
    stopHardware();
}

void DahdiSimComponent::startHardware() {
    if (hardware_.joinable()) return;
    stopping_ = false;
    hardware_ = std::thread([this] {
        ::pthread_setname_np(::pthread_self(), "kelthar-simhw");
        hardware();
    });
}

void DahdiSimComponent::stopHardware() {
    if (!hardware_.joinable()) return;
    {
        std::lock_guard lock(sleepMutex_);
        stopping_ = true;
    }
    sleeping_.notify_all();
    hardware_.join();
}

void DahdiSimComponent::loadState(std::span<const std::uint8_t>) {
    // The stored settings name the maker's folders; the simulated spans need none of them.
}

void DahdiSimComponent::attach(telephony::ComponentHost& host) {
    host_ = &host;
    card_.attach(host);
}

void DahdiSimComponent::post(telephony::UserAction action) {
    if (telephony::ComponentHost* host = host_) host->post(action);
}

telephony::Value DahdiSimComponent::invoke(std::int16_t dispId, std::span<const telephony::Value> args) {
    telephony::Value result = card_.invoke(dispId, args);
    // The version lines say that the kernel under the line is the simulated one.
    if (dispId == static_cast<std::int16_t>(telephony::Op::GetVersion) &&
        std::get_if<std::int16_t>(&result) &&
        std::get<std::int16_t>(result) == card::code(card::Result::Ok)) {
        const telephony::BufferRef& buffer = std::get<telephony::BufferRef>(args[0]);
        buffer->assign(std::string(buffer->text()) + " - DAHDI simulado");
    }
    // The first start sets the world up; the wire runs while the library is started, so that nothing reaches
    // the host once the program has shut the library down.
    const auto op = static_cast<telephony::Op>(dispId);
    if (op == telephony::Op::StartOmbrelLib && card_.started()) {
        {
            std::lock_guard lock(worldMutex_);
            for (auto& hook : onStart_) hook(world_);
            std::move(onStart_.begin(), onStart_.end(), std::back_inserter(started_));
            onStart_.clear();
        }
        startHardware();
    } else if (op == telephony::Op::ShutDownOmbrelLib && !card_.started()) {
        stopHardware();
    }
    return result;
}

void DahdiSimComponent::hardware() {
    using Clock = std::chrono::steady_clock;
    auto next = Clock::now();
    std::unique_lock sleep(sleepMutex_);
    while (!stopping_) {
        sleep.unlock();
        {
            std::lock_guard lock(worldMutex_);
            world_.tick();
            closeWhenDone();
        }
        sleep.lock();
        next += kTick;
        if (Clock::now() - next > kMaxLate) next = Clock::now();
        sleeping_.wait_until(sleep, next, [this] { return stopping_; });
    }
}

// A scenario that asks for it closes the window once nothing is left to happen, after saying whether every
// port came back to rest. Nothing is left once the world has stayed at rest for longer than the line takes to
// read the spans' alarms, so that the card has heard of the last change on the wire.
void DahdiSimComponent::closeWhenDone() {
    if (closed_ || !world_.closeWhenDone()) return;
    if (world_.scheduler().nextDueUs() || !world_.quiescent()) {
        restSinceUs_.reset();
        return;
    }
    const std::int64_t now = world_.clock().nowUs();
    if (!restSinceUs_) restSinceUs_ = now;
    if (now - *restSinceUs_ < kRestBeforeCloseUs) return;
    closed_ = true;
    world_.reportFinalState();
    post(telephony::UserAction::CloseWindow);
}

std::unique_ptr<telephony::Component> makeDahdiSimComponent(std::string_view arg,
                                                            const sim::SimOptions& options,
                                                            dahdi::IoLoop::Log log) {
    return std::make_unique<DahdiSimComponent>(options, sim::startHooks(arg, options), std::move(log));
}

}  // namespace kelthar::dahdisim
