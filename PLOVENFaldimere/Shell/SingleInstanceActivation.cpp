/*
 * Lets a later launch hand over to the instance already running, through a one-line request and a
 * one-line reply on a local socket. activateRunningInstance is the client side and listen with
 * acceptConnections the server side; listen also uses the client side to tell a live socket from a
 * leftover one.
 */
#include "PLOVENFaldimere/Shell/SingleInstanceActivation.hpp"

#include "PLOVENCore/Foundation/Locations.hpp"

#include <QLocalServer>
#include <QLocalSocket>

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace ploven {

namespace {

// The kernel reports the peer's user, so the peer cannot simply state it. A closed socket or a
// failed query counts as a stranger.
bool peerIsThisUser(const QLocalSocket& socket) {
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    const auto descriptor = static_cast<int>(socket.socketDescriptor());
    if (descriptor < 0 || getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
    return credentials.uid == getuid();
}

}  // namespace

std::filesystem::path SingleInstanceActivation::defaultSocketPath() {
    return Locations::privateRuntimeFolder() / "PLOVENFaldimere.activation";
}

SingleInstanceActivation::SingleInstanceActivation(std::filesystem::path socketPath, QObject* parent)
    : QObject(parent), socketPath_(std::move(socketPath)) {}

SingleInstanceActivation::~SingleInstanceActivation() = default;

bool SingleInstanceActivation::activateRunningInstance(int timeoutMilliseconds) const {
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(socketPath_.string()));
    if (!socket.waitForConnected(timeoutMilliseconds)) return false;
    socket.write(activationRequest);
    if (!socket.waitForBytesWritten(timeoutMilliseconds)) return false;
    // The reply may arrive in pieces, so reading waits for the newline. The timeout bounds each
    // wait separately, not the whole exchange.
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(timeoutMilliseconds)) return false;
    }
    return socket.readLine() == activationReply;
}

bool SingleInstanceActivation::listen() {
    server_ = std::make_unique<QLocalServer>();
    // The access option takes effect when the socket is created, so it must be set before listen.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    const QString name = QString::fromStdString(socketPath_.string());
    // A socket file left by an instance that ended without removing it answers nobody.
    if (!server_->listen(name)) {
        // This probe is a real request: a live instance that answers also emits
        // activationRequested, and its socket is left alone.
        if (activateRunningInstance(200)) return false;
        QLocalServer::removeServer(name);
        if (!server_->listen(name)) return false;
    }
    connect(server_.get(), &QLocalServer::newConnection, this, &SingleInstanceActivation::acceptConnections);
    return true;
}

void SingleInstanceActivation::acceptConnections() {
    // One signal can stand for several waiting connections, so the queue is drained.
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        // Connected before the peer check, so that a refused socket is deleted too.
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!peerIsThisUser(*socket)) {
            socket->abort();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine()) {
                // A peer that sends a long line without an end is not an activation request.
                if (socket->bytesAvailable() > 64) socket->abort();
                return;
            }
            const bool isRequest = socket->readLine() == activationRequest;
            if (isRequest) {
                socket->write(activationReply);
                // The reply is pushed out before the signal, so slow slots do not keep the other
                // launch waiting.
                socket->flush();
                emit activationRequested();
            }
            socket->disconnectFromServer();
        });
    }
}

}  // namespace ploven
