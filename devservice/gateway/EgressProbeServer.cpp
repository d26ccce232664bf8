#include "EgressProbeServer.h"

#include "GatewayContext.h"
#include "GatewaySettings.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

EgressProbeServer::EgressProbeServer(GatewayContext& gateway, QObject* parent)
    : QObject(parent)
    , m_gateway(gateway)
{
}

bool EgressProbeServer::listen(const QHostAddress& address, quint16 port, QString* error)
{
    m_server = new QTcpServer(this);
    connect(m_server, &QTcpServer::pendingConnectionAvailable, this, &EgressProbeServer::acceptPending);
    if (!m_server->listen(address, port)) {
        if (error)
            *error = QStringLiteral("egress probe port %1: %2").arg(port).arg(m_server->errorString());
        return false;
    }
    return true;
}

quint16 EgressProbeServer::port() const
{
    return m_server ? m_server->serverPort() : 0;
}

void EgressProbeServer::close()
{
    if (!m_server)
        return;
    m_server->close();
    for (QTcpSocket* socket : m_server->findChildren<QTcpSocket*>()) {
        socket->disconnect(this);
        socket->abort();
    }
}

void EgressProbeServer::acceptPending()
{
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        m_gateway.recordProbe(
            socket->peerAddress().toString() + QLatin1Char(':') + QString::number(socket->peerPort()));
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // Whatever a client sends is not part of the exchange.
        connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->readAll(); });
        const GatewaySettings& settings = m_gateway.settings();
        if (settings.hang)
            continue;
        const QList<QByteArray> chunks = settings.probeReply;
        const QPointer<QTcpSocket> guarded(socket);
        QTimer::singleShot(settings.delayMs, this, [this, guarded, chunks] { sendChunk(guarded, chunks, 0); });
    }
}

void EgressProbeServer::sendChunk(const QPointer<QTcpSocket>& socket, const QList<QByteArray>& chunks, int index)
{
    if (!socket)
        return;
    if (index < chunks.size())
        socket->write(chunks.at(index));
    if (index + 1 < chunks.size()) {
        QTimer::singleShot(m_gateway.settings().probeGapMs, this,
            [this, socket, chunks, index] { sendChunk(socket, chunks, index + 1); });
        return;
    }
    if (m_gateway.settings().probeClose)
        socket->disconnectFromHost();
}
