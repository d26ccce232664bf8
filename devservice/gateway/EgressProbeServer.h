#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>

class GatewayContext;
class QTcpServer;
class QTcpSocket;

// Port 3732 of a gateway: tells a connecting player its public address in
// one text line ("IP=a.b.c.d" and LF) without reading anything. The bytes,
// their split into chunks, a delay and whether to close afterwards come
// from the gateway's settings, so a test can make the answer lie.
class EgressProbeServer : public QObject {
    Q_OBJECT
public:
    EgressProbeServer(GatewayContext& gateway, QObject* parent = nullptr);

    bool listen(const QHostAddress& address, quint16 port, QString* error);
    quint16 port() const;
    // Cuts every open probe connection and stops listening.
    void close();

private:
    void acceptPending();
    void sendChunk(const QPointer<QTcpSocket>& socket, const QList<QByteArray>& chunks, int index);

    GatewayContext& m_gateway;
    QTcpServer* m_server = nullptr;
};
