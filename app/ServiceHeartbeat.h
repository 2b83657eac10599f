#pragma once
// Tells the service manager that start-up has run, then keeps its watchdog fed from a timer on the event
// loop that runs the handlers: a handler that hangs stops the pings, and the service manager restarts the
// relay. The pings go at half the watchdog's limit, so one late turn of the loop is not taken for a hang.
// Once a second it also sends STATUS= with the program's health in one line, when that line has changed.
// A start that leaves no port usable is not "ready": the service manager hears why, and the program ends as
// a start that failed, so that the unit fails and is started again later.
// Without a service manager (no NOTIFY_SOCKET, no WATCHDOG_USEC) nothing is sent and no timer runs.
//
// Owns its timers. User-interface thread only (the event loop's), where the summary is taken.
#include <QObject>
#include <QTimer>
#include <functional>
#include <string>

#include "host/Health.h"

namespace kelthar {

class ServiceHeartbeat : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::seconds kStatusEvery{1};

    explicit ServiceHeartbeat(QObject* parent = nullptr);

    // Where the health comes from; called on this thread.
    void setSummary(std::function<HealthSummary()> summary) { summary_ = std::move(summary); }

    // Call once start-up (FormCreate) has run. Answers false when the start left no port usable and a
    // service manager listens: it has been told why, and the program must end as a failed start. Otherwise
    // READY=1, the first STATUS=, and the watchdog's pings from now on.
    bool started();

private:
    void sendStatus();

    QTimer pings_;
    QTimer status_;
    std::function<HealthSummary()> summary_;
    std::string sent_;  // the last STATUS= line
};

}  // namespace kelthar
