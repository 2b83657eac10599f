#include "app/Delivery.h"

#include <chrono>
#include <optional>

namespace kelthar {

Delivery::Delivery(QObject& owner, Program& program, std::function<void(telephony::UserAction)> handle,
                   FailureReport report)
    : owner_(owner), program_(program), handle_(std::move(handle)), report_(std::move(report)) {
    idleTimer_.setSingleShot(true);
    connect(&idleTimer_, &QTimer::timeout, this, &Delivery::pump);
}

void Delivery::schedule() {
    if (!scheduled_.exchange(true))
        QMetaObject::invokeMethod(
            &owner_, [this] { pump(); }, Qt::QueuedConnection);
}

void Delivery::stop() {
    stopped_ = true;
    idleTimer_.stop();
}

void Delivery::pump() {
    using Clock = std::chrono::steady_clock;
    constexpr auto kTurnBudget = std::chrono::milliseconds(5);
    if (stopped_ || delivering_) return;
    scheduled_ = true;  // what is posted during this turn is delivered by it, with no extra wake-up
    delivering_ = true;
    const auto deadline = Clock::now() + kTurnBudget;
    // When to ask idle() again; kNever: only when the component wakes the host.
    constexpr auto kNever = std::chrono::milliseconds::max();
    auto next = kNever;
    bool again = false;
    do {
        if (auto item = program_.queue.take()) {
            if (const auto* event = std::get_if<telephony::Event>(&*item))
                program_.deliver(*event);
            else
                handle_(std::get<telephony::UserAction>(*item));
        }
        next = kNever;
        if (!stopped_ && program_.queue.empty()) {
            try {
                next = program_.component.idle().value_or(kNever);
            } catch (const std::exception& failure) {
                report_(failure.what());
            }
        }
        again = !stopped_ && (!program_.queue.empty() || next.count() <= 0);
    } while (again && Clock::now() < deadline);
    delivering_ = false;
    scheduled_ = false;
    // An item posted after the last look above found this turn still scheduled and asked for none: without
    // this second look it would wait for the next post, however long that takes.
    if (again || (!stopped_ && !program_.queue.empty()))
        schedule();
    else if (next != kNever && !stopped_)
        idleTimer_.start(next);
}

}  // namespace kelthar
