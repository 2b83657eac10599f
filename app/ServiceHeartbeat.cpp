#include "app/ServiceHeartbeat.h"

#include "host/ServiceManager.h"

namespace kelthar {

ServiceHeartbeat::ServiceHeartbeat(QObject* parent) : QObject(parent) {
    // A coarse timer may fire up to 5 % late; half the limit leaves far more room than that.
    pings_.setTimerType(Qt::PreciseTimer);
    connect(&pings_, &QTimer::timeout, this, [] { notifyServiceAlive(); });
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
    notifyServiceAlive();
    return true;
}

void ServiceHeartbeat::sendStatus() {
    if (!summary_) return;
    const std::string line = serviceStatusLine(summary_());
    if (line == sent_) return;
    sent_ = line;
    notifyServiceStatus(line);
}

}  // namespace kelthar
