#include "SessionClient.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

QJsonObject objectOf(const QJsonValue& v)
{
    return v.isObject() ? v.toObject() : QJsonObject();
}

QJsonObject topObject(const QByteArray& body)
{
    return QJsonDocument::fromJson(body).object();
}

QString text(const QJsonObject& o, const QString& key)
{
    const QJsonValue v = o.value(key);
    return v.isString() ? v.toString() : QString();
}

bool wholeIn(double d, double lo, double hi)
{
    return std::isfinite(d) && d == std::trunc(d) && d >= lo && d <= hi;
}

int integer(const QJsonObject& o, const QString& key, int fallback = 0)
{
    const QJsonValue v = o.value(key);
    if (!v.isDouble()
        || !wholeIn(v.toDouble(), double(std::numeric_limits<int>::min()), double(std::numeric_limits<int>::max())))
        return fallback;
    return int(v.toDouble());
}

qint64 integer64(const QJsonObject& o, const QString& key)
{
    const QJsonValue v = o.value(key);
    // 2^63 is not representable; the largest double below it is.
    if (!v.isDouble() || !wholeIn(v.toDouble(), -9223372036854775808.0, 9223372036854774784.0))
        return 0;
    return qint64(v.toDouble());
}

bool boolean(const QJsonObject& o, const QString& key)
{
    const QJsonValue v = o.value(key);
    return v.isBool() && v.toBool();
}

// Only the number 1 means "started": the hub writes flags as integers.
bool startedFlag(const QJsonObject& o, const QString& key)
{
    const QJsonValue v = o.value(key);
    return v.isDouble() && v.toDouble() == 1.0;
}

QString sessionIdValue(const QJsonObject& o)
{
    const QJsonValue v = o.value(u"session_id"_s);
    if (v.isString())
        return v.toString();
    if (v.isDouble()) {
        const double d = std::trunc(v.toDouble());
        if (!std::isfinite(d))
            return QString();
        if (d >= 9223372036854775807.0)
            return QString::number(std::numeric_limits<qint64>::max());
        if (d <= -9223372036854775808.0)
            return QString::number(std::numeric_limits<qint64>::min());
        return QString::number(qint64(d));
    }
    return QString();
}

SessionSummary summaryOf(const QJsonObject& o)
{
    SessionSummary s;
    s.sessionId = sessionIdValue(o);
    s.gameId = text(o, u"game_id"_s);
    s.hostName = text(o, u"host_name"_s);
    s.note = text(o, u"note"_s);
    s.creatorNickname = text(o, u"creator_nickname"_s);
    s.gameName = text(o, u"game_name"_s);
    s.gameVersion = text(o, u"game_version"_s);
    s.memberCount = integer(o, u"member_count"_s);
    s.createdAt = text(o, u"created_at"_s);
    s.lastActiveAt = text(o, u"last_active_at"_s);
    s.map = text(o, u"map"_s);
    s.maxPlayers = integer(o, u"maxplayers"_s);
    s.hasPassword = boolean(o, u"has_password"_s);
    s.matchStarted = startedFlag(o, u"match_started"_s);
    s.visible = integer(o, u"visible"_s, 1) != 0;
    return s;
}

} // namespace

namespace sessionparse {

QList<SessionSummary> sessionList(const QByteArray& body, int* total)
{
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    QJsonArray entries;
    int reported = 0;
    if (doc.isArray()) {
        entries = doc.array();
    } else {
        const QJsonObject o = doc.object();
        const QJsonValue list = o.value(u"sessions"_s);
        entries = list.isArray() ? list.toArray() : QJsonArray();
        const QJsonValue t = o.value(u"total"_s);
        if (t.isDouble()) {
            const double d = std::trunc(t.toDouble());
            if (std::isfinite(d))
                reported
                    = int(qBound(double(std::numeric_limits<int>::min()), d, double(std::numeric_limits<int>::max())));
        }
    }
    QList<SessionSummary> out;
    out.reserve(entries.size());
    for (const QJsonValue& v : entries) {
        SessionSummary s = summaryOf(objectOf(v));
        if (!s.sessionId.isEmpty())
            out.append(std::move(s));
    }
    if (total)
        *total = qMax(reported, int(out.size()));
    return out;
}

QList<HubGame> catalogue(const QByteArray& body)
{
    QList<HubGame> out;
    const QJsonValue games = topObject(body).value(u"games"_s);
    for (const QJsonValue& v : games.isArray() ? games.toArray() : QJsonArray()) {
        const QJsonObject o = objectOf(v);
        HubGame g { text(o, u"game_id"_s), text(o, u"display_name"_s), text(o, u"category"_s),
            boolean(o, u"enabled"_s) };
        if (!g.gameId.isEmpty())
            out << g;
    }
    return out;
}

SessionCredentials credentials(const QByteArray& body)
{
    const QJsonObject o = topObject(body);
    SessionCredentials c;
    c.sessionId = sessionIdValue(o);
    c.networkName = text(o, u"network_name"_s);
    c.networkSecret = text(o, u"network_secret"_s);
    c.relayUrl = text(o, u"relay_url"_s);
    c.memberToken = text(o, u"member_token"_s);
    c.expiresAt = text(o, u"expires_at"_s);
    c.hasGameConfig = o.contains(u"game_config"_s);
    c.matchStarted = startedFlag(o, u"match_started"_s);
    c.hostVirtualIp = text(o, u"host_virtual_ip"_s);
    c.matchStartedAt = integer64(o, u"match_started_at"_s);
    c.selfName = text(o, u"self_name"_s);
    return c;
}

SessionProbeInfo probe(const QByteArray& body)
{
    const QJsonObject o = topObject(body);
    return { sessionIdValue(o), text(o, u"network_name"_s), text(o, u"network_secret"_s), text(o, u"relay_url"_s),
        text(o, u"expires_at"_s) };
}

SessionClient::MatchState matchState(const QByteArray& body)
{
    const QJsonObject o = topObject(body);
    SessionClient::MatchState m;
    m.matchStarted = startedFlag(o, u"match_started"_s);
    m.hostVirtualIp = text(o, u"host_virtual_ip"_s);
    m.matchStartedAt = integer64(o, u"match_started_at"_s);
    return m;
}

void chatReply(const QByteArray& body, qint64* seq, QString* ts)
{
    const QJsonObject o = topObject(body);
    *seq = integer64(o, u"seq"_s);
    *ts = text(o, u"ts"_s);
}

QString serverDetail(const QByteArray& body)
{
    const QJsonObject o = topObject(body);
    if (!o.contains(u"detail"_s))
        return QString();
    const QJsonValue d = o.value(u"detail"_s);
    if (d.isString())
        return d.toString();
    if (d.isArray()) {
        const QJsonArray a = d.toArray();
        if (!a.isEmpty() && a.first().isObject())
            return text(a.first().toObject(), u"msg"_s);
        return u"请求参数不合法"_s;
    }
    return QString::number(d.isDouble() ? d.toDouble() : 0.0, 'g', 6);
}

QJsonObject gameConfig(const QString& map, const QMap<QString, int>& settings)
{
    QJsonObject config { { u"map"_s, map } };
    for (auto it = settings.cbegin(); it != settings.cend(); ++it)
        config.insert(it.key(), it.value());
    return config;
}

} // namespace sessionparse

SessionClient::RoomState parseRoomState(const QByteArray& body)
{
    const QJsonObject o = topObject(body);
    SessionClient::RoomState r;
    if (o.contains(u"announcement"_s)) {
        r.hasAnnouncement = true;
        r.announcement = text(o, u"announcement"_s);
    }
    r.hostName = text(o, u"host_name"_s);
    r.gameId = text(o, u"game_id"_s);
    r.hostGeneration = integer64(o, u"host_generation"_s);
    if (o.contains(u"members"_s)) {
        r.hasMembers = true;
        const QJsonValue list = o.value(u"members"_s);
        for (const QJsonValue& v : list.isArray() ? list.toArray() : QJsonArray()) {
            const QJsonObject m = objectOf(v);
            r.members << SessionClient::RoomMember { text(m, u"name"_s), boolean(m, u"is_host"_s),
                integer(m, u"avatar"_s), integer(m, u"uid"_s), boolean(m, u"you"_s) };
        }
    }
    if (o.contains(u"chat"_s)) {
        r.hasChat = true;
        const QJsonValue list = o.value(u"chat"_s);
        for (const QJsonValue& v : list.isArray() ? list.toArray() : QJsonArray()) {
            const QJsonObject c = objectOf(v);
            r.chat << SessionClient::RoomChatItem { integer64(c, u"seq"_s), text(c, u"kind"_s), text(c, u"name"_s),
                text(c, u"text"_s), text(c, u"ts"_s), boolean(c, u"mine"_s) };
        }
    }
    r.chatCursor = integer64(o, u"chat_cursor"_s);
    r.matchStartedAt = integer64(o, u"match_started_at"_s);
    return r;
}
