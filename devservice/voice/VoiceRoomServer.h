#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <memory>

class QTcpServer;
class QTcpSocket;
class QTimer;

// The dev world's voice rooms. Members join with a room ticket (a JWT signed
// HS256 with this server's own key, naming the room and the identity) over
// JSON lines on TCP; the server relays joins, leaves, published tracks, mutes
// and active speakers, and lets a dropped member resume its session for a
// grace period. Knobs refuse or delay joins, drop, kick or mute members and
// set who speaks.
class VoiceRoomServer : public QObject {
    Q_OBJECT
public:
    explicit VoiceRoomServer(QObject* parent = nullptr);
    ~VoiceRoomServer() override;

    bool listen(const QHostAddress& address, quint16 port);
    QHostAddress address() const;
    quint16 port() const;
    // "ws://IP:PORT", the form the voice process is given.
    QString url() const;

    void setTicketKey(const QByteArray& key);
    QByteArray ticketKey() const { return m_key; }
    QString issueTicket(const QString& room, const QString& identity, qint64 ttlSeconds = 3600) const;
    static QString makeTicket(const QByteArray& key, const QString& room, const QString& identity, qint64 ttlSeconds);
    struct Ticket {
        bool ok = false;
        QString room;
        QString identity;
        QString error;
    };
    Ticket verifyTicket(const QString& token) const;

    // Members of the other voice service (the SDK engine) join with an auth
    // buffer instead of a ticket: "gme1.<payload>.<mac>", the payload naming
    // app id, room, openid and expiry, the mac an HMAC-SHA256 under the SDK
    // auth key. They are named by openid, in rooms of their own ("gme:" + room).
    struct GmeKeys {
        QString appId;
        QString authKey;
    };
    void setGmeKeys(std::function<GmeKeys()> keys);
    static QByteArray makeGmeBuffer(const GmeKeys& keys, const QString& room, const QString& openid, qint64 ttlSeconds);
    Ticket verifyGmeBuffer(const QByteArray& buffer, const QString& openid) const;
    static QString gmeRoom(const QString& room) { return QStringLiteral("gme:") + room; }

    // Mutes or releases every audio track of a member, as the service or
    // another member (`by`) does; false when there is no such member. With
    // `tellAlways` the room hears it even for tracks already in that state,
    // so the member learns who forbade it.
    bool muteMember(
        const QString& identity, const QString& room, bool muted, const QString& by, bool tellAlways = false);

    // {"knob": "refuse_join"|"fail_join"|"delay_join"|"drop"|"kick"|"mute"|
    // "unpublish"|"speakers"|"grace"|"ticket", ...}; returns an error text,
    // empty when applied. "ticket" {room, identity} issues a room ticket that
    // state() then shows under "ticket".
    QString knob(const QJsonObject& knob);
    QJsonObject state() const;
    void reset();

signals:
    void changed();
    // A message a member sent, as the service's request log keeps it: kind
    // (the message's op), peer, time, the member's identity and room where
    // known, and the reason when the service refused it.
    void received(const QJsonObject& record);

private:
    struct Track {
        QString kind;
        bool muted = false;
    };
    struct Member {
        QString identity;
        QString room;
        QString session;
        QTcpSocket* socket = nullptr;
        std::map<QString, Track> tracks;
        QTimer* grace = nullptr;
    };

    void onNewConnection();
    void onReadyRead(QTcpSocket* socket);
    void onSocketGone(QTcpSocket* socket);
    void handle(QTcpSocket* socket, const QJsonObject& message);
    void handleMessage(QTcpSocket* socket, const QJsonObject& message);
    void join(QTcpSocket* socket, const QString& token);
    void admit(QTcpSocket* socket, const Ticket& ticket);
    bool refuseByKnob(QTcpSocket* socket);
    void resume(QTcpSocket* socket, const QString& session);
    void removeMember(Member* member, bool announce);
    void send(QTcpSocket* socket, const QJsonObject& message);
    void broadcast(const QString& room, const QJsonObject& message, const Member* except = nullptr);
    QJsonArray participantsFor(const Member& me) const;
    QJsonObject participantJson(const Member& member) const;
    Member* findMember(const QString& identity, const QString& room) const;

    QTcpServer* m_server = nullptr;
    QByteArray m_key;
    std::map<QString, std::unique_ptr<Member>> m_members; // by session
    QHash<QTcpSocket*, Member*> m_bySocket;
    int m_refuseJoins = 0;
    int m_failJoins = 0;
    QString m_failMessage;
    int m_delayJoinMs = 0;
    int m_graceMs = 5000;
    int m_joins = 0;
    QString m_lastTicket;
    // Why the service refused the message it is handling; empty when it did not.
    QString m_refusal;
    std::function<GmeKeys()> m_gmeKeys;
};
