#include "app/StatusServer.h"

#include <unistd.h>

#include <QLocalSocket>
#include <QTimer>
#include <utility>

#include "app/StatusFolder.h"
#include "host/StatusTable.h"

namespace kelthar {

std::string statusHeading(long pid, const std::string& component) {
    return "Kelthar — processo " + std::to_string(pid) + ", componente " + component;
}

StatusServer::StatusServer(Snapshots snapshots, std::string component, std::ostream& err, QObject* parent)
    : QObject(parent), snapshots_(std::move(snapshots)), heading_(statusHeading(::getpid(), component)) {
    try {
        const std::string folder = prepareStatusFolder();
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
    connect(&server_, &QLocalServer::newConnection, this, &StatusServer::accept);
}

StatusServer::~StatusServer() {
    server_.close();  // removes the socket's file
}

void StatusServer::accept() {
    const bool asked = !waiting_.empty();
    while (QLocalSocket* client = server_.nextPendingConnection()) {
        // Cut off when the answer does not come, or the client does not read it, in time.
        QTimer::singleShot(kClientLimit, client, [client] {
            client->abort();
            client->deleteLater();
        });
        waiting_.emplace_back(client);
    }
    if (asked || waiting_.empty()) return;  // one snapshot answers every client that came meanwhile
    snapshots_([post = mailbox_.poster(), this](StatusSnapshot status) {
        post([this, status = std::move(status)] { answer(status); });
    });
}

void StatusServer::answer(const StatusSnapshot& status) {
    const std::string text = heading_ + "\n" + statusTable(status);
    for (const QPointer<QLocalSocket>& client : std::exchange(waiting_, {})) {
        if (!client) continue;  // cut off meanwhile
        client->write(text.data(), static_cast<qint64>(text.size()));
        // Written in the background as the client reads; closed once written.
        connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
        client->disconnectFromServer();
    }
}

}  // namespace kelthar
