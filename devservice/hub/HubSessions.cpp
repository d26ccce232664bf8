#include "HubSessions.h"

#include "HubAccounts.h"
#include "HubContext.h"
#include "HubCrypto.h"
#include "HubFields.h"
#include "HubGames.h"
#include "HubReply.h"
#include "HubStats.h"

#include <algorithm>
#include <climits>

namespace {

constexpr qint64 kKeepEndedMs = 24 * 60 * 60 * 1000;

// A time member of a state entry: "<name>_minutes_ago" is easier to write
// in a test than an absolute time on the hub's moving clock.
qint64 stateMs(const QJsonObject& o, const QString& name, qint64 nowMs, qint64 fallback)
{
    const QString ago = name + QStringLiteral("_minutes_ago");
    if (o.contains(ago))
        return nowMs - o.value(ago).toInteger() * 60000;
    return o.value(name + QStringLiteral("_ms")).toInteger(fallback);
}

// A configuration is a map name and whole-numbered settings.
QString gameConfigError(const QJsonValue& config)
{
    if (!config.isObject())
        return QStringLiteral("value is not a valid dict");
    const QJsonObject o = config.toObject();
    for (auto it = o.begin(); it != o.end(); ++it) {
        if (it.key() == QStringLiteral("map")) {
            if (!it.value().isString())
                return QStringLiteral("map: str type expected");
        } else if (!it.value().isDouble() || it.value().toDouble() != double(it.value().toInteger())) {
            return it.key() + QStringLiteral(": value is not a valid integer");
        }
    }
    return {};
}

} // namespace

HubSessions::HubSessions(HubContext& hub)
    : HubTopic(hub)
{
}

void HubSessions::addRoutes(HubRouter& r)
{
    using R = HubRouter;
    const auto add
        = [&](const char* method, const char* suffix, int flags, HttpResponse (HubSessions::*handler)(HubCall&)) {
              r.add(method, QStringLiteral("/api/sessions/{}") + QLatin1String(suffix), flags,
                  [this, handler](HubCall& c) { return (this->*handler)(c); });
          };
    // Calls of a member (or of the host) reach their handler only with the
    // caller's seat checked.
    const auto seated = [&](const char* method, const char* suffix, bool hostOnly,
                            HttpResponse (HubSessions::*handler)(HubCall&, Seat&)) {
        r.add(method, QStringLiteral("/api/sessions/{}") + QLatin1String(suffix), R::Bearer | R::Json,
            [this, hostOnly, handler](HubCall& c) {
                Seat at;
                const HttpResponse refusal = hostOnly ? hostSeat(c, &at) : seat(c, &at);
                return at.member ? (this->*handler)(c, at) : refusal;
            });
    };
    r.add("GET", QStringLiteral("/api/sessions"), R::Bearer, [this](HubCall& c) { return list(c); });
    r.add("POST", QStringLiteral("/api/sessions"), R::Bearer | R::Json, [this](HubCall& c) { return create(c); });
    add("POST", "/join", R::Bearer | R::Json, &HubSessions::join);
    // The probe's body is empty, not a JSON object.
    add("POST", "/probe", R::Bearer, &HubSessions::probe);
    seated("POST", "/state", false, &HubSessions::roomState);
    seated("POST", "/heartbeat", false, &HubSessions::heartbeat);
    seated("POST", "/leave", false, &HubSessions::leave);
    seated("POST", "/chat", false, &HubSessions::chat);
    seated("PATCH", "/note", true, &HubSessions::note);
    seated("PATCH", "/announcement", true, &HubSessions::announcement);
    seated("PATCH", "/game", true, &HubSessions::changeGame);
    add("POST", "/start", R::Bearer | R::Json, &HubSessions::start);
    seated("POST", "/match/end", true, &HubSessions::matchEnd);
    // The match report carries the member token in its body instead of a
    // Bearer token: the launcher's outbox sends it after the user signed out.
    add("POST", "/match/report", R::Json, &HubSessions::matchReport);
}

void HubSessions::seed()
{
    m_sessions.clear();
    m_reports = {};
    m_nextId = 100001;
    m_memberTimeoutMs = kDefaultMemberTimeoutMs;
    m_listLimit = kDefaultListLimit;
    m_relayUrl = QStringLiteral("udp://" KESTAL_DEV_RELAY_SERVER_HOST ":13110");

    // Two sessions that never time out, so the lobby has something to show:
    // alice's with a game configuration (joiners follow its matches) and
    // bob's behind a password.
    const qint64 now = hub().nowMs();
    const auto open = [&](const QString& host, const QString& gameId, const QString& note, bool withConfig,
                          const QString& password) {
        Session s;
        s.id = m_nextId++;
        s.gameId = gameId;
        s.hostUserId = hub().userId(host);
        s.hostName = host + QStringLiteral("-PC");
        s.note = note;
        s.creatorNickname = hub().displayName(s.hostUserId);
        if (const HubGames::Game* g = hub().games().find(gameId))
            s.gameName = g->displayName;
        s.hasConfig = withConfig;
        if (withConfig)
            s.gameConfig
                = { { QStringLiteral("map"), QStringLiteral("de_dust2") }, { QStringLiteral("maxplayers"), 16 } };
        s.password = password;
        s.createdMs = s.lastActiveMs = now - 20 * 60000;
        s.networkName = QStringLiteral("kestal-session-%1").arg(s.id);
        s.networkSecret = HubCrypto::randomText(24);
        s.relayUrl = m_relayUrl;
        Member m;
        m.userId = s.hostUserId;
        m.memberToken = HubCrypto::randomText(32);
        m.machineId = host + QStringLiteral("-machine");
        m.selfName = s.creatorNickname;
        m.keepAlive = true;
        m.joinedMs = m.stayStartMs = m.lastBeatMs = s.createdMs;
        s.members.append(m);
        m_sessions.append(s);
    };
    open(QStringLiteral("alice"), QStringLiteral("cs16"), QStringLiteral("新手局，欢迎来玩"), true, {});
    open(QStringLiteral("bob"), QStringLiteral("custom"), QStringLiteral("朋友局"), false, QStringLiteral("1234"));
}

void HubSessions::forgetUser(int userId)
{
    for (Session& s : m_sessions) {
        if (!s.live())
            continue;
        if (Member* m = s.memberOf(userId); m && m->active) {
            endStay(s, *m, hub().nowMs());
            settleHost(s);
        }
    }
    for (Session& s : m_sessions)
        s.members.removeIf([userId](const Member& m) { return m.userId == userId; });
    const QString name = hub().username(userId);
    QJsonArray kept;
    for (const QJsonValue& v : std::as_const(m_reports)) {
        if (v.toObject().value(QStringLiteral("user")).toString() != name)
            kept.append(v);
    }
    m_reports = kept;
}

HubSessions::Match* HubSessions::Session::running()
{
    for (Match& m : matches) {
        if (!m.endedMs)
            return &m;
    }
    return nullptr;
}

const HubSessions::Match* HubSessions::Session::running() const
{
    return const_cast<Session*>(this)->running();
}

HubSessions::Member* HubSessions::Session::memberOf(int userId)
{
    for (Member& m : members) {
        if (m.userId == userId)
            return &m;
    }
    return nullptr;
}

int HubSessions::Session::activeCount() const
{
    return int(std::count_if(members.cbegin(), members.cend(), [](const Member& m) { return m.active; }));
}

void HubSessions::sweep()
{
    const qint64 now = hub().nowMs();
    for (Session& s : m_sessions) {
        if (!s.live())
            continue;
        bool dropped = false;
        for (Member& m : s.members) {
            if (m.active && !m.keepAlive && now - m.lastBeatMs > m_memberTimeoutMs) {
                // The stay ended when the member went silent, not when that was noticed.
                endStay(s, m, std::min(now, m.lastBeatMs + m_memberTimeoutMs));
                systemLine(s, m.selfName + QStringLiteral(" 掉线了"));
                dropped = true;
            }
        }
        if (dropped)
            settleHost(s);
    }
    m_sessions.removeIf([now](const Session& s) { return !s.live() && now - s.endedMs > kKeepEndedMs; });
}

HubSessions::Session* HubSessions::liveSession(const HubCall& call)
{
    sweep();
    Session* s = anySession(call.params.value(0));
    return s && s->live() ? s : nullptr;
}

HubSessions::Session* HubSessions::anySession(const QString& id)
{
    for (Session& s : m_sessions) {
        if (QString::number(s.id) == id)
            return &s;
    }
    return nullptr;
}

HttpResponse HubSessions::seat(HubCall& call, Seat* out)
{
    *out = {};
    const QJsonValue token = call.body.value(QStringLiteral("member_token"));
    if (!token.isString() || token.toString().isEmpty())
        return HubReply::invalid(
            QStringLiteral("body"), QStringLiteral("member_token"), QStringLiteral("field required"));
    Session* s = liveSession(call);
    if (!s)
        return HubReply::refuse(404, QStringLiteral("这一局已结束"));
    Member* m = s->memberOf(call.user->id);
    // Another window or device of the same user took the membership over,
    // or the stay ended: the caller has to join again.
    if (!m || !m->active || m->memberToken != token.toString())
        return HubReply::refuse(
            401, QStringLiteral("成员身份已失效，请重新加入"), QStringLiteral("member token not valid"));
    *out = { s, m };
    return HubReply::noContent();
}

HttpResponse HubSessions::hostSeat(HubCall& call, Seat* out)
{
    const HttpResponse refusal = seat(call, out);
    if (out->member && out->session->hostUserId != call.user->id) {
        *out = {};
        return HubReply::refuse(403, QStringLiteral("只有房主可以这样做"));
    }
    return refusal;
}

void HubSessions::endStay(Session& s, Member& m, qint64 atMs)
{
    if (!m.active)
        return;
    m.playedMs += std::max<qint64>(0, atMs - m.stayStartMs);
    m.active = false;
    s.lastActiveMs = atMs;
}

void HubSessions::settleHost(Session& s)
{
    if (s.activeCount() == 0) {
        endSession(s);
        return;
    }
    const Member* host = s.memberOf(s.hostUserId);
    if (host && host->active)
        return;
    const Member* next = nullptr;
    for (const Member& m : s.members) {
        if (m.active && (!next || m.stayStartMs < next->stayStartMs))
            next = &m;
    }
    s.hostUserId = next->userId;
    s.hostName = next->selfName;
    ++s.hostGeneration;
    // The game server went with the old host.
    if (Match* run = s.running())
        run->endedMs = hub().nowMs();
    systemLine(s, next->selfName + QStringLiteral(" 成为了房主"));
}

void HubSessions::endSession(Session& s)
{
    const qint64 now = hub().nowMs();
    for (Member& m : s.members)
        endStay(s, m, now);
    if (Match* run = s.running())
        run->endedMs = now;
    s.endedMs = now;
}

void HubSessions::leaveOtherSessions(int userId, qint64 exceptId)
{
    for (Session& s : m_sessions) {
        if (!s.live() || s.id == exceptId)
            continue;
        Member* m = s.memberOf(userId);
        if (!m || !m->active)
            continue;
        endStay(s, *m, hub().nowMs());
        systemLine(s, m->selfName + QStringLiteral(" 离开了"));
        settleHost(s);
    }
}

void HubSessions::systemLine(Session& s, const QString& text)
{
    s.chat.append({ s.nextChatSeq++, QStringLiteral("system"), 0, QString(), text, HubContext::stamp(hub().nowMs()) });
}

QString HubSessions::uniqueSelfName(const Session& s, int userId) const
{
    const QString base = hub().displayName(userId);
    QString name = base;
    for (int n = 2; std::any_of(s.members.cbegin(), s.members.cend(),
             [&](const Member& m) { return m.userId != userId && m.selfName == name; });
         ++n)
        name = base + QStringLiteral("(%1)").arg(n);
    return name;
}

int HubSessions::maxPlayers(const Session& s) const
{
    const QJsonValue own = s.gameConfig.value(QStringLiteral("maxplayers"));
    if (s.hasConfig && own.isDouble() && own.toInt() > 0)
        return own.toInt();
    const HubGames::Game* g = hub().games().find(s.gameId);
    return g ? g->maxPlayers : 0;
}

const HubGames::Game* HubSessions::chosenGame(
    const QString& gameId, const QJsonObject& body, HubFields& f, HttpResponse* refusal) const
{
    const QJsonValue config = body.value(QStringLiteral("game_config"));
    if (f.ok() && !config.isUndefined() && !config.isNull()) {
        const QString error = gameConfigError(config);
        if (!error.isEmpty())
            f.reject("game_config", error);
    }
    if (!f.ok()) {
        *refusal = f.error();
        return nullptr;
    }
    const HubGames::Game* game = hub().games().playable(gameId);
    if (!game)
        *refusal = HubReply::refuse(404, QStringLiteral("没有这个游戏，或它暂时不能开局"));
    return game;
}

QJsonObject HubSessions::matchState(const Session& s) const
{
    const Match* run = s.running();
    return { { QStringLiteral("match_started"), run ? 1 : 0 },
        { QStringLiteral("host_virtual_ip"), run ? run->hostIp : QString() },
        { QStringLiteral("match_started_at"), run ? run->epoch : 0 } };
}

QJsonObject HubSessions::credentials(const Session& s, const Member& m) const
{
    QJsonObject o = matchState(s);
    o.insert(QStringLiteral("session_id"), QString::number(s.id));
    o.insert(QStringLiteral("network_name"), s.networkName);
    o.insert(QStringLiteral("network_secret"), s.networkSecret);
    o.insert(QStringLiteral("relay_url"), s.relayUrl);
    o.insert(QStringLiteral("member_token"), m.memberToken);
    o.insert(QStringLiteral("expires_at"), HubContext::stamp(m.lastBeatMs + m_memberTimeoutMs));
    o.insert(QStringLiteral("self_name"), m.selfName);
    if (s.hasConfig)
        o.insert(QStringLiteral("game_config"), s.gameConfig);
    return o;
}

QJsonObject HubSessions::summary(const Session& s) const
{
    return { { QStringLiteral("session_id"), QString::number(s.id) }, { QStringLiteral("game_id"), s.gameId },
        { QStringLiteral("host_name"), s.hostName }, { QStringLiteral("note"), s.note },
        { QStringLiteral("creator_nickname"), s.creatorNickname }, { QStringLiteral("game_name"), s.gameName },
        { QStringLiteral("game_version"), s.gameVersion }, { QStringLiteral("member_count"), s.activeCount() },
        { QStringLiteral("created_at"), HubContext::stamp(s.createdMs) },
        { QStringLiteral("last_active_at"), HubContext::stamp(s.lastActiveMs) },
        { QStringLiteral("map"), s.gameConfig.value(QStringLiteral("map")).toString() },
        { QStringLiteral("maxplayers"), maxPlayers(s) }, { QStringLiteral("has_password"), !s.password.isEmpty() },
        { QStringLiteral("match_started"), s.running() ? 1 : 0 }, { QStringLiteral("visible"), s.visible ? 1 : 0 } };
}

qint64 HubSessions::currentSession(int userId)
{
    sweep();
    for (Session& s : m_sessions) {
        const Member* m = s.memberOf(userId);
        if (s.live() && m && m->active)
            return s.id;
    }
    return 0;
}

HttpResponse HubSessions::creditPlaytime(
    const QString& sessionId, const QString& memberToken, int userId, qint64 minutes, int* granted)
{
    *granted = 0;
    sweep();
    Session* s = anySession(sessionId);
    if (!s)
        return HubReply::refuse(404, QStringLiteral("对局不存在或已结束"));
    Member* m = s->memberOf(userId);
    if (!m || m->memberToken != memberToken)
        return HubReply::refuse(403, QStringLiteral("成员凭证无效"));
    // Only minutes really spent in the session count, and each only once.
    const qint64 played = m->playedMs + (m->active ? std::max<qint64>(0, hub().nowMs() - m->stayStartMs) : 0);
    const qint64 open = played / 60000 - m->creditedMinutes;
    *granted = int(std::clamp<qint64>(std::min(minutes, open), 0, INT_MAX));
    m->creditedMinutes += *granted;
    return HubReply::ok({});
}

HttpResponse HubSessions::matchReport(HubCall& call)
{
    HubFields f(call.body);
    const QString memberToken = f.text("member_token");
    const QString status = f.text("status");
    const qint64 epoch = f.optionalInteger("epoch").value_or(0);
    if (f.ok() && status != QStringLiteral("complete") && status != QStringLiteral("aborted"))
        f.reject("status", QStringLiteral("complete or aborted"));
    if (f.ok() && !call.body.value(QStringLiteral("players")).isArray())
        f.reject("players", QStringLiteral("value is not a valid list"));
    if (!f.ok())
        return f.error();
    sweep();
    // An ended session still takes the reports of its matches.
    Session* s = anySession(call.params.value(0));
    if (!s)
        return HubReply::refuse(404, QStringLiteral("对局不存在或已结束"));
    const auto m = std::find_if(
        s->members.cbegin(), s->members.cend(), [&](const Member& m) { return m.memberToken == memberToken; });
    if (m == s->members.cend())
        return HubReply::refuse(403, QStringLiteral("成员凭证无效"));
    if (epoch && std::none_of(s->matches.cbegin(), s->matches.cend(), [&](const Match& x) { return x.epoch == epoch; }))
        return HubReply::invalid(QStringLiteral("body"), QStringLiteral("epoch"), QStringLiteral("no such match"));
    const QString user = hub().username(m->userId);
    // A report that the launcher's outbox sends again is taken once.
    for (const QJsonValue& v : std::as_const(m_reports)) {
        const QJsonObject r = v.toObject();
        if (r.value(QStringLiteral("session_id")).toString() == QString::number(s->id)
            && r.value(QStringLiteral("user")).toString() == user
            && r.value(QStringLiteral("epoch")).toInteger() == epoch)
            return HubReply::ok({ { QStringLiteral("ok"), true } });
    }
    // The statistics tie the report's players to accounts by the names they
    // have in the session.
    QHash<QString, int> users;
    for (const Member& x : s->members) {
        users.insert(hub().displayName(x.userId), x.userId);
        users.insert(x.selfName, x.userId);
    }
    const auto match
        = std::find_if(s->matches.cbegin(), s->matches.cend(), [&](const Match& x) { return x.epoch == epoch; });
    const Member* host = match != s->matches.cend() ? s->memberOf(match->hostUserId) : s->memberOf(s->hostUserId);
    hub().stats().record(QString::number(s->id), epoch,
        match != s->matches.cend() ? match->map : s->gameConfig.value(QStringLiteral("map")).toString(),
        match != s->matches.cend() ? match->epoch : hub().nowMs(), call.body, users, host ? host->selfName : QString());
    m_reports.append(QJsonObject { { QStringLiteral("session_id"), QString::number(s->id) },
        { QStringLiteral("user"), user }, { QStringLiteral("epoch"), epoch },
        { QStringLiteral("received_ms"), hub().nowMs() }, { QStringLiteral("report"), call.body } });
    return HubReply::ok({ { QStringLiteral("ok"), true } });
}

QJsonObject HubSessions::toJson(const Session& s) const
{
    QJsonArray members;
    for (const Member& m : s.members) {
        members.append(QJsonObject { { QStringLiteral("user"), hub().username(m.userId) },
            { QStringLiteral("member_token"), m.memberToken }, { QStringLiteral("machine_id"), m.machineId },
            { QStringLiteral("self_name"), m.selfName }, { QStringLiteral("active"), m.active },
            { QStringLiteral("keep_alive"), m.keepAlive }, { QStringLiteral("joined_ms"), m.joinedMs },
            { QStringLiteral("stay_start_ms"), m.stayStartMs }, { QStringLiteral("last_beat_ms"), m.lastBeatMs },
            { QStringLiteral("played_ms"), m.playedMs }, { QStringLiteral("credited_minutes"), m.creditedMinutes } });
    }
    QJsonArray matches;
    for (const Match& m : s.matches) {
        matches.append(QJsonObject { { QStringLiteral("epoch"), m.epoch },
            { QStringLiteral("host"), hub().username(m.hostUserId) }, { QStringLiteral("host_ip"), m.hostIp },
            { QStringLiteral("map"), m.map }, { QStringLiteral("ended_ms"), m.endedMs } });
    }
    QJsonArray chat;
    for (const ChatLine& c : s.chat) {
        chat.append(QJsonObject { { QStringLiteral("seq"), c.seq }, { QStringLiteral("kind"), c.kind },
            { QStringLiteral("user"), hub().username(c.userId) }, { QStringLiteral("name"), c.name },
            { QStringLiteral("text"), c.text }, { QStringLiteral("ts"), c.ts } });
    }
    QJsonObject o { { QStringLiteral("id"), s.id }, { QStringLiteral("game_id"), s.gameId },
        { QStringLiteral("host"), hub().username(s.hostUserId) }, { QStringLiteral("host_name"), s.hostName },
        { QStringLiteral("note"), s.note }, { QStringLiteral("announcement"), s.announcement },
        { QStringLiteral("creator_nickname"), s.creatorNickname }, { QStringLiteral("game_name"), s.gameName },
        { QStringLiteral("game_version"), s.gameVersion }, { QStringLiteral("password"), s.password },
        { QStringLiteral("visible"), s.visible }, { QStringLiteral("created_ms"), s.createdMs },
        { QStringLiteral("last_active_ms"), s.lastActiveMs }, { QStringLiteral("ended_ms"), s.endedMs },
        { QStringLiteral("network_name"), s.networkName }, { QStringLiteral("network_secret"), s.networkSecret },
        { QStringLiteral("relay_url"), s.relayUrl }, { QStringLiteral("host_generation"), s.hostGeneration },
        { QStringLiteral("next_chat_seq"), s.nextChatSeq }, { QStringLiteral("members"), members },
        { QStringLiteral("matches"), matches }, { QStringLiteral("chat"), chat } };
    if (s.hasConfig)
        o.insert(QStringLiteral("game_config"), s.gameConfig);
    return o;
}

QString HubSessions::fromJson(const QJsonObject& o, Session* out) const
{
    const qint64 now = hub().nowMs();
    Session s;
    s.id = o.value(QStringLiteral("id")).toInteger();
    s.gameId = o.value(QStringLiteral("game_id")).toString();
    if (s.id < 1 || s.gameId.isEmpty())
        return QStringLiteral("a session needs an id above 0 and a game_id");
    s.hostName = o.value(QStringLiteral("host_name")).toString();
    s.note = o.value(QStringLiteral("note")).toString();
    s.announcement = o.value(QStringLiteral("announcement")).toString();
    s.creatorNickname = o.value(QStringLiteral("creator_nickname")).toString();
    s.gameName = o.value(QStringLiteral("game_name")).toString();
    s.gameVersion = o.value(QStringLiteral("game_version")).toString();
    s.hasConfig = o.value(QStringLiteral("game_config")).isObject();
    s.gameConfig = o.value(QStringLiteral("game_config")).toObject();
    s.password = o.value(QStringLiteral("password")).toString();
    s.visible = o.value(QStringLiteral("visible")).toBool(true);
    s.createdMs = stateMs(o, QStringLiteral("created"), now, now);
    s.lastActiveMs = stateMs(o, QStringLiteral("last_active"), now, s.createdMs);
    s.endedMs = o.value(QStringLiteral("ended_ms")).toInteger();
    s.networkName = o.value(QStringLiteral("network_name")).toString(QStringLiteral("kestal-session-%1").arg(s.id));
    s.networkSecret = o.value(QStringLiteral("network_secret")).toString(HubCrypto::randomText(24));
    s.relayUrl = o.value(QStringLiteral("relay_url")).toString(m_relayUrl);
    s.hostGeneration = o.value(QStringLiteral("host_generation")).toInteger(1);
    for (const QJsonValue& v : o.value(QStringLiteral("members")).toArray()) {
        const QJsonObject mo = v.toObject();
        Member m;
        m.userId = hub().userId(mo.value(QStringLiteral("user")).toString());
        if (!m.userId)
            return QStringLiteral("a session member needs a known user");
        m.memberToken = mo.value(QStringLiteral("member_token")).toString(HubCrypto::randomText(32));
        m.machineId = mo.value(QStringLiteral("machine_id")).toString();
        m.selfName = mo.value(QStringLiteral("self_name")).toString(hub().displayName(m.userId));
        m.active = mo.value(QStringLiteral("active")).toBool(true);
        m.keepAlive = mo.value(QStringLiteral("keep_alive")).toBool();
        m.joinedMs = stateMs(mo, QStringLiteral("joined"), now, now);
        m.stayStartMs = stateMs(mo, QStringLiteral("stay_start"), now, m.joinedMs);
        m.lastBeatMs = stateMs(mo, QStringLiteral("last_beat"), now, now);
        m.playedMs = mo.value(QStringLiteral("played_ms")).toInteger();
        m.creditedMinutes = mo.value(QStringLiteral("credited_minutes")).toInt();
        s.members.append(m);
    }
    const QString host = o.value(QStringLiteral("host")).toString();
    s.hostUserId = host.isEmpty() && !s.members.isEmpty() ? s.members.first().userId : hub().userId(host);
    if (!s.hostUserId)
        return QStringLiteral("a session needs a known host");
    for (const QJsonValue& v : o.value(QStringLiteral("matches")).toArray()) {
        const QJsonObject mo = v.toObject();
        s.matches.append({ mo.value(QStringLiteral("epoch")).toInteger(),
            hub().userId(mo.value(QStringLiteral("host")).toString()), mo.value(QStringLiteral("host_ip")).toString(),
            mo.value(QStringLiteral("map")).toString(), mo.value(QStringLiteral("ended_ms")).toInteger() });
    }
    for (const QJsonValue& v : o.value(QStringLiteral("chat")).toArray()) {
        const QJsonObject co = v.toObject();
        s.chat.append({ co.value(QStringLiteral("seq")).toInteger(), co.value(QStringLiteral("kind")).toString(),
            hub().userId(co.value(QStringLiteral("user")).toString()), co.value(QStringLiteral("name")).toString(),
            co.value(QStringLiteral("text")).toString(), co.value(QStringLiteral("ts")).toString() });
    }
    qint64 lastSeq = 0;
    for (const ChatLine& c : s.chat)
        lastSeq = std::max(lastSeq, c.seq);
    s.nextChatSeq = std::max(o.value(QStringLiteral("next_chat_seq")).toInteger(1), lastSeq + 1);
    *out = s;
    return {};
}

QJsonObject HubSessions::save() const
{
    QJsonArray sessions;
    for (const Session& s : m_sessions)
        sessions.append(toJson(s));
    return { { QStringLiteral("sessions"), sessions }, { QStringLiteral("reports"), m_reports },
        { QStringLiteral("next_id"), m_nextId }, { QStringLiteral("member_timeout_ms"), m_memberTimeoutMs },
        { QStringLiteral("list_limit"), m_listLimit }, { QStringLiteral("relay_url"), m_relayUrl } };
}

QString HubSessions::load(const QJsonObject& state)
{
    // Sessions of the same patch without a relay of their own take the new one.
    const QString oldRelayUrl = m_relayUrl;
    m_relayUrl = state.value(QStringLiteral("relay_url")).toString(m_relayUrl);
    QList<Session> sessions = m_sessions;
    if (state.contains(QStringLiteral("sessions"))) {
        sessions.clear();
        for (const QJsonValue& v : state.value(QStringLiteral("sessions")).toArray()) {
            Session s;
            const QString error = fromJson(v.toObject(), &s);
            if (!error.isEmpty()) {
                m_relayUrl = oldRelayUrl;
                return error;
            }
            sessions.append(s);
        }
    }
    m_sessions = sessions;
    qint64 highest = 0;
    for (const Session& s : m_sessions)
        highest = std::max(highest, s.id);
    m_nextId = std::max(state.value(QStringLiteral("next_id")).toInteger(m_nextId), highest + 1);
    if (state.contains(QStringLiteral("reports")))
        m_reports = state.value(QStringLiteral("reports")).toArray();
    m_memberTimeoutMs = state.value(QStringLiteral("member_timeout_ms")).toInteger(m_memberTimeoutMs);
    m_listLimit = state.value(QStringLiteral("list_limit")).toInt(m_listLimit);
    return {};
}
