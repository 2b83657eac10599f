#pragma once
// Tells the service manager that start-up has run, then keeps its watchdog fed from a timer whose pings are
// sent by the thread that runs the handlers (the relay's): a handler that hangs stops the pings, and the
// service manager restarts the relay. A ping waits for the one before it to be sent. The pings go at half the watchdog's limit, so one late turn of the loop is not taken for a hang.
// Without a service manager (no NOTIFY_SOCKET, no WATCHDOG_USEC) nothing is sent and no timer runs.
//
// Owns its timer. The event loop's thread; the pings themselves on the thread they are handed to.
#include <QObject>
#include <QTimer>
#include <atomic>
#include <functional>
#include <memory>

namespace kelthar {

class ServiceHeartbeat : public QObject {
    Q_OBJECT
public:
    explicit ServiceHeartbeat(QObject* parent = nullptr);

    // READY=1, and the watchdog's pings from now on; call once start-up (FormCreate) has run.
    void started();
    // Each ping is handed to `run`, which runs it on the handlers' thread. Without it, pings go from here.
    void pingThrough(std::function<void(std::function<void()>)> run) { run_ = std::move(run); }

private:
    void ping();

    QTimer pings_;
    std::function<void(std::function<void()>)> run_;
    std::shared_ptr<std::atomic<bool>> pending_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace kelthar
