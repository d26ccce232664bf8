// The local game relay: two loopback listeners, each connection carried byte
// for byte to the matching port of the chosen gateway.
#include "GameLink.h"

#include "platform/SocketHalfClose.h"

#include <QDebug>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace {

constexpr quint16 kLocalPorts[2] = { 3724, 8085 };
constexpr quint16 kGatewayPorts[2] = { 3730, 8086 };
constexpr int kBindTries = 5;
constexpr int kBindPauseMs = 200;
// How long the side that stays may take to send what it still holds, and how
// long its peer then has to read to the end and close.
constexpr int kDrainLimitMs = 5000;
constexpr int kLingerMs = 5000;
constexpr char kHalfClosed[] = "kestalHalfClosed";
// A receiver slower than its sender makes the relay stop reading (and TCP
// then slows the sender) instead of buffering without bound.
constexpr qint64 kHighWater = 1 << 20;

void tune(QTcpSocket* socket)
{
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
}

// One read of everything available, one write, unless the other side still
// holds a full megabyte: then reading pauses until it has written some (its
// bytesWritten calls this again). The write goes out at once rather than on
// the next turn of the event loop: a game's small packets should not wait.
void forward(QTcpSocket* from, QTcpSocket* to)
{
    if (to->bytesToWrite() >= kHighWater)
        return;
    to->write(from->readAll());
    if (to->state() == QAbstractSocket::ConnectedState)
        to->flush();
}

// Ends a socket whose partner has gone, without losing what it still has to
// send. Closing it outright while its peer is still sending would make the
// system reset the connection, and the peer would lose whatever it had not
// read yet (a gateway's last packets). So once the write buffer has gone out
// only the sending side is closed: the peer reads to the end, and what it
// still sends is dropped until it closes too or the limit passes.
void finishGracefully(QTcpSocket* socket)
{
    if (socket->state() == QAbstractSocket::UnconnectedState) {
        socket->deleteLater();
        return;
    }
    auto* limit = new QTimer(socket);
    limit->setSingleShot(true);
    QObject::connect(limit, &QTimer::timeout, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
    limit->start(kDrainLimitMs);
    auto halfCloseWhenDrained = [socket, limit] {
        if (socket->state() != QAbstractSocket::ConnectedState || socket->bytesToWrite() > 0
            || socket->property(kHalfClosed).toBool())
            return;
        socket->setProperty(kHalfClosed, true);
        if (!kestal::platform::halfCloseSocket(socket->socketDescriptor())) {
            socket->abort();
            socket->deleteLater();
            return;
        }
        limit->start(kLingerMs);
    };
    QObject::connect(socket, &QIODevice::readyRead, socket, [socket] { socket->skip(socket->bytesAvailable()); });
    QObject::connect(socket, &QAbstractSocket::connected, socket, halfCloseWhenDrained);
    QObject::connect(socket, &QIODevice::bytesWritten, socket, halfCloseWhenDrained);
    QObject::connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
    QObject::connect(socket, &QAbstractSocket::errorOccurred, socket, &QObject::deleteLater);
    socket->skip(socket->bytesAvailable());
    halfCloseWhenDrained();
}

} // namespace

bool GameLink::startProxies()
{
    if (listeners[0] && listeners[1] && listeners[0]->isListening() && listeners[1]->isListening())
        return true;
    for (QTcpServer*& listener : listeners) {
        if (listener) {
            listener->close();
            listener->deleteLater();
            listener = nullptr;
        }
    }
    for (int route = 0; route < 2; ++route) {
        QTcpServer* server = nullptr;
        for (int attempt = 0; attempt < kBindTries; ++attempt) {
            server = new QTcpServer;
            if (server->listen(QHostAddress(QHostAddress::LocalHost), kLocalPorts[route]))
                break;
            delete server;
            server = nullptr;
            QThread::msleep(kBindPauseMs);
        }
        if (!server) {
            if (route == 1) {
                listeners[0]->close();
                listeners[0]->deleteLater();
                listeners[0] = nullptr;
            }
            return false;
        }
        server->setParent(this);
        listeners[route] = server;
    }
    for (int route = 0; route < 2; ++route)
        connect(listeners[route], &QTcpServer::newConnection, this, [this, route] { acceptPending(route); });
    return true;
}

void GameLink::acceptPending(int route)
{
    QTcpServer* listener = listeners[route];
    while (listener && listener->hasPendingConnections()) {
        QTcpSocket* client = listener->nextPendingConnection();
        auto* upstream = new QTcpSocket(this);
        tune(client);
        tune(upstream);
        conns.append(Conn { client, upstream });

        client->setReadBufferSize(kHighWater);
        upstream->setReadBufferSize(kHighWater);
        connect(client, &QIODevice::readyRead, upstream, [client, upstream] { forward(client, upstream); });
        connect(upstream, &QIODevice::readyRead, client, [client, upstream] { forward(upstream, client); });
        connect(upstream, &QIODevice::bytesWritten, client, [client, upstream] { forward(client, upstream); });
        connect(client, &QIODevice::bytesWritten, upstream, [client, upstream] { forward(upstream, client); });
        connect(client, &QAbstractSocket::disconnected, this, [this, client] { reapConn(client, client); });
        connect(
            upstream, &QAbstractSocket::disconnected, this, [this, client, upstream] { reapConn(client, upstream); });
        connect(upstream, &QAbstractSocket::errorOccurred, this,
            [this, client, upstream](QAbstractSocket::SocketError e) { upstreamFailed(client, upstream, int(e)); });
        // Options set before the connect may not reach the new descriptor.
        connect(upstream, &QAbstractSocket::connected, upstream, [upstream] { tune(upstream); });

        upstream->connectToHost(
            upstreamHost, kGatewayPorts[route], QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
    }
}

void GameLink::upstreamFailed(QTcpSocket* client, QTcpSocket* upstream, int error)
{
    const auto e = QAbstractSocket::SocketError(error);
    const bool unreachable = e == QAbstractSocket::ConnectionRefusedError || e == QAbstractSocket::HostNotFoundError
        || e == QAbstractSocket::SocketTimeoutError || e == QAbstractSocket::NetworkError;
    if (unreachable && upstreams.size() >= 2 && upstreams.first() == upstreamHost) {
        upstreams.append(upstreams.takeFirst());
        upstreamHost = upstreams.first();
        hbHost = upstreamHost;
        qDebug() << "[GameLink] 上游建连失败热切, 剩余顺序:" << upstreams;
    }
    reapConn(client, upstream);
}

void GameLink::reapConn(QTcpSocket* client, QTcpSocket* closing)
{
    qsizetype index = -1;
    for (qsizetype i = 0; i < conns.size(); ++i) {
        if (conns.at(i).client == client) {
            index = i;
            break;
        }
    }
    if (index < 0)
        return;
    const Conn pair = conns.takeAt(index);
    QObject::disconnect(pair.client, nullptr, nullptr, nullptr);
    QObject::disconnect(pair.upstream, nullptr, nullptr, nullptr);
    // Whatever one side has already received still goes to the other before
    // that one closes: a gateway's last packet is often followed at once by
    // its close.
    if (pair.client->bytesAvailable() > 0 && pair.upstream != closing
        && pair.upstream->state() != QAbstractSocket::UnconnectedState)
        pair.upstream->write(pair.client->readAll());
    if (pair.upstream->bytesAvailable() > 0 && pair.client != closing
        && pair.client->state() == QAbstractSocket::ConnectedState)
        pair.client->write(pair.upstream->readAll());
    for (QTcpSocket* socket : { pair.client, pair.upstream }) {
        if (socket == closing)
            socket->deleteLater();
        else
            finishGracefully(socket);
    }
}
