#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QHash>
#include <QHostAddress>
#include <QObject>

class GatewayContext;
class QTcpServer;
class QTcpSocket;
class QTimer;

// The logon (3730) or world (8086) port of a dev gateway: the far end of the
// launcher's relay. It speaks the stand-in game client's protocol (the
// client is tests/fakes/fakewow) and records what it saw per connection, so
// a test can tell what arrived where, intact or not.
//
// The protocol, the same on both routes. Lines end in LF; a line is at most
// 256 bytes.
//   client: "HELLO <client id> <route>"   id: 1-64 of [A-Za-z0-9._-];
//                                         route: "logon" or "world"
//   client: "BULK <n>" then n raw bytes, then "SUM <sha256 of the n bytes,
//           64 lowercase hex digits>"     n at most 16 MiB
// The gateway checks the route against its port and the digest against the
// bytes. On a mismatch it answers "ERR <reason>" and closes. Otherwise:
//   logon: "WORLD <ip:port>" (where the client goes next), then the final
//          packet, then it closes.
//   world: "OK"; the connection then stays open until the gateway quits it:
//          "QUIT", then the final packet, then it closes.
// Final packet: "BYE <n>", n bytes, "SUM <sha256 hex>". It is sent just
// before the gateway closes, so a relay that drops what is still buffered
// when one side closes shows up as a client that never got it whole.
class GameRelayTarget : public QObject {
    Q_OBJECT
public:
    enum class Route { Logon, World };

    GameRelayTarget(GatewayContext& gateway, Route route, QObject* parent = nullptr);
    ~GameRelayTarget() override;

    bool listen(const QHostAddress& address, quint16 port, QString* error);
    quint16 port() const;
    // Cuts every connection (recorded as "gateway down") and stops listening.
    void close();
    // World route: ends every connection past its handshake with the quit.
    void quitAll();

    static constexpr qsizetype kMaxLine = 256;
    static constexpr qint64 kMaxBulk = 16 * 1024 * 1024;

private:
    enum class Phase { Hello, BulkHead, Bulk, Sum, Serving, Done };
    struct Session {
        QTcpSocket* socket = nullptr;
        int record = 0;
        Phase phase = Phase::Hello;
        QByteArray buffer;
        QCryptographicHash hash { QCryptographicHash::Sha256 };
        qint64 remaining = 0;
        QTimer* hold = nullptr;
    };

    void acceptPending();
    void readFrom(Session* session);
    void process(Session* session);
    void fail(Session* session, const QString& reason);
    void answer(Session* session);
    void quit(Session* session);
    void sendFinal(Session* session);
    void finish(Session* session, const QString& error);
    QString routeName() const;

    GatewayContext& m_gateway;
    Route m_route;
    QTcpServer* m_server = nullptr;
    QHash<QTcpSocket*, Session*> m_sessions;
};
