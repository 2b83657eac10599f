#pragma once
// Tells the service manager that start-up has run, then keeps its watchdog fed from a timer whose pings go
// through the thread that runs the handlers (the relay's): a handler that hangs stops the pings, and the
// service manager restarts the program. While a ping (or a STATUS=) still waits for that thread, the next one
// is not handed over, so a hung thread gathers no backlog; once there, it only queues the notice for the
// service notices' own thread (host/ServiceNotifier.h), which never makes it wait. The pings
// go at half the watchdog's limit, so one late turn of the loop is not taken for a hang.
// Once a second it also sends STATUS= with the program's health in one line, when that line has changed.
// A start that leaves no port usable is not "ready": the service manager hears why, and the program ends as
// a start that failed, so that the unit fails and is started again later.
// Without a service manager (no NOTIFY_SOCKET, no WATCHDOG_USEC) nothing is sent and no timer runs.
//
// Owns its timers. The event loop's thread; the pings and the summary on the thread they are handed to.
#include <QObject>
#include <QTimer>
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "host/Health.h"

namespace kelthar {

class ServiceHeartbeat : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::seconds kStatusEvery{1};

    explicit ServiceHeartbeat(QObject* parent = nullptr);

    // Where the health comes from; called on the thread the pings are handed to, or on this one. Each STATUS=
    // handed over takes a copy of it, so that the copy here may change (stop()) while one is on its way.
    void setSummary(std::function<HealthSummary()> summary) { summary_ = std::move(summary); }
    // Each ping and each STATUS= is handed to `run`, which runs it on the handlers' thread. Without it, they
    // go from here.
    void pingThrough(std::function<void(std::function<void()>)> run) { run_ = std::move(run); }

    // Call once start-up (FormCreate) has run. Answers false when the start left no port usable and a
    // service manager listens: it has been told why, and the program must end as a failed start. Otherwise
    // READY=1, the first STATUS=, and the watchdog's pings from now on.
    bool started();

    // Before the relay's thread goes: no timer fires any more and nothing more is handed over. What was handed
    // over already still runs, with what it needs: its own copy of the summary.
    void stop();

private:
    void ping();
    void sendStatus();
    // Runs `work` through run_, unless the last one handed over with `pending` has not run yet.
    void handOver(const std::shared_ptr<std::atomic<bool>>& pending, std::function<void()> work);

    QTimer pings_;
    QTimer status_;
    std::function<HealthSummary()> summary_;
    std::string sent_;  // the last STATUS= line; on the handlers' thread
    std::function<void(std::function<void()>)> run_;
    std::shared_ptr<std::atomic<bool>> pingPending_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> statusPending_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace kelthar
