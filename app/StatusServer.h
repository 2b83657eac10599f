#pragma once
// Answers `kelthar --status` for this program: listens on a socket of its own (named by its process id) in
// the status folder (only the user can enter it), and writes to each client that connects a heading naming the process and the
// component, then the status table, and closes. Nothing is read from the client; a client that does not
// read is cut off after kClientLimit and never holds the program up. A socket that cannot be made is said
// once on standard error (not in the log: the relay goes on as it would without it). At start it removes
// the sockets left by programs that were killed outright.
//
// The status is the relay's: each answer waits for a snapshot taken on the relay's thread, so a client sees
// the ports as they are when it asks, and the relay is never read while it works.
//
// Owns the listening socket and its file, and the connections waiting or still being written. The event
// loop's thread (the window's or the headless one); the snapshots come to it through a mailbox.
#include <QLocalServer>
#include <QObject>
#include <QPointer>
#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "app/Mailbox.h"
#include "host/PortStatus.h"

class QLocalSocket;

namespace kelthar {

class StatusServer : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::seconds kClientLimit{10};
    // Asks for a snapshot of the port status; `answer` is called with it, on any thread.
    using Snapshots = std::function<void(std::function<void(StatusSnapshot)> answer)>;

    // `component` is the component's name as given on the command line. A failure is written to `err`.
    StatusServer(Snapshots snapshots, std::string component, std::ostream& err, QObject* parent = nullptr);
    ~StatusServer() override;

    // The socket's path; empty when the program is not listening.
    const std::string& path() const { return path_; }

private:
    void accept();
    void answer(const StatusSnapshot& status);

    Snapshots snapshots_;
    std::string heading_;
    std::string path_;
    QLocalServer server_;
    std::vector<QPointer<QLocalSocket>> waiting_;  // clients waiting for the snapshot asked for
    Mailbox mailbox_{this};
};

// The heading line of a program's answer: "Kelthar — processo PID, componente NAME".
std::string statusHeading(long pid, const std::string& component);

}  // namespace kelthar
