#pragma once
// Hands what the component handed over to its handlers, one item at a time, on the event loop's thread: the
// window and the headless program deliver through this one class, so that a script gives the same trace in
// either. Each handler runs to its end before the next item is taken; the component is asked for more as soon
// as everything has been handled; a burst is delivered within one turn of the loop, up to a time budget, so
// that neither the queue nor the loop's other work waits long.
//
// Owns its timer. schedule() may be called from any thread; everything else runs on the event loop's thread.
#include <QObject>
#include <QTimer>
#include <atomic>
#include <functional>

#include "host/Program.h"

namespace kelthar {

class Delivery : public QObject {
    Q_OBJECT
public:
    // Each turn is posted to `owner` (the window or the headless host), so that the owner's queued work is
    // the delivery. `handle` takes the user actions (clear, dump, close); failures of idle() go to `report`.
    Delivery(QObject& owner, Program& program, std::function<void(telephony::UserAction)> handle,
             FailureReport report);

    // Asks for a turn of delivery on the event loop's thread; any thread.
    void schedule();
    // Nothing more is delivered: the close steps have run.
    void stop();

private:
    void pump();

    QObject& owner_;
    Program& program_;
    std::function<void(telephony::UserAction)> handle_;
    FailureReport report_;
    std::atomic<bool> scheduled_{false};
    QTimer idleTimer_;
    bool delivering_ = false;
    bool stopped_ = false;
};

}  // namespace kelthar
