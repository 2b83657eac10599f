#include "host/ServiceManager.h"

#include <systemd/sd-daemon.h>

#include <algorithm>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>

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

void notifyServiceStatus(const std::string& line) {
    std::string state = "STATUS=";
    for (const char c : line) state += c == '\n' ? ' ' : c;  // one line, whatever the text holds
    notify(state.c_str());
}

bool isJournalStream(int fd) {
    const char* stream = std::getenv("JOURNAL_STREAM");
    if (!stream) return false;
    unsigned long long device = 0, inode = 0;
    if (std::sscanf(stream, "%llu:%llu", &device, &inode) != 2) return false;
    struct stat info {};
    return ::fstat(fd, &info) == 0 && static_cast<unsigned long long>(info.st_dev) == device &&
           static_cast<unsigned long long>(info.st_ino) == inode;
}

bool underServiceManager() {
    const char* socket = std::getenv("NOTIFY_SOCKET");
    return socket && *socket;
}

std::optional<std::chrono::microseconds> serviceWatchdogLimit() {
    std::uint64_t usec = 0;
    if (sd_watchdog_enabled(0, &usec) <= 0 || usec == 0) return std::nullopt;
    // Past what microseconds can hold the limit is as good as none: the largest still waits for ever.
    return std::chrono::microseconds(
        static_cast<std::int64_t>(std::min<std::uint64_t>(usec, std::chrono::microseconds::max().count())));
}

std::chrono::milliseconds watchdogPingInterval(std::chrono::microseconds limit) {
    using std::chrono::milliseconds;
    const auto half = std::chrono::duration_cast<milliseconds>(limit / 2);
    return std::clamp(half, milliseconds(1), milliseconds(std::numeric_limits<int>::max()));
}

}  // namespace kelthar
