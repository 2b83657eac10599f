#include "app/ServiceHeartbeat.h"

#include <algorithm>
#include <chrono>

#include "host/ServiceManager.h"

namespace kelthar {

ServiceHeartbeat::ServiceHeartbeat(QObject* parent) : QObject(parent) {
    // A coarse timer may fire up to 5 % late; half the limit leaves far more room than that.
    pings_.setTimerType(Qt::PreciseTimer);
    connect(&pings_, &QTimer::timeout, this, &ServiceHeartbeat::ping);
}

void ServiceHeartbeat::ping() {
    if (!run_) return notifyServiceAlive();
    if (pending_->exchange(true)) return;  // the last one is not sent yet: the handlers' thread is busy
    run_([pending = pending_] {
        notifyServiceAlive();
        pending->store(false);
    });
}

void ServiceHeartbeat::started() {
    notifyServiceReady();
    const auto limit = serviceWatchdogLimit();
    if (!limit) return;
    using namespace std::chrono;
    pings_.start(std::max(milliseconds(1), duration_cast<milliseconds>(*limit / 2)));
    ping();
}

}  // namespace kelthar
