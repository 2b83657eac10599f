#include "host/ServiceManager.h"

#include <systemd/sd-daemon.h>

#include <cstdint>

namespace kelthar {

namespace {

// The environment is left as it is (unset_environment 0): the variables describe this process's service for
// as long as it runs, and a failure to send is nothing the relay could act on.
void notify(const char* state) {
    [[maybe_unused]] const int sent = sd_notify(0, state);
}

}  // namespace

void notifyServiceReady() {
    notify("READY=1");
}

void notifyServiceAlive() {
    notify("WATCHDOG=1");
}

void notifyServiceStopping() {
    notify("STOPPING=1");
}

std::optional<std::chrono::microseconds> serviceWatchdogLimit() {
    std::uint64_t usec = 0;
    if (sd_watchdog_enabled(0, &usec) <= 0 || usec == 0) return std::nullopt;
    return std::chrono::microseconds(usec);
}

}  // namespace kelthar
