#include "VoiceRoomServer.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QMessageAuthenticationCode>
#include <QPointer>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace {

QByteArray base64Url(const QByteArray& data)
{
    return data.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QByteArray randomBytes(int n)
{
    QByteArray out(n, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(out.data()), n / 4);
    return out;
}

bool constantTimeEquals(const QByteArray& a, const QByteArray& b)
{
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

} // namespace

VoiceRoomServer::VoiceRoomServer(QObject* parent)
    : QObject(parent)
    , m_key(randomBytes(32))
{
}

VoiceRoomServer::~VoiceRoomServer() = default;

bool VoiceRoomServer::listen(const QHostAddress& address, quint16 port)
{
    if (!m_server) {
        m_server = new QTcpServer(this);
        connect(m_server, &QTcpServer::newConnection, this, &VoiceRoomServer::onNewConnection);
    }
    return m_server->listen(address, port);
}

QHostAddress VoiceRoomServer::address() const
{
    return m_server ? m_server->serverAddress() : QHostAddress();
}

quint16 VoiceRoomServer::port() const
{
    return m_server ? m_server->serverPort() : 0;
}

QString VoiceRoomServer::url() const
{
    return QStringLiteral("ws://%1:%2").arg(address().toString()).arg(port());
}

void VoiceRoomServer::setTicketKey(const QByteArray& key)
{
    m_key = key;
}

QString VoiceRoomServer::issueTicket(const QString& room, const QString& identity, qint64 ttlSeconds) const
{
    return makeTicket(m_key, room, identity, ttlSeconds);
}

QString VoiceRoomServer::makeTicket(
    const QByteArray& key, const QString& room, const QString& identity, qint64 ttlSeconds)
{
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const QByteArray header = base64Url(R"({"alg":"HS256","typ":"JWT"})");
    const QJsonObject claims { { "room", room }, { "identity", identity }, { "iat", now },
        { "exp", now + ttlSeconds } };
    const QByteArray payload = base64Url(QJsonDocument(claims).toJson(QJsonDocument::Compact));
    const QByteArray signingInput = header + '.' + payload;
    const QByteArray signature = QMessageAuthenticationCode::hash(signingInput, key, QCryptographicHash::Sha256);
    return QString::fromLatin1(signingInput + '.' + base64Url(signature));
}

void VoiceRoomServer::setGmeKeys(std::function<GmeKeys()> keys)
{
    m_gmeKeys = std::move(keys);
}

QByteArray VoiceRoomServer::makeGmeBuffer(
    const GmeKeys& keys, const QString& room, const QString& openid, qint64 ttlSeconds)
{
    const QJsonObject payload { { "app", keys.appId.toLongLong() }, { "room", room }, { "openid", openid },
        { "exp", QDateTime::currentSecsSinceEpoch() + ttlSeconds } };
    const QByteArray signingInput = "gme1." + base64Url(QJsonDocument(payload).toJson(QJsonDocument::Compact));
    const QByteArray mac
        = QMessageAuthenticationCode::hash(signingInput, keys.authKey.toUtf8(), QCryptographicHash::Sha256);
    return signingInput + '.' + base64Url(mac);
}

VoiceRoomServer::Ticket VoiceRoomServer::verifyGmeBuffer(const QByteArray& buffer, const QString& openid) const
{
    Ticket ticket;
    const QList<QByteArray> parts = buffer.split('.');
    if (parts.size() != 3 || parts[0] != "gme1" || !m_gmeKeys) {
        ticket.error = QStringLiteral("malformed auth buffer");
        return ticket;
    }
    const GmeKeys keys = m_gmeKeys();
    const QByteArray expected = QMessageAuthenticationCode::hash(
        parts[0] + '.' + parts[1], keys.authKey.toUtf8(), QCryptographicHash::Sha256);
    const auto decode = [](const QByteArray& part) {
        return QByteArray::fromBase64(part, QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    };
    if (!constantTimeEquals(decode(parts[2]), expected)) {
        ticket.error = QStringLiteral("bad auth buffer signature");
        return ticket;
    }
    const QJsonObject payload = QJsonDocument::fromJson(decode(parts[1])).object();
    if (payload.value("app").toInteger() != keys.appId.toLongLong()) {
        ticket.error = QStringLiteral("auth buffer of another app");
        return ticket;
    }
    if (payload.value("openid").toString() != openid || openid.isEmpty()) {
        ticket.error = QStringLiteral("auth buffer of another openid");
        return ticket;
    }
    if (payload.value("exp").toInteger() <= QDateTime::currentSecsSinceEpoch()) {
        ticket.error = QStringLiteral("auth buffer expired");
        return ticket;
    }
    ticket.room = gmeRoom(payload.value("room").toString());
    ticket.identity = openid;
    ticket.ok = !payload.value("room").toString().isEmpty();
    if (!ticket.ok)
        ticket.error = QStringLiteral("auth buffer without room");
    return ticket;
}

VoiceRoomServer::Ticket VoiceRoomServer::verifyTicket(const QString& token) const
{
    Ticket ticket;
    const QList<QByteArray> parts = token.toLatin1().split('.');
    if (parts.size() != 3) {
        ticket.error = QStringLiteral("malformed ticket");
        return ticket;
    }
    const auto decode = [](const QByteArray& part) {
        return QByteArray::fromBase64(part, QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    };
    const QJsonObject header = QJsonDocument::fromJson(decode(parts[0])).object();
    if (header.value("alg").toString() != QLatin1String("HS256")) {
        ticket.error = QStringLiteral("unsupported ticket algorithm");
        return ticket;
    }
    const QByteArray expected
        = QMessageAuthenticationCode::hash(parts[0] + '.' + parts[1], m_key, QCryptographicHash::Sha256);
    if (!constantTimeEquals(decode(parts[2]), expected)) {
        ticket.error = QStringLiteral("bad ticket signature");
        return ticket;
    }
    const QJsonObject claims = QJsonDocument::fromJson(decode(parts[1])).object();
    ticket.room = claims.value("room").toString();
    ticket.identity = claims.value("identity").toString();
    if (ticket.room.isEmpty() || ticket.identity.isEmpty()) {
        ticket.error = QStringLiteral("ticket without room or identity");
        return ticket;
    }
    if (claims.value("exp").toInteger() <= QDateTime::currentSecsSinceEpoch()) {
        ticket.error = QStringLiteral("ticket expired");
        return ticket;
    }
    ticket.ok = true;
    return ticket;
}

void VoiceRoomServer::onNewConnection()
{
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { onSocketGone(socket); });
    }
}

void VoiceRoomServer::onReadyRead(QTcpSocket* socket)
{
    while (socket->canReadLine()) {
        const QByteArray line = socket->readLine().trimmed();
        const QJsonDocument doc = QJsonDocument::fromJson(line);
        if (doc.isObject())
            handle(socket, doc.object());
    }
}

void VoiceRoomServer::onSocketGone(QTcpSocket* socket)
{
    socket->deleteLater();
    Member* member = m_bySocket.take(socket);
    if (!member || member->socket != socket)
        return;
    // Dropped without a leave: the member may resume for a while.
    member->socket = nullptr;
    member->grace->start(m_graceMs);
    emit changed();
}

void VoiceRoomServer::send(QTcpSocket* socket, const QJsonObject& message)
{
    const QString op = message.value("op").toString();
    if (op == QLatin1String("refused"))
        m_refusal = message.value("reason").toString();
    else if (op == QLatin1String("error"))
        m_refusal = message.value("message").toString();
    if (socket && socket->state() == QAbstractSocket::ConnectedState)
        socket->write(QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n');
}

void VoiceRoomServer::broadcast(const QString& room, const QJsonObject& message, const Member* except)
{
    for (const auto& [session, member] : m_members) {
        if (member->room == room && member.get() != except)
            send(member->socket, message);
    }
}

QJsonObject VoiceRoomServer::participantJson(const Member& member) const
{
    QJsonArray tracks;
    for (const auto& [sid, track] : member.tracks)
        tracks.append(QJsonObject { { "sid", sid }, { "kind", track.kind }, { "muted", track.muted } });
    return QJsonObject { { "identity", member.identity }, { "tracks", tracks } };
}

QJsonArray VoiceRoomServer::participantsFor(const Member& me) const
{
    QJsonArray out;
    for (const auto& [session, member] : m_members) {
        if (member->room == me.room && member.get() != &me)
            out.append(participantJson(*member));
    }
    return out;
}

VoiceRoomServer::Member* VoiceRoomServer::findMember(const QString& identity, const QString& room) const
{
    for (const auto& [session, member] : m_members) {
        if (member->identity == identity && (room.isEmpty() || member->room == room))
            return member.get();
    }
    return nullptr;
}

void VoiceRoomServer::handle(QTcpSocket* socket, const QJsonObject& message)
{
    QJsonObject record { { "kind", message.value("op").toString() }, { "peer", socket->peerAddress().toString() },
        { "time", QDateTime::currentMSecsSinceEpoch() } };
    m_refusal.clear();
    // A leave ends the member it names: who it was is taken before.
    if (const Member* before = m_bySocket.value(socket)) {
        record.insert("identity", before->identity);
        record.insert("room", before->room);
    }
    handleMessage(socket, message);
    if (const Member* after = m_bySocket.value(socket)) {
        record.insert("identity", after->identity);
        record.insert("room", after->room);
    }
    if (!m_refusal.isEmpty())
        record.insert("reason", m_refusal);
    emit received(record);
}

void VoiceRoomServer::handleMessage(QTcpSocket* socket, const QJsonObject& message)
{
    const QString op = message.value("op").toString();
    Member* member = m_bySocket.value(socket);
    if (!member) {
        if (op == QLatin1String("join")) {
            join(socket, message.value("token").toString());
        } else if (op == QLatin1String("join_gme")) {
            if (refuseByKnob(socket))
                return;
            const Ticket ticket
                = verifyGmeBuffer(message.value("buffer").toString().toLatin1(), message.value("openid").toString());
            if (!ticket.ok)
                send(socket, QJsonObject { { "op", "refused" }, { "reason", ticket.error } });
            else
                admit(socket, ticket);
        } else if (op == QLatin1String("resume"))
            resume(socket, message.value("session").toString());
        return;
    }
    if (op == QLatin1String("publish")) {
        const QString sid = message.value("sid").toString();
        Track track { message.value("kind").toString(), message.value("muted").toBool() };
        member->tracks[sid] = track;
        broadcast(member->room,
            QJsonObject { { "op", "track_published" }, { "identity", member->identity }, { "sid", sid },
                { "kind", track.kind }, { "muted", track.muted } },
            member);
    } else if (op == QLatin1String("mute")) {
        const QString sid = message.value("sid").toString();
        auto it = member->tracks.find(sid);
        if (it == member->tracks.end())
            return;
        it->second.muted = message.value("muted").toBool();
        broadcast(member->room,
            QJsonObject { { "op", "track_muted" }, { "identity", member->identity }, { "sid", sid },
                { "muted", it->second.muted }, { "by", member->identity } });
    } else if (op == QLatin1String("forbid")) {
        const QString target = message.value("identity").toString();
        const bool on = message.value("on").toBool();
        const bool found = target != member->identity && muteMember(target, member->room, on, member->identity, true);
        send(socket, QJsonObject { { "op", "forbid_ack" }, { "identity", target }, { "on", on }, { "ok", found } });
    } else if (op == QLatin1String("leave")) {
        m_bySocket.remove(socket);
        removeMember(member, true);
        socket->disconnectFromHost();
    }
    emit changed();
}

bool VoiceRoomServer::refuseByKnob(QTcpSocket* socket)
{
    if (m_refuseJoins > 0) {
        --m_refuseJoins;
        send(socket, QJsonObject { { "op", "refused" }, { "reason", "refused by the service" } });
        return true;
    }
    if (m_failJoins > 0) {
        --m_failJoins;
        send(socket, QJsonObject { { "op", "error" }, { "message", m_failMessage } });
        return true;
    }
    return false;
}

void VoiceRoomServer::join(QTcpSocket* socket, const QString& token)
{
    if (refuseByKnob(socket))
        return;
    const Ticket ticket = verifyTicket(token);
    if (!ticket.ok) {
        send(socket, QJsonObject { { "op", "refused" }, { "reason", ticket.error } });
        return;
    }
    admit(socket, ticket);
}

void VoiceRoomServer::admit(QTcpSocket* socket, const Ticket& ticket)
{
    auto complete = [this, socket = QPointer<QTcpSocket>(socket), ticket] {
        if (!socket || socket->state() != QAbstractSocket::ConnectedState)
            return;
        if (Member* old = findMember(ticket.identity, ticket.room)) {
            send(old->socket, QJsonObject { { "op", "disconnected" }, { "reason", 2 } });
            if (old->socket)
                m_bySocket.remove(old->socket);
            removeMember(old, true);
        }
        auto member = std::make_unique<Member>();
        member->identity = ticket.identity;
        member->room = ticket.room;
        member->session = QString::fromLatin1(randomBytes(16).toHex());
        member->socket = socket;
        member->grace = new QTimer(this);
        member->grace->setSingleShot(true);
        Member* raw = member.get();
        connect(member->grace, &QTimer::timeout, this, [this, raw] {
            removeMember(raw, true);
            emit changed();
        });
        ++m_joins;
        send(socket,
            QJsonObject { { "op", "joined" }, { "identity", raw->identity }, { "session", raw->session },
                { "participants", participantsFor(*raw) } });
        broadcast(raw->room,
            QJsonObject { { "op", "participant_joined" }, { "identity", raw->identity }, { "tracks", QJsonArray() } },
            raw);
        m_bySocket.insert(socket, raw);
        m_members[raw->session] = std::move(member);
        emit changed();
    };
    if (m_delayJoinMs > 0)
        QTimer::singleShot(m_delayJoinMs, this, complete);
    else
        complete();
}

void VoiceRoomServer::resume(QTcpSocket* socket, const QString& session)
{
    auto it = m_members.find(session);
    if (it == m_members.end() || it->second->socket) {
        send(socket, QJsonObject { { "op", "refused" }, { "reason", "unknown session" } });
        return;
    }
    Member* member = it->second.get();
    member->grace->stop();
    member->socket = socket;
    m_bySocket.insert(socket, member);
    send(socket, QJsonObject { { "op", "resumed" }, { "participants", participantsFor(*member) } });
    emit changed();
}

void VoiceRoomServer::removeMember(Member* member, bool announce)
{
    auto it = m_members.find(member->session);
    if (it == m_members.end())
        return;
    std::unique_ptr<Member> owned = std::move(it->second);
    m_members.erase(it);
    owned->grace->stop();
    owned->grace->deleteLater();
    if (announce)
        broadcast(owned->room, QJsonObject { { "op", "participant_left" }, { "identity", owned->identity } });
}

QString VoiceRoomServer::knob(const QJsonObject& knob)
{
    const QString name = knob.value("knob").toString();
    const QString identity = knob.value("identity").toString();
    const QString room = knob.value("room").toString();
    if (name == QLatin1String("refuse_join")) {
        m_refuseJoins = knob.value("count").toInt(1);
    } else if (name == QLatin1String("fail_join")) {
        m_failJoins = knob.value("count").toInt(1);
        m_failMessage = knob.value("message").toString(QStringLiteral("voice service unavailable"));
    } else if (name == QLatin1String("delay_join")) {
        m_delayJoinMs = knob.value("ms").toInt();
    } else if (name == QLatin1String("grace")) {
        m_graceMs = knob.value("ms").toInt(5000);
    } else if (name == QLatin1String("ticket")) {
        if (room.isEmpty() || identity.isEmpty())
            return QStringLiteral("a ticket needs a room and an identity");
        m_lastTicket = issueTicket(room, identity, knob.value("ttl").toInteger(3600));
    } else if (name == QLatin1String("speakers")) {
        QJsonArray identities = knob.value("identities").toArray();
        broadcast(room, QJsonObject { { "op", "active_speakers" }, { "identities", identities } });
    } else {
        Member* member = findMember(identity, room);
        if (!member)
            return QStringLiteral("no such member: ") + identity;
        if (name == QLatin1String("drop")) {
            if (member->socket)
                member->socket->abort();
        } else if (name == QLatin1String("kick")) {
            send(member->socket, QJsonObject { { "op", "disconnected" }, { "reason", knob.value("reason").toInt(4) } });
            if (member->socket) {
                member->socket->flush();
                member->socket->disconnectFromHost();
                m_bySocket.remove(member->socket);
            }
            removeMember(member, true);
        } else if (name == QLatin1String("mute")) {
            muteMember(member->identity, member->room, knob.value("muted").toBool(true), QString());
        } else if (name == QLatin1String("unpublish")) {
            for (const auto& [sid, track] : member->tracks)
                broadcast(member->room,
                    QJsonObject { { "op", "track_unpublished" }, { "identity", member->identity }, { "sid", sid } });
            member->tracks.clear();
        } else {
            return QStringLiteral("unknown voice knob: ") + name;
        }
    }
    emit changed();
    return {};
}

bool VoiceRoomServer::muteMember(
    const QString& identity, const QString& room, bool muted, const QString& by, bool tellAlways)
{
    Member* member = findMember(identity, room);
    if (!member)
        return false;
    for (auto& [sid, track] : member->tracks) {
        if (track.kind != QLatin1String("audio") || (track.muted == muted && !tellAlways))
            continue;
        track.muted = muted;
        broadcast(member->room,
            QJsonObject { { "op", "track_muted" }, { "identity", member->identity }, { "sid", sid }, { "muted", muted },
                { "by", by } });
    }
    emit changed();
    return true;
}

QJsonObject VoiceRoomServer::state() const
{
    QJsonObject rooms;
    for (const auto& [session, member] : m_members) {
        QJsonArray list = rooms.value(member->room).toArray();
        QJsonObject entry = participantJson(*member);
        entry.insert("connected", member->socket != nullptr);
        list.append(entry);
        rooms.insert(member->room, list);
    }
    return QJsonObject { { "rooms", rooms }, { "joins", m_joins }, { "ticket", m_lastTicket } };
}

void VoiceRoomServer::reset()
{
    m_bySocket.clear();
    for (auto& [session, member] : m_members) {
        if (member->socket)
            member->socket->abort();
        member->grace->deleteLater();
    }
    m_members.clear();
    m_refuseJoins = 0;
    m_failJoins = 0;
    m_delayJoinMs = 0;
    m_graceMs = 5000;
    m_joins = 0;
    m_lastTicket.clear();
}
