// The lobby and the membership: listing, creating, joining (and taking a
// membership back), probes, heartbeats and leaving.
#include "HubAccounts.h"
#include "HubContext.h"
#include "HubCrypto.h"
#include "HubFields.h"
#include "HubGames.h"
#include "HubLimits.h"
#include "HubLists.h"
#include "HubReply.h"
#include "HubSessions.h"

#include <QJsonArray>

namespace {

// What a person types into the lobby's fields; longer is a faulty request.
constexpr qsizetype kNameMax = 64;
constexpr qsizetype kNoteMax = 60;
constexpr qsizetype kPasswordMax = 32;

} // namespace

HttpResponse HubSessions::list(HubCall& call)
{
    sweep();
    const QString gameId = call.query(QStringLiteral("game_id"));
    QList<const Session*> shown;
    for (const Session& s : m_sessions) {
        if (!s.live() || (!gameId.isEmpty() && s.gameId != gameId))
            continue;
        // A hidden session is listed to its own members only.
        const Member* m = const_cast<Session&>(s).memberOf(call.user->id);
        if (s.visible || (m && m->active))
            shown.append(&s);
    }
    std::stable_sort(shown.begin(), shown.end(),
        [](const Session* a, const Session* b) { return a->lastActiveMs > b->lastActiveMs; });
    QJsonArray sessions;
    for (const Session* s : shown) {
        if (sessions.size() >= m_listLimit)
            break;
        sessions.append(summary(*s));
    }
    const qsizetype real = sessions.size();
    const QString made = HubContext::stamp(hub().nowMs());
    const int tick = HubLists::tick(hub().nowMs());
    hub().lists().fill(QStringLiteral("sessions"), sessions, [&](int i) {
        const QString game = gameId.isEmpty() ? QStringLiteral("cs16") : gameId;
        return QJsonObject { { QStringLiteral("session_id"), QString::number(HubLists::kFirstId + i) },
            { QStringLiteral("game_id"), game }, { QStringLiteral("host_name"), QStringLiteral("host%1").arg(i) },
            { QStringLiteral("note"), i % 4 == 0 ? QStringLiteral("来人%1").arg(i) : QString() },
            { QStringLiteral("creator_nickname"), HubLists::playerName(i) }, { QStringLiteral("game_name"), game },
            { QStringLiteral("game_version"), QString() },
            { QStringLiteral("member_count"), 1 + (i + HubLists::drift(i, tick)) % 9 },
            { QStringLiteral("created_at"), made }, { QStringLiteral("last_active_at"), made },
            { QStringLiteral("map"), QString() }, { QStringLiteral("maxplayers"), 10 },
            { QStringLiteral("has_password"), i % 6 == 0 }, { QStringLiteral("match_started"), i % 2 },
            { QStringLiteral("visible"), 1 } };
    });
    return HubReply::ok({ { QStringLiteral("sessions"), sessions },
        { QStringLiteral("total"), shown.size() + (sessions.size() - real) } });
}

HttpResponse HubSessions::create(HubCall& call)
{
    HubFields f(call.body);
    const QString gameId = f.text("game_id");
    const QString machineId = f.text("machine_id");
    const QString hostName = f.optionalText("host_name", kNameMax).value_or(QString());
    const QString noteText = f.optionalText("note", kNoteMax).value_or(QString());
    const QString gameName = f.optionalText("game_name", kNameMax).value_or(QString());
    const QString gameVersion = f.optionalText("game_version", kNameMax).value_or(QString());
    const QString password = f.optionalText("password", kPasswordMax).value_or(QString());
    const bool visible = f.optionalBool("visible").value_or(true);
    if (f.ok() && machineId.isEmpty())
        f.reject("machine_id", QStringLiteral("must not be empty"));
    HttpResponse refusal;
    const HubGames::Game* game = chosenGame(gameId, call.body, f, &refusal);
    if (!game)
        return refusal;
    const QJsonValue config = call.body.value(QStringLiteral("game_config"));
    const bool hasConfig = !config.isUndefined() && !config.isNull();

    sweep();
    const int uid = call.user->id;
    leaveOtherSessions(uid, 0);
    const qint64 now = hub().nowMs();
    Session s;
    s.id = m_nextId++;
    s.gameId = gameId;
    s.hostUserId = uid;
    s.hostName = hostName;
    s.note = noteText;
    s.creatorNickname = call.user->nickname;
    s.gameName = gameName.isEmpty() ? game->displayName : gameName;
    s.gameVersion = gameVersion;
    s.hasConfig = hasConfig;
    s.gameConfig = config.toObject();
    s.password = password;
    s.visible = visible;
    s.createdMs = s.lastActiveMs = now;
    s.networkName = QStringLiteral("kestal-session-%1").arg(s.id);
    s.networkSecret = HubCrypto::randomText(24);
    s.relayUrl = m_relayUrl;
    Member m;
    m.userId = uid;
    m.memberToken = HubCrypto::randomText(32);
    m.machineId = machineId;
    m.selfName = call.user->nickname;
    m.joinedMs = m.stayStartMs = m.lastBeatMs = now;
    s.members.append(m);
    m_sessions.append(s);
    return HubReply::ok(credentials(m_sessions.last(), m_sessions.last().members.first()));
}

HttpResponse HubSessions::join(HubCall& call)
{
    HubFields f(call.body);
    const QString machineId = f.text("machine_id");
    const QString token = f.optionalText("member_token").value_or(QString());
    const std::optional<QString> password = f.optionalText("password");
    if (f.ok() && machineId.isEmpty())
        f.reject("machine_id", QStringLiteral("must not be empty"));
    if (!f.ok())
        return f.error();
    Session* s = liveSession(call);
    if (!s)
        return HubReply::refuse(404, QStringLiteral("这一局已结束"));
    const int uid = call.user->id;
    Member* m = s->memberOf(uid);
    // Taking one's own membership back, by its token or from the machine
    // that held it, needs no password.
    const bool reclaim = m && ((!token.isEmpty() && token == m->memberToken) || m->machineId == machineId);
    if (!reclaim && !s->password.isEmpty()) {
        if (!password || password->isEmpty())
            return HubReply::refuse(403, QStringLiteral("这一局需要密码"));
        if (*password != s->password)
            return HubReply::refuse(403, QStringLiteral("密码不对"));
    }
    const int cap = maxPlayers(*s);
    if ((!m || !m->active) && cap > 0 && s->activeCount() >= cap)
        return HubReply::refuse(409, QStringLiteral("这一局已满"));

    leaveOtherSessions(uid, s->id);
    const qint64 now = hub().nowMs();
    if (!m) {
        Member fresh;
        fresh.userId = uid;
        fresh.memberToken = HubCrypto::randomText(32);
        fresh.selfName = uniqueSelfName(*s, uid);
        fresh.joinedMs = fresh.stayStartMs = now;
        s->members.append(fresh);
        m = &s->members.last();
        systemLine(*s, m->selfName + QStringLiteral(" 加入了"));
    } else {
        // Another device takes the membership over: the token it held ends.
        if (!reclaim)
            m->memberToken = HubCrypto::randomText(32);
        if (!m->active) {
            m->active = true;
            m->stayStartMs = now;
            systemLine(*s, m->selfName + QStringLiteral(" 加入了"));
        }
    }
    m->machineId = machineId;
    m->lastBeatMs = now;
    s->lastActiveMs = now;
    return HubReply::ok(credentials(*s, *m));
}

HttpResponse HubSessions::probe(HubCall& call)
{
    Session* s = liveSession(call);
    if (!s)
        return HubReply::refuse(404, QStringLiteral("这一局已结束"));
    if (!hub().limits().allow(QStringLiteral("probe"), call.user->username))
        return HubLimits::tooMany(QStringLiteral("测速太频繁，请稍后再试"));
    return HubReply::ok(
        { { QStringLiteral("session_id"), QString::number(s->id) }, { QStringLiteral("network_name"), s->networkName },
            { QStringLiteral("network_secret"), s->networkSecret }, { QStringLiteral("relay_url"), s->relayUrl },
            { QStringLiteral("expires_at"), HubContext::stamp(hub().nowMs() + m_memberTimeoutMs) } });
}

HttpResponse HubSessions::heartbeat(HubCall& call, Seat& at)
{
    HubFields f(call.body);
    const QString machineId = f.text("machine_id");
    f.optionalInteger("peers");
    if (!f.ok())
        return f.error();
    if (!hub().limits().allow(QStringLiteral("heartbeat"), call.user->username))
        return HubLimits::tooMany(QStringLiteral("操作太频繁，请过一分钟再试"));
    at.member->lastBeatMs = hub().nowMs();
    return HubReply::noContent();
}

HttpResponse HubSessions::leave(HubCall& call, Seat& at)
{
    endStay(*at.session, *at.member, hub().nowMs());
    systemLine(*at.session, at.member->selfName + QStringLiteral(" 离开了"));
    settleHost(*at.session);
    return HubReply::noContent();
}
