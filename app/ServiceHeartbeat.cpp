/*
 * Reports readiness, health and liveness to the service manager. started() decides whether the
 * start counts and sets two timers going; their ticks pass through handOver(), which runs the work
 * on the thread behind run_, or at once when there is none. setSummary() and pingThrough()
 * therefore belong before started().
 */
#include "app/ServiceHeartbeat.h"

#include "host/ServiceManager.h"

namespace kelthar {

ServiceHeartbeat::ServiceHeartbeat(QObject* parent) : QObject(parent) {
    // A coarse timer may fire up to 5 % late; half the limit leaves far more room than that.
    pings_.setTimerType(Qt::PreciseTimer);
    connect(&pings_, &QTimer::timeout, this, &ServiceHeartbeat::ping);
    connect(&status_, &QTimer::timeout, this, &ServiceHeartbeat::sendStatus);
}

bool ServiceHeartbeat::started() {
    if (!underServiceManager()) return true;
    if (summary_) {
        const HealthSummary summary = summary_();
        if (summary.health == Health::Down) {
            notifyServiceStatus(serviceStatusLine(summary) + "; o serviço termina e será iniciado de novo");
            return false;
        }
    }
    notifyServiceReady();
    sendStatus();
    status_.start(kStatusEvery);
    const auto limit = serviceWatchdogLimit();
    if (!limit) return true;
    pings_.start(watchdogPingInterval(*limit));
    ping();
    return true;
}

void ServiceHeartbeat::stop() {
    // Timers first: with run_ emptied, a later tick would do its work on this thread.
    pings_.stop();
    status_.stop();
    summary_ = {};
    run_ = {};
}

void ServiceHeartbeat::handOver(const std::shared_ptr<std::atomic<bool>>& pending, std::function<void()> work) {
    if (!run_) return work();
    // exchange() sets the flag and tells whether it was set: three ticks during one hang queue one
    // item. The queued work shares ownership of the flag and clears it after running.
    if (pending->exchange(true)) return;  // the last one is not sent yet: the handlers' thread is busy
    run_([pending, work = std::move(work)] {
        work();
        pending->store(false);
    });
}

void ServiceHeartbeat::ping() {
    handOver(pingPending_, [] { notifyServiceAlive(); });
}

void ServiceHeartbeat::sendStatus() {
    if (!summary_) return;
    // The work reaches sent_ through `this`, so the object must outlive it.
    handOver(statusPending_, [this, summary = summary_] {
        const std::string line = serviceStatusLine(summary());
        if (line == sent_) return;
        sent_ = line;
        notifyServiceStatus(line);
    });
}

}  // namespace kelthar
