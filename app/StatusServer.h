#pragma once
// Answers `kelthar --status` for this program: listens on a socket of its own (named by its process id) in
// the status folder (only the user can enter it). A client first says what it wants, in one line: "json" for
// the JSON document, anything else (or nothing within kRequestWait) for the text table. The answer is one
// first line "kelthar-status CODE", CODE being the health's exit code (0, 1 or 2), then the body: a heading
// naming the process and the component, the health line and the status table; or the JSON document. Then
// the program closes. A client that does not read is cut off after kClientLimit and never holds the program
// up. A socket that cannot be made is said once on standard error (not in the log: the relay goes on as it
// would without it). At start it removes the sockets left by programs that were killed outright.
//
// The status is the relay's: each answer is written out on the relay's thread, from the status as it is
// when the client asks, and handed back; the relay is never read from here while it works.
//
// Owns the listening socket and its file, and the connections still being written. The event loop's thread
// (the window's or the headless one); the answers come to it through a mailbox.
#include <QLocalServer>
#include <QObject>
#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "app/Mailbox.h"
#include "app/StatusQuery.h"
#include "host/StatusJson.h"

class QLocalSocket;

namespace kelthar {

class StatusServer : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::seconds kClientLimit{10};
    static constexpr std::chrono::milliseconds kRequestWait{1000};

    // `who.component` is the component's name as given on the command line; `spans`, the DAHDI spans it drives
    // (named in the heading, so that the programs of a machine with several pairs are told apart). A failure
    // is written to `err`. Runs `read` with the live status on the thread that owns it.
    using StatusReader = std::function<void(std::function<void(const PortStatus&)> read)>;

    StatusServer(StatusReader status, ProgramIdentity who, std::ostream& err,
                 std::optional<std::array<int, 2>> spans = std::nullopt, QObject* parent = nullptr);
    ~StatusServer() override;

    // The socket's path; empty when the program is not listening.
    const std::string& path() const { return path_; }

private:
    void answer();
    void reply(QLocalSocket* client, bool json);

    StatusReader status_;
    ProgramIdentity who_;
    std::string heading_;
    std::string path_;
    QLocalServer server_;
    Mailbox mailbox_{this};
};

// The heading line of a program's answer: "Kelthar — processo PID, componente NAME", and ", spans S1 e S2"
// for a component on DAHDI spans.
std::string statusHeading(long pid, const std::string& component,
                          std::optional<std::array<int, 2>> spans = std::nullopt);

}  // namespace kelthar
