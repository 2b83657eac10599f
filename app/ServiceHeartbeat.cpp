#include "app/ServiceHeartbeat.h"

#include <algorithm>
#include <chrono>

#include "host/ServiceManager.h"

namespace kelthar {

ServiceHeartbeat::ServiceHeartbeat(QObject* parent) : QObject(parent) {
    // A coarse timer may fire up to 5 % late; half the limit leaves far more room than that.
    pings_.setTimerType(Qt::PreciseTimer);
    connect(&pings_, &QTimer::timeout, this, [] { notifyServiceAlive(); });
}

void ServiceHeartbeat::started() {
    notifyServiceReady();
    const auto limit = serviceWatchdogLimit();
    if (!limit) return;
    using namespace std::chrono;
    pings_.start(std::max(milliseconds(1), duration_cast<milliseconds>(*limit / 2)));
    notifyServiceAlive();
}

}  // namespace kelthar
