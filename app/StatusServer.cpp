#include "app/StatusServer.h"

#include <unistd.h>

#include <QLocalSocket>
#include <QTimer>
#include <QPointer>
#include <memory>

#include "app/StatusFolder.h"
#include "host/Health.h"
#include "host/RuntimeFolder.h"
#include "host/StatusTable.h"

namespace kelthar {

namespace {

// A request is one short word: a client that sends more is answered as if it had sent nothing.
constexpr qint64 kRequestMax = 64;

}  // namespace

std::string statusHeading(long pid, const std::string& component, std::optional<std::array<int, 2>> spans) {
    std::string heading = "Kelthar — processo " + std::to_string(pid) + ", componente " + component;
    if (spans) heading += ", spans " + std::to_string((*spans)[0]) + " e " + std::to_string((*spans)[1]);
    return heading;
}

StatusServer::StatusServer(StatusReader status, ProgramIdentity who, std::ostream& err,
                           std::optional<std::array<int, 2>> spans, QObject* parent)
    : QObject(parent),
      status_(std::move(status)),
      who_(std::move(who)),
      heading_(statusHeading(::getpid(), who_.component, spans)) {
    who_.pid = ::getpid();
    try {
        const std::string folder = prepareRuntimeFolder(runtimeFolderPath());
        removeEndedSockets(folder);  // of programs killed outright, so that they do not pile up
        const std::string path = statusSocketPath(folder, ::getpid());
        const QString name = QString::fromStdString(path);
        QLocalServer::removeServer(name);  // left by an earlier program with this process id: it has ended
        if (!server_.listen(name))
            throw std::runtime_error(path + ": " + server_.errorString().toStdString());
        path_ = path;
    } catch (const std::exception& failure) {
        err << "kelthar: o estado das portas não estará disponível para --status: " << failure.what()
            << std::endl;
        return;
    }
    connect(&server_, &QLocalServer::newConnection, this, &StatusServer::answer);
}

StatusServer::~StatusServer() {
    server_.close();  // removes the socket's file
}

void StatusServer::answer() {
    while (QLocalSocket* client = server_.nextPendingConnection()) {
        connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
        // Cut off when it does not read, or does not go once answered.
        QTimer::singleShot(kClientLimit, client, [client] {
            client->abort();
            client->deleteLater();
        });
        const auto answered = std::make_shared<bool>(false);
        const auto respond = [this, client, answered](bool waited) {
            if (*answered) return;
            if (!waited && !client->canReadLine() && client->bytesAvailable() < kRequestMax) return;
            *answered = true;
            const QByteArray request = client->read(kRequestMax).trimmed();
            reply(client, request.toStdString() == kStatusJsonRequest);
        };
        connect(client, &QLocalSocket::readyRead, client, [respond] { respond(false); });
        QTimer::singleShot(kRequestWait, client, [respond] { respond(true); });
        respond(false);  // the request may be there already
    }
}

void StatusServer::reply(QLocalSocket* client, bool json) {
    // Written out on the relay's thread, from the status as it is now; the client is cut off as before if
    // the answer does not come in time.
    status_([post = mailbox_.poster(), client = QPointer<QLocalSocket>(client), json, who = who_,
             heading = heading_](const PortStatus& status) {
        const auto now = std::chrono::steady_clock::now();
        const auto wallNow = std::chrono::system_clock::now();
        const HealthSummary summary = summarize(status);
        std::string text = std::string(kStatusAnswerHead) + std::to_string(rowOf(summary.health).exitCode) + "\n";
        if (json) {
            text += statusJson(status, who, now, wallNow);
        } else {
            text += heading + "\n" +
                    healthLine(summary, wallNow, std::chrono::duration_cast<std::chrono::seconds>(now - who.started)) +
                    "\n" + statusTable(status);
        }
        post([client, text = std::move(text)] {
            if (!client) return;  // cut off meanwhile
            // Written in the background as the client reads; closed once written.
            client->write(text.data(), static_cast<qint64>(text.size()));
            client->disconnectFromServer();
        });
    });
}

}  // namespace kelthar
