#include "app/HeadlessHost.h"

#include <QCoreApplication>
#include <chrono>
#include <iostream>

#include "host/ProgramFolder.h"

namespace kelthar {

HeadlessHost::HeadlessHost(telephony::Component& component, passthrough::PortTables& ports,
                           telephony::TextBuffer& szRetorno, std::string aNumber, std::FILE* trace)
    : program_(
          component, ports, szRetorno, programFolder(),
          [this](std::string_view message) { reportFailure(message); }, [this] { schedulePump(); }),
      aNumber_(std::move(aNumber)),
      trace_(trace) {
    program_.log.setSink(this);
    program_.hostComponent();
    idleTimer_.setSingleShot(true);
    connect(&idleTimer_, &QTimer::timeout, this, &HeadlessHost::pump);
    // The loop can also end from elsewhere (quit() at a signal's close): the close steps still run, once.
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [this] {
        if (!closed_) close();
    });
}

HeadlessHost::~HeadlessHost() {
    program_.log.setSink(nullptr);
}

void HeadlessHost::start() {
    program_.FormCreate(aNumber_);
    schedulePump();
}

void HeadlessHost::close() {
    if (!closed_) {
        closed_ = true;  // no event is delivered once the close steps have run
        idleTimer_.stop();
        program_.FormClose();
    }
    QCoreApplication::quit();
}

void HeadlessHost::reportFailure(std::string_view message) {
    std::cerr << "kelthar: " << message << std::endl;
}

void HeadlessHost::schedulePump() {
    if (!pumpScheduled_.exchange(true))
        QMetaObject::invokeMethod(this, &HeadlessHost::pump, Qt::QueuedConnection);
}

// As the window's delivery (Form1::pump): one item at a time, each handler to its end, the component asked
// for more once everything is handled, a burst within one turn of the loop up to a time budget.
void HeadlessHost::pump() {
    using Clock = std::chrono::steady_clock;
    constexpr auto kTurnBudget = std::chrono::milliseconds(5);
    if (closed_ || delivering_) return;
    pumpScheduled_ = true;  // what is posted during this turn is delivered by it, with no extra wake-up
    delivering_ = true;
    const auto deadline = Clock::now() + kTurnBudget;
    std::optional<std::chrono::milliseconds> next;
    bool again = false;
    do {
        if (auto item = program_.queue.take()) {
            if (const auto* event = std::get_if<telephony::Event>(&*item))
                program_.deliver(*event);
            else
                handle(std::get<telephony::UserAction>(*item));
        }
        next.reset();
        if (!closed_ && program_.queue.empty()) {
            try {
                next = program_.component.idle();
            } catch (const std::exception& failure) {
                reportFailure(failure.what());
            }
        }
        again = !closed_ && (!program_.queue.empty() || (next && next->count() <= 0));
    } while (again && Clock::now() < deadline);
    delivering_ = false;
    pumpScheduled_ = false;
    if (again)
        schedulePump();
    else if (next && !closed_)
        idleTimer_.start(*next);
}

void HeadlessHost::handle(telephony::UserAction action) {
    switch (action) {
        case telephony::UserAction::ClickClearLog:
            lines_.clear();
            break;
        case telephony::UserAction::DumpLog:
            if (trace_) dumpLines(lines_, trace_);
            break;
        case telephony::UserAction::CloseWindow:
            close();
            break;
    }
}

}  // namespace kelthar
