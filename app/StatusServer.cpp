#include "app/StatusServer.h"

#include <unistd.h>

#include <QLocalSocket>
#include <QTimer>

#include "app/StatusFolder.h"
#include "host/RuntimeFolder.h"
#include "host/StatusTable.h"

namespace kelthar {

std::string statusHeading(long pid, const std::string& component) {
    return "Kelthar — processo " + std::to_string(pid) + ", componente " + component;
}

StatusServer::StatusServer(const PortStatus& status, std::string component, std::ostream& err, QObject* parent)
    : QObject(parent), status_(status), heading_(statusHeading(::getpid(), component)) {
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
        const std::string text = heading_ + "\n" + statusTable(status_);
        client->write(text.data(), static_cast<qint64>(text.size()));
        // Written in the background as the client reads; closed once written, or cut off when it does not read.
        connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
        QTimer::singleShot(kClientLimit, client, [client] {
            client->abort();
            client->deleteLater();
        });
        client->disconnectFromServer();
    }
}

}  // namespace kelthar
