#include "GameSiteVoice.h"

#include "ServiceCore.h"
#include "VoiceArea.h"
#include "VoiceRoomServer.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>
#include <QUrlQuery>
#include <QtEndian>

namespace {

constexpr int kSeats = 12;
constexpr qint64 kKickSecs = 1800;
constexpr qint64 kIdleSecs = 60;
constexpr int kChatMax = 200;
constexpr int kChatKept = 200;

QString str(const QJsonObject& o, const char* key)
{
    return o.value(QLatin1String(key)).toString();
}

qint64 now()
{
    return QDateTime::currentSecsSinceEpoch();
}

HttpResponse refuse(int status, const QString& detail)
{
    return HttpResponse::refuse(status, detail);
}

} // namespace

GameSiteVoice::GameSiteVoice(ServiceCore& core, TokenOwner tokenOwner)
    : m_core(core)
    , m_tokenOwner(std::move(tokenOwner))
{
    reset();
}

QString GameSiteVoice::openIdOf(const QString& account)
{
    const QByteArray digest = QCryptographicHash::hash(account.toUtf8(), QCryptographicHash::Sha256);
    quint64 x = 0;
    for (int word = 0; word < 4; ++word)
        x ^= qFromBigEndian<quint64>(reinterpret_cast<const uchar*>(digest.constData()) + 8 * word);
    return QString::number(x % 999999999999ull + 10000ull);
}

void GameSiteVoice::reset()
{
    m_rooms.clear();
    m_nextRoom = 100001;
    m_ticketForm = QStringLiteral("jwt");
    m_characters = {};
    m_avatars.clear();
}

void GameSiteVoice::addRoutes(const AddRoute& add)
{
    add("GET", QStringLiteral("/api/voice/rooms"), true, [this](const HttpRequest& r) { return list(r); });
    add("POST", QStringLiteral("/api/voice/rooms"), true, [this](const HttpRequest& r) { return create(r); });
    add("POST", QStringLiteral("/api/voice/rooms/*"), true, [this](const HttpRequest& r) { return roomAction(r); });
    add("POST", QStringLiteral("/api/voice/auth-buffer"), true, [this](const HttpRequest& r) { return ticket(r); });
    add("GET", QStringLiteral("/api/game-characters"), false, [this](const HttpRequest& r) { return character(r); });
    add("GET", QStringLiteral("/api/game-avatar"), false, [this](const HttpRequest& r) { return avatar(r); });
}

std::optional<HttpResponse> GameSiteVoice::readBody(const HttpRequest& request, QJsonObject* body) const
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(request.body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return refuse(400, QStringLiteral("请求格式错误"));
    *body = doc.object();
    const QString account = str(*body, "account");
    if (account.isEmpty())
        return refuse(400, QStringLiteral("缺少账号"));
    // The signature says the launcher sent it; a token, when one comes,
    // must belong to the account the body names.
    if (body->contains(QStringLiteral("token")) && m_tokenOwner(str(*body, "token")) != account)
        return refuse(401, QStringLiteral("登录已失效，请重新登录"));
    return std::nullopt;
}

QJsonObject GameSiteVoice::roomJson(const Room& room) const
{
    QJsonArray seats;
    QSet<QString> seated;
    for (const Seat& seat : room.seats) {
        if (seat.account.isEmpty()) {
            seats.append(QJsonObject());
            continue;
        }
        seated.insert(seat.account);
        const Member member = room.members.value(seat.account);
        seats.append(QJsonObject { { "account", seat.account }, { "nickname", member.nickname },
            { "gme_id", member.gmeId }, { "muted", room.muted.contains(seat.account) } });
    }
    QJsonArray listeners;
    for (const QString& account : room.order) {
        if (!seated.contains(account))
            listeners.append(QJsonObject { { "account", account }, { "nickname", room.members[account].nickname } });
    }
    return QJsonObject { { "room_id", room.id }, { "name", room.name }, { "host", room.host },
        { "host_nickname", room.members.value(room.host).nickname }, { "online", room.members.size() },
        { "seats", seats }, { "listeners", listeners } };
}

void GameSiteVoice::say(
    Room& room, const QString& kind, const QString& text, const QString& account, const QString& nickname)
{
    room.chat.append({ room.nextSeq++, kind, account, nickname, text });
    while (room.chat.size() > kChatKept)
        room.chat.removeFirst();
}

void GameSiteVoice::removeMember(Room& room, const QString& account)
{
    for (Seat& seat : room.seats) {
        if (seat.account == account)
            seat = Seat();
    }
    room.members.remove(account);
    room.order.removeAll(account);
    room.muted.remove(account);
}

void GameSiteVoice::prune(Room& room, qint64 at)
{
    // A launcher that stopped polling has gone without a leave.
    const QStringList accounts = room.order;
    for (const QString& account : accounts) {
        if (account != room.host && at - room.members[account].lastSeen > kIdleSecs) {
            const QString nickname = room.members[account].nickname;
            removeMember(room, account);
            say(room, QStringLiteral("leave"), nickname + QStringLiteral(" 离开了"));
        }
    }
}

void GameSiteVoice::applyVoiceMute(const Room& room, const QString& account, bool muted)
{
    VoiceRoomServer* server = VoiceArea::serviceServer();
    if (!server)
        return;
    const QString channel = QStringLiteral("qzvv_") + room.id;
    server->muteMember(account, channel, muted, QString(), true);
    server->muteMember(openIdOf(account), VoiceRoomServer::gmeRoom(channel), muted, QString(), true);
}

HttpResponse GameSiteVoice::list(const HttpRequest&)
{
    QJsonArray rooms;
    for (Room& room : m_rooms) {
        prune(room, now());
        rooms.append(QJsonObject { { "room_id", room.id }, { "name", room.name },
            { "host_nickname", room.members.value(room.host).nickname }, { "online", room.members.size() },
            { "locked", !room.password.isEmpty() } });
    }
    return HttpResponse::json(200, QJsonObject { { "rooms", rooms } });
}

HttpResponse GameSiteVoice::create(const HttpRequest& request)
{
    QJsonObject body;
    if (auto refused = readBody(request, &body))
        return *refused;
    const QString account = str(body, "account");
    const QString name = str(body, "name").trimmed();
    if (name.isEmpty())
        return refuse(422, QStringLiteral("请填写房间名称"));
    Room room;
    room.id = QString::number(m_nextRoom++);
    room.name = name;
    room.password = str(body, "password");
    room.host = account;
    const QString nickname = str(body, "nickname");
    const QString gmeId = str(body, "gme_id");
    room.members.insert(account, { nickname, gmeId.isEmpty() ? openIdOf(account) : gmeId, now() });
    room.order << account;
    room.seats[0].account = account;
    say(room, QStringLiteral("sys"), nickname + QStringLiteral(" 开播了，欢迎光临"));
    QJsonArray chat;
    for (const ChatLine& line : room.chat)
        chat.append(QJsonObject { { "seq", line.seq }, { "kind", line.kind }, { "text", line.text } });
    const QJsonObject answer { { "room_id", room.id }, { "room", roomJson(room) }, { "chat", chat } };
    m_rooms.insert(room.id, room);
    return HttpResponse::json(200, answer);
}

HttpResponse GameSiteVoice::ticket(const HttpRequest& request)
{
    QJsonObject body;
    if (auto refused = readBody(request, &body))
        return *refused;
    const QString account = str(body, "account");
    const QString channel = str(body, "room_id");
    if (!channel.startsWith(QStringLiteral("qzvv_")))
        return refuse(422, QStringLiteral("房间号错误"));
    const auto it = m_rooms.find(channel.mid(5));
    if (it == m_rooms.end())
        return refuse(404, QStringLiteral("房间不存在或已解散"));
    if (!it->members.contains(account))
        return refuse(403, QStringLiteral("不在房间内"));
    if (m_ticketForm == QStringLiteral("none"))
        return refuse(404, QStringLiteral("语音票据暂不可用"));
    if (m_ticketForm == QStringLiteral("gme")) {
        const QByteArray buffer = VoiceRoomServer::makeGmeBuffer(
            { m_core.values().gmeAppId, m_core.values().gmeAuthKey }, channel, openIdOf(account), 3600);
        return HttpResponse::json(200, QJsonObject { { "authbuffer", QString::fromLatin1(buffer.toBase64()) } });
    }
    return HttpResponse::json(200,
        QJsonObject {
            { "authbuffer", VoiceRoomServer::makeTicket(VoiceArea::serviceTicketKey(), channel, account, 3600) } });
}

HttpResponse GameSiteVoice::roomAction(const HttpRequest& request)
{
    // /api/voice/rooms/<id>/<action>, the id one percent-encoded segment.
    const QList<QByteArray> parts = request.path().mid(int(sizeof("/api/voice/rooms/")) - 1).split('/');
    if (parts.size() != 2)
        return refuse(404, QStringLiteral("Not Found"));
    const QString id = QUrl::fromPercentEncoding(parts[0]);
    const QByteArray action = parts[1];
    QJsonObject body;
    if (auto refused = readBody(request, &body))
        return *refused;
    const QString account = str(body, "account");
    const auto it = m_rooms.find(id);
    if (it == m_rooms.end())
        return refuse(404, QStringLiteral("房间不存在或已解散"));
    Room& room = *it;
    const qint64 at = now();
    prune(room, at);
    const QString nickname
        = body.contains(QStringLiteral("nickname")) ? str(body, "nickname") : room.members.value(account).nickname;

    if (action == "join") {
        if (room.kickedUntil.value(account) > at)
            return refuse(403, QStringLiteral("你已被房主请出房间，30 分钟内无法再进入"));
        if (!room.password.isEmpty() && str(body, "password") != room.password) {
            HttpResponse wrong = HttpResponse::json(403, QJsonObject());
            wrong.refusal = QStringLiteral("wrong room password");
            return wrong;
        }
        const QString gmeId = str(body, "gme_id");
        const bool fresh = !room.members.contains(account);
        room.members.insert(account, { nickname, gmeId.isEmpty() ? openIdOf(account) : gmeId, at });
        if (fresh) {
            room.order << account;
            say(room, QStringLiteral("join"), nickname + QStringLiteral(" 进来了"));
        }
        return HttpResponse::json(200, QJsonObject());
    }
    if (action == "leave") {
        if (account == room.host) {
            m_rooms.erase(it);
            return HttpResponse::json(200, QJsonObject());
        }
        if (room.members.contains(account)) {
            removeMember(room, account);
            say(room, QStringLiteral("leave"), nickname + QStringLiteral(" 离开了"));
        }
        if (room.members.isEmpty())
            m_rooms.erase(it);
        return HttpResponse::json(200, QJsonObject());
    }

    if (!room.members.contains(account))
        return refuse(403,
            room.kickedUntil.value(account) > at ? QStringLiteral("你已被房主请出房间") : QStringLiteral("不在房间内"));
    room.members[account].lastSeen = at;
    if (!nickname.isEmpty())
        room.members[account].nickname = nickname;

    if (action == "state") {
        const qint64 since = body.value(QStringLiteral("chat_since")).toInteger(0);
        QJsonArray chat;
        for (const ChatLine& line : room.chat) {
            if (line.seq <= since)
                continue;
            QJsonObject o { { "seq", line.seq }, { "kind", line.kind }, { "text", line.text } };
            if (line.kind == QStringLiteral("msg")) {
                o.insert("account", line.account);
                o.insert("nickname", line.nickname);
            }
            chat.append(o);
        }
        return HttpResponse::json(200, QJsonObject { { "room", roomJson(room) }, { "chat", chat } });
    }
    if (action == "seat") {
        const QJsonValue seatValue = body.value(QStringLiteral("seat"));
        const int seat = seatValue.toInt(-2);
        if (!seatValue.isDouble() || seat < -1 || seat >= kSeats)
            return refuse(422, QStringLiteral("座位号错误"));
        if (seat >= 0 && !room.seats[seat].account.isEmpty() && room.seats[seat].account != account)
            return refuse(409, QStringLiteral("该座位已有人"));
        for (Seat& s : room.seats) {
            if (s.account == account)
                s = Seat();
        }
        if (seat >= 0) {
            room.seats[seat].account = account;
            say(room, QStringLiteral("seat"), nickname + QStringLiteral(" 上座 %1 号麦").arg(seat + 1));
        }
        return HttpResponse::json(200, QJsonObject { { "room", roomJson(room) } });
    }
    if (action == "chat") {
        const QString text = str(body, "text").trimmed();
        if (room.muted.contains(account))
            return refuse(403, QStringLiteral("你已被房主禁言"));
        if (text.isEmpty() || text.size() > kChatMax)
            return refuse(422, QStringLiteral("消息为空或过长"));
        say(room, QStringLiteral("msg"), text, account, nickname);
        return HttpResponse::json(200, QJsonObject { { "seq", room.nextSeq - 1 } });
    }
    if (action == "mute" || action == "unseat" || action == "kick") {
        if (account != room.host)
            return refuse(403, QStringLiteral("只有房主可以操作"));
        const QString target = str(body, "target");
        if (target == account)
            return refuse(422, QStringLiteral("不能对自己操作"));
        if (!room.members.contains(target))
            return refuse(404, QStringLiteral("该成员不在房间内"));
        const QString targetName = room.members[target].nickname;
        if (action == "mute") {
            const bool muted = !room.muted.contains(target);
            if (muted)
                room.muted.insert(target);
            else
                room.muted.remove(target);
            applyVoiceMute(room, target, muted);
            say(room, QStringLiteral("sys"),
                targetName + (muted ? QStringLiteral(" 被房主禁言") : QStringLiteral(" 被房主解除禁言")));
        } else if (action == "unseat") {
            for (Seat& s : room.seats) {
                if (s.account == target)
                    s = Seat();
            }
            say(room, QStringLiteral("sys"), targetName + QStringLiteral(" 被抱回观众席"));
        } else {
            removeMember(room, target);
            room.kickedUntil.insert(target, at + kKickSecs);
            say(room, QStringLiteral("sys"), targetName + QStringLiteral(" 被请出房间"));
        }
        return HttpResponse::json(200, QJsonObject());
    }
    return refuse(404, QStringLiteral("Not Found"));
}

HttpResponse GameSiteVoice::character(const HttpRequest& request)
{
    const QString account
        = QUrlQuery(QString::fromUtf8(request.query())).queryItemValue(QStringLiteral("account"), QUrl::FullyDecoded);
    const QJsonValue top = m_characters.value(account);
    if (!top.isObject())
        return HttpResponse::json(200, QJsonObject { { "success", false } });
    return HttpResponse::json(200, QJsonObject { { "success", true }, { "top", top } });
}

HttpResponse GameSiteVoice::avatar(const HttpRequest& request)
{
    const QString account
        = QUrlQuery(QString::fromUtf8(request.query())).queryItemValue(QStringLiteral("account"), QUrl::FullyDecoded);
    const auto it = m_avatars.constFind(account);
    if (it == m_avatars.constEnd())
        return refuse(404, QStringLiteral("no avatar"));
    return HttpResponse::raw(200, *it, QByteArrayLiteral("application/octet-stream"));
}

QJsonObject GameSiteVoice::state() const
{
    QJsonArray rooms;
    for (const Room& room : m_rooms) {
        QJsonObject o = roomJson(room);
        QJsonArray muted;
        for (const QString& a : room.muted)
            muted.append(a);
        o.insert("muted", muted);
        o.insert("chat_count", room.chat.size());
        rooms.append(o);
    }
    QJsonObject avatars;
    for (auto it = m_avatars.cbegin(); it != m_avatars.cend(); ++it)
        avatars.insert(it.key(), QString::fromLatin1(it.value().toBase64()));
    return QJsonObject { { "ticket_form", m_ticketForm }, { "characters", m_characters }, { "avatars", avatars },
        { "rooms", rooms } };
}

QString GameSiteVoice::setState(const QJsonObject& patch)
{
    if (patch.contains(QStringLiteral("ticket_form"))) {
        const QString form = str(patch, "ticket_form");
        if (form != QStringLiteral("jwt") && form != QStringLiteral("gme") && form != QStringLiteral("none"))
            return QStringLiteral("ticket_form is jwt, gme or none");
        m_ticketForm = form;
    }
    const QJsonObject characters = patch.value(QStringLiteral("characters")).toObject();
    for (auto it = characters.begin(); it != characters.end(); ++it)
        m_characters.insert(it.key(), it.value());
    const QJsonObject avatars = patch.value(QStringLiteral("avatars")).toObject();
    for (auto it = avatars.begin(); it != avatars.end(); ++it) {
        const QByteArray bytes = QByteArray::fromBase64(it.value().toString().toLatin1());
        if (bytes.isEmpty())
            m_avatars.remove(it.key());
        else
            m_avatars.insert(it.key(), bytes);
    }
    return {};
}
