#pragma once
// What the program tells the service manager that started it (kelthar.service, Type=notify): ready once
// start-up has run, alive at the watchdog's rate, stopping when the close steps begin. Without a service
// manager listening (no NOTIFY_SOCKET in the environment) every call does nothing, so the window and the
// command line run as before.
//
// Free functions over the notification socket; any thread may call them, and none of them ever waits: the
// notices go out from a thread of their own (ServiceNotifier), so that a service manager that stops reading
// never holds up the relay. The program says "alive" from the relay's thread only: a timer on the event loop
// posts each ping there, and no other while one still waits, so that a hung handler stops the pings.
#include <chrono>
#include <optional>
#include <string>

namespace kelthar {

// READY=1: start-up has run and the program handles calls.
void notifyServiceReady();
// WATCHDOG=1: the relay's thread is still running what is posted to it.
void notifyServiceAlive();
// STOPPING=1: the close steps have begun; the ports are being released.
void notifyServiceStopping();
// STATUS=: one line the service manager shows beside the unit's state (`systemctl status`). Only the newest
// line not yet sent is kept.
void notifyServiceStatus(const std::string& line);
// At the end: what still waits is sent, unless the service manager has taken nothing for a second; nothing is
// sent afterwards.
void endServiceNotices();
// Whether descriptor `fd` is the journal's stream (JOURNAL_STREAM names its device and inode): its lines may
// then begin with a priority, "<4>".
bool isJournalStream(int fd);

// Whether a service manager listens (NOTIFY_SOCKET is set): a start that leaves nothing usable is then a
// failure it must see.
bool underServiceManager();

// How long the service manager waits for an "alive" before it ends and restarts the program (WATCHDOG_USEC,
// when WATCHDOG_PID is unset or names this process); nothing when no watchdog is asked for.
std::optional<std::chrono::microseconds> serviceWatchdogLimit();

// How often to ping for a watchdog `limit`: half of it, so that one late turn of the loop is not taken for a
// hang, kept within what a timer can wait (1 ms to about 24 days) so that neither a tiny nor a huge limit
// wraps around.
std::chrono::milliseconds watchdogPingInterval(std::chrono::microseconds limit);

}  // namespace kelthar
