#include "host/ServiceManager.h"

#include <systemd/sd-daemon.h>

#include <algorithm>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <limits>

#include "host/ServiceNotifier.h"

namespace kelthar {

namespace {

// The one sender for the whole process, made at the first notice. The environment is left as it is: the
// variables describe this process's service for as long as it runs. Ended at the exit, within its bound.
ServiceNotifier& notifier() {
    static ServiceNotifier sender(underServiceManager() ? std::getenv("NOTIFY_SOCKET") : "");
    return sender;
}

}  // namespace

void notifyServiceReady() {
    notifier().ready();
}

void notifyServiceAlive() {
    notifier().alive();
}

void notifyServiceStopping() {
    notifier().stopping();
}

void notifyServiceStatus(const std::string& line) {
    std::string state;
    for (const char c : line) state += c == '\n' ? ' ' : c;  // one line, whatever the text holds
    notifier().status(std::move(state));
}

void endServiceNotices() {
    if (underServiceManager()) notifier().close();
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
