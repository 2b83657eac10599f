#pragma once
// Sends the notices for the service manager (READY=1, WATCHDOG=1, STATUS=, STOPPING=1) from a thread of its
// own, so that a manager that stops reading its socket (a full queue: ten datagrams by default) never holds
// up the thread that has something to say. Whoever says something only sets it aside under a lock that the
// sender's thread never holds while it sends; nothing is ever waited for.
//
// Each kind waits once, in the order it was first said: a notice already waiting is not repeated, and a
// STATUS= takes the place of the one waiting, so that only the newest health is ever sent and a ping never
// waits behind more than three others. A full socket is tried again every few milliseconds; a socket with no
// one behind it (refused, gone) loses the notice: nothing could be done about it.
//
// Threads: any thread says; close() on the owner's, once. The sender's thread holds the state with the owner
// and may outlive it, when close() gives up on a manager that does not read.
#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace kelthar {

class ServiceNotifier {
public:
    // How long the end waits for room in a socket that takes nothing: the manager reads its socket within
    // milliseconds when it reads it at all, and a program that is ending must not wait on one that does not.
    static constexpr std::chrono::milliseconds kCloseStalled{1000};

    // `address` as NOTIFY_SOCKET gives it: a path, or an abstract name after '@'. An empty or unusable
    // address sends nothing, and no thread runs.
    explicit ServiceNotifier(std::string address);
    ~ServiceNotifier();  // close()
    ServiceNotifier(const ServiceNotifier&) = delete;
    ServiceNotifier& operator=(const ServiceNotifier&) = delete;

    void ready();
    void alive();
    void status(std::string line);
    void stopping();

    // Sends what still waits, giving up once the socket has taken nothing for `stalled`, and ends the thread.
    // Nothing said afterwards is sent. True when everything went out.
    bool close(std::chrono::milliseconds stalled = kCloseStalled);

private:
    struct State;
    std::shared_ptr<State> state_;
    std::thread thread_;
};

}  // namespace kelthar
