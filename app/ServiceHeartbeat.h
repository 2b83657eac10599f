#pragma once
// Tells the service manager that start-up has run, then keeps its watchdog fed from a timer on the event
// loop that runs the handlers: a handler that hangs stops the pings, and the service manager restarts the
// relay. The pings go at half the watchdog's limit, so one late turn of the loop is not taken for a hang.
// Without a service manager (no NOTIFY_SOCKET, no WATCHDOG_USEC) nothing is sent and no timer runs.
//
// Owns its timer. User-interface thread only (the event loop's).
#include <QObject>
#include <QTimer>

namespace kelthar {

class ServiceHeartbeat : public QObject {
    Q_OBJECT
public:
    explicit ServiceHeartbeat(QObject* parent = nullptr);

    // READY=1, and the watchdog's pings from now on; call once start-up (FormCreate) has run.
    void started();

private:
    QTimer pings_;
};

}  // namespace kelthar
