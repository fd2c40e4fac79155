/*
 * Carries a "show" request from a second start of the program to the window already running, over
 * a local socket. The listener first removes any socket left at the path, listens for this user
 * only, and calls `onShow_` for each read whose bytes contain "show"; each client socket deletes
 * itself once it disconnects. The sender makes a temporary application object if none exists yet,
 * connects, writes the request and waits at most `kRaiseWaitMs` for the connection and again for
 * the write.
 */
#include "ui/ShowRequests.h"

#include <memory>

#include <QCoreApplication>
#include <QLocalSocket>

namespace orv::ui {

namespace {
constexpr int kRaiseWaitMs = 2000;
constexpr char kShowRequest[] = "show\n";
}  // namespace

ShowRequestListener::ShowRequestListener(std::function<void()> onShow) : onShow_(std::move(onShow)) {
    QObject::connect(&server_, &QLocalServer::newConnection, &server_, [this] {
        while (QLocalSocket* client = server_.nextPendingConnection()) {
            QObject::connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
            QObject::connect(client, &QLocalSocket::readyRead, &server_, [this, client] {
                if (client->readAll().contains("show")) onShow_();
            });
        }
    });
}

bool ShowRequestListener::Listen(const std::string& socketPath) {
    const QString path = QString::fromStdString(socketPath);
    // Without this removal a socket file left by a dead window would make `listen` fail.
    QLocalServer::removeServer(path);
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    return server_.listen(path);
}

bool SendShowRequest(const std::string& socketPath) {
    // The socket's waits need an application object; a second start has none yet.
    int argc = 1;
    char name[] = "orvantis";
    char* argv[] = {name, nullptr};
    std::unique_ptr<QCoreApplication> app;
    if (!QCoreApplication::instance()) app = std::make_unique<QCoreApplication>(argc, argv);
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(socketPath));
    if (!socket.waitForConnected(kRaiseWaitMs)) return false;
    socket.write(kShowRequest);
    // True only when the bytes left within the wait; the disconnect follows either way.
    const bool sent = socket.waitForBytesWritten(kRaiseWaitMs);
    socket.disconnectFromServer();
    return sent;
}

}  // namespace orv::ui
