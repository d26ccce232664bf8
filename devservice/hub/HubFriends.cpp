#include "HubFriends.h"

#include "HubAccounts.h"
#include "HubContext.h"
#include "HubFields.h"
#include "HubLimits.h"
#include "HubLists.h"
#include "HubReply.h"
#include "HubSessions.h"

#include <QJsonArray>
#include <QMap>

#include <climits>

namespace {

constexpr qsizetype kDmMax = 500;
constexpr int kDmPageMax = 100;
constexpr int kSearchRows = 20;

} // namespace

HubFriends::HubFriends(HubContext& hub)
    : HubTopic(hub)
{
}

void HubFriends::addRoutes(HubRouter& r)
{
    using R = HubRouter;
    r.add("GET", QStringLiteral("/api/friends"), R::Bearer, [this](HubCall& c) { return list(c); });
    r.add("GET", QStringLiteral("/api/friends/search"), R::Bearer, [this](HubCall& c) { return search(c); });
    r.add("POST", QStringLiteral("/api/friends/{}"), R::Bearer, [this](HubCall& c) { return request(c); });
    r.add("POST", QStringLiteral("/api/friends/{}/accept"), R::Bearer, [this](HubCall& c) { return accept(c); });
    r.add("DELETE", QStringLiteral("/api/friends/{}"), R::Bearer, [this](HubCall& c) { return remove(c); });
    r.add("GET", QStringLiteral("/api/friends/dm/summary"), R::Bearer, [this](HubCall& c) { return dmSummary(c); });
    r.add("GET", QStringLiteral("/api/friends/{}/dm"), R::Bearer, [this](HubCall& c) { return dmList(c); });
    r.add("POST", QStringLiteral("/api/friends/{}/dm"), R::Bearer | R::Json, [this](HubCall& c) { return dmSend(c); });
    r.add("POST", QStringLiteral("/api/friends/{}/dm/read"), R::Bearer, [this](HubCall& c) { return dmRead(c); });
}

void HubFriends::seed()
{
    m_friendships.clear();
    m_requests.clear();
    m_presence.clear();
    m_onlineWindowMs = kDefaultOnlineWindowMs;
    m_messages.clear();
    const int demo = hub().userId(QStringLiteral("demo"));
    const int alice = hub().userId(QStringLiteral("alice"));
    const int bob = hub().userId(QStringLiteral("bob"));
    const int carol = hub().userId(QStringLiteral("carol"));
    if (!demo || !alice || !bob || !carol)
        return;
    m_friendships = { { demo, alice }, { demo, bob } };
    m_requests = { { carol, demo } };
    m_presence.insert(alice, true);
    const QString ts = HubContext::stamp(hub().nowMs());
    m_messages = {
        { 1, alice, demo, QStringLiteral("user"), QStringLiteral("今晚一起打副本吗？"), 0, ts, false },
        { 2, alice, demo, QStringLiteral("user"), QStringLiteral("八点老地方集合"), 0, ts, false },
        { 1, demo, bob, QStringLiteral("user"), QStringLiteral("周末见"), 0, ts, true },
    };
}

void HubFriends::forgetUser(int userId)
{
    m_friendships.removeIf([userId](const QPair<int, int>& p) { return p.first == userId || p.second == userId; });
    m_requests.removeIf([userId](const Request& r) { return r.from == userId || r.to == userId; });
    m_presence.remove(userId);
    m_messages.removeIf([userId](const Message& m) { return m.from == userId || m.to == userId; });
}

bool HubFriends::online(int userId) const
{
    if (m_presence.contains(userId))
        return m_presence.value(userId);
    const HubUser* u = hub().accounts().user(userId);
    return u && u->lastSeenMs > 0 && hub().nowMs() - u->lastSeenMs <= m_onlineWindowMs;
}

bool HubFriends::areFriends(int a, int b) const
{
    return m_friendships.contains({ a, b }) || m_friendships.contains({ b, a });
}

int HubFriends::friendCount(int userId) const
{
    return int(std::count_if(m_friendships.cbegin(), m_friendships.cend(),
        [userId](const QPair<int, int>& p) { return p.first == userId || p.second == userId; }));
}

HttpResponse HubFriends::list(HubCall& call)
{
    const int me = call.user->id;
    QList<int> ids;
    for (const auto& [a, b] : m_friendships) {
        if (a == me || b == me)
            ids << (a == me ? b : a);
    }
    std::sort(ids.begin(), ids.end());
    // Online friends first, each group by user id.
    std::stable_sort(ids.begin(), ids.end(), [this](int a, int b) { return online(a) && !online(b); });
    QJsonArray friends;
    for (int id : ids) {
        const HubUser* u = hub().accounts().user(id);
        friends.append(QJsonObject { { QStringLiteral("user_id"), id }, { QStringLiteral("name"), u->nickname },
            { QStringLiteral("avatar_id"), u->avatarId }, { QStringLiteral("online"), online(id) },
            { QStringLiteral("session_id"), hub().sessions().currentSession(id) } });
    }
    const int tick = HubLists::tick(hub().nowMs());
    hub().lists().fill(QStringLiteral("friends"), friends, [tick](int i) {
        return QJsonObject { { QStringLiteral("user_id"), HubLists::kFirstId + i },
            { QStringLiteral("name"), HubLists::playerName(i) }, { QStringLiteral("avatar_id"), i % 12 },
            { QStringLiteral("online"), (i + HubLists::drift(i, tick)) % 3 == 0 },
            { QStringLiteral("session_id"), i % 7 == 0 ? HubLists::kFirstId + i : 0 } };
    });
    const auto people = [this](int id) {
        return QJsonObject { { QStringLiteral("user_id"), id }, { QStringLiteral("name"), hub().displayName(id) } };
    };
    QJsonArray in;
    QJsonArray out;
    for (const Request& r : m_requests) {
        if (r.to == me)
            in.append(people(r.from));
        if (r.from == me)
            out.append(people(r.to));
    }
    return HubReply::ok({ { QStringLiteral("friends"), friends }, { QStringLiteral("pending_in"), in },
        { QStringLiteral("pending_out"), out } });
}

HttpResponse HubFriends::dmSummary(HubCall& call)
{
    const int me = call.user->id;
    // One row per conversation, the most recent first.
    QMap<int, std::pair<qsizetype, int>> partners; // partner -> (last message's place, unread)
    for (qsizetype i = 0; i < m_messages.size(); ++i) {
        const Message& m = m_messages[i];
        if (m.from != me && m.to != me)
            continue;
        auto& p = partners[m.from == me ? m.to : m.from];
        p.first = i;
        if (m.to == me && !m.read)
            ++p.second;
    }
    QList<int> order = partners.keys();
    std::sort(order.begin(), order.end(), [&](int a, int b) { return partners[a].first > partners[b].first; });
    QJsonArray rows;
    for (int id : order) {
        rows.append(QJsonObject { { QStringLiteral("user_id"), id }, { QStringLiteral("name"), hub().displayName(id) },
            { QStringLiteral("unread"), partners[id].second } });
    }
    hub().lists().fill(QStringLiteral("dm_summary"), rows, [](int i) {
        return QJsonObject { { QStringLiteral("user_id"), HubLists::kFirstId + i },
            { QStringLiteral("name"), HubLists::playerName(i) }, { QStringLiteral("unread"), i % 5 == 0 ? i % 4 : 0 } };
    });
    return HubReply::ok({ { QStringLiteral("rows"), rows } });
}

QJsonObject HubFriends::save() const
{
    QJsonArray friendships;
    for (const auto& [a, b] : m_friendships)
        friendships.append(QJsonArray { hub().username(a), hub().username(b) });
    QJsonArray requests;
    for (const Request& r : m_requests) {
        requests.append(QJsonObject {
            { QStringLiteral("from"), hub().username(r.from) }, { QStringLiteral("to"), hub().username(r.to) } });
    }
    QJsonObject presence;
    for (auto it = m_presence.cbegin(); it != m_presence.cend(); ++it)
        presence.insert(hub().username(it.key()), it.value());
    QJsonArray messages;
    for (const Message& m : m_messages) {
        messages.append(
            QJsonObject { { QStringLiteral("seq"), m.seq }, { QStringLiteral("from"), hub().username(m.from) },
                { QStringLiteral("to"), hub().username(m.to) }, { QStringLiteral("kind"), m.kind },
                { QStringLiteral("body"), m.body }, { QStringLiteral("extra_id"), m.extraId },
                { QStringLiteral("ts"), m.ts }, { QStringLiteral("read"), m.read } });
    }
    return { { QStringLiteral("friendships"), friendships }, { QStringLiteral("requests"), requests },
        { QStringLiteral("presence"), presence }, { QStringLiteral("online_window_ms"), m_onlineWindowMs },
        { QStringLiteral("messages"), messages } };
}

QString HubFriends::load(const QJsonObject& state)
{
    const auto known = [this](const QJsonValue& v, int* id) {
        *id = hub().userId(v.toString());
        return *id != 0;
    };
    QList<QPair<int, int>> friendships = m_friendships;
    if (state.contains(QStringLiteral("friendships"))) {
        friendships.clear();
        for (const QJsonValue& v : state.value(QStringLiteral("friendships")).toArray()) {
            int a = 0;
            int b = 0;
            if (!known(v.toArray().at(0), &a) || !known(v.toArray().at(1), &b) || a == b)
                return QStringLiteral("a friendship needs two known users");
            friendships.append({ a, b });
        }
    }
    QList<Request> requests = m_requests;
    if (state.contains(QStringLiteral("requests"))) {
        requests.clear();
        for (const QJsonValue& v : state.value(QStringLiteral("requests")).toArray()) {
            Request r;
            if (!known(v.toObject().value(QStringLiteral("from")), &r.from)
                || !known(v.toObject().value(QStringLiteral("to")), &r.to))
                return QStringLiteral("a friend request needs two known users");
            requests.append(r);
        }
    }
    QHash<int, bool> presence = m_presence;
    const QJsonObject p = state.value(QStringLiteral("presence")).toObject();
    for (auto it = p.begin(); it != p.end(); ++it) {
        int id = 0;
        if (!known(it.key(), &id))
            return QStringLiteral("presence of an unknown user: ") + it.key();
        if (it.value().isNull())
            presence.remove(id);
        else
            presence.insert(id, it.value().toBool());
    }
    QList<Message> messages = m_messages;
    if (state.contains(QStringLiteral("messages"))) {
        messages.clear();
        for (const QJsonValue& v : state.value(QStringLiteral("messages")).toArray()) {
            const QJsonObject o = v.toObject();
            Message m;
            if (!known(o.value(QStringLiteral("from")), &m.from) || !known(o.value(QStringLiteral("to")), &m.to))
                return QStringLiteral("a message needs two known users");
            m.seq = o.value(QStringLiteral("seq")).toInteger(0);
            m.kind = o.value(QStringLiteral("kind")).toString(QStringLiteral("user"));
            m.body = o.value(QStringLiteral("body")).toString();
            m.extraId = o.value(QStringLiteral("extra_id")).toVariant().toLongLong();
            m.ts = o.value(QStringLiteral("ts")).toString(HubContext::stamp(hub().nowMs()));
            m.read = o.value(QStringLiteral("read")).toBool();
            // Without a seq: the next one of its conversation so far.
            if (m.seq <= 0) {
                for (const Message& x : std::as_const(messages)) {
                    if ((x.from == m.from && x.to == m.to) || (x.from == m.to && x.to == m.from))
                        m.seq = std::max(m.seq, x.seq);
                }
                ++m.seq;
            }
            messages.append(m);
        }
    }
    m_friendships = friendships;
    m_requests = requests;
    m_presence = presence;
    m_onlineWindowMs = state.value(QStringLiteral("online_window_ms")).toInteger(m_onlineWindowMs);
    m_messages = messages;
    return {};
}

int HubFriends::other(const HubCall& call, HttpResponse* refusal) const
{
    qint64 id = 0;
    if (!call.id(0, &id))
        *refusal = HubReply::invalid(
            QStringLiteral("path"), QStringLiteral("uid"), QStringLiteral("value is not a valid integer"));
    else if (id == call.user->id)
        *refusal = HubReply::refuse(422, QStringLiteral("不能加自己为好友"));
    else if (id < 1 || id > INT_MAX || !hub().accounts().user(int(id)))
        *refusal = HubReply::refuse(404, QStringLiteral("没有这个玩家"));
    else
        return int(id);
    return 0;
}

qint64 HubFriends::nextSeq(int a, int b) const
{
    qint64 last = 0;
    for (const Message& m : m_messages) {
        if ((m.from == a && m.to == b) || (m.from == b && m.to == a))
            last = std::max(last, m.seq);
    }
    return last + 1;
}

HttpResponse HubFriends::search(HubCall& call)
{
    const QString q = call.query(QStringLiteral("q")).trimmed();
    QJsonArray rows;
    if (q.isEmpty())
        return HubReply::ok({ { QStringLiteral("rows"), rows } });
    for (const HubUser* u : hub().accounts().users()) {
        if (u->id == call.user->id || rows.size() >= kSearchRows)
            continue;
        if (u->nickname.contains(q, Qt::CaseInsensitive) || u->username.compare(q, Qt::CaseInsensitive) == 0
            || QString::number(u->publicId) == q)
            rows.append(QJsonObject { { QStringLiteral("user_id"), u->id }, { QStringLiteral("name"), u->nickname } });
    }
    return HubReply::ok({ { QStringLiteral("rows"), rows } });
}

HttpResponse HubFriends::request(HubCall& call)
{
    HttpResponse refusal;
    const int to = other(call, &refusal);
    if (!to)
        return refusal;
    const int me = call.user->id;
    if (areFriends(me, to))
        return HubReply::refuse(409, QStringLiteral("你们已经是好友了"));
    if (!hub().limits().allow(QStringLiteral("friend_request"), call.user->username))
        return HubLimits::tooMany(QStringLiteral("操作太频繁，过一分钟再试"));
    // Two people asking each other are friends at once.
    const auto theirs = std::find_if(
        m_requests.cbegin(), m_requests.cend(), [&](const Request& r) { return r.from == to && r.to == me; });
    if (theirs != m_requests.cend()) {
        m_requests.removeIf(
            [&](const Request& r) { return (r.from == to && r.to == me) || (r.from == me && r.to == to); });
        m_friendships.append({ me, to });
        return HubReply::ok({ { QStringLiteral("state"), QStringLiteral("friends") } });
    }
    const bool asked = std::any_of(
        m_requests.cbegin(), m_requests.cend(), [&](const Request& r) { return r.from == me && r.to == to; });
    if (!asked)
        m_requests.append({ me, to });
    HttpResponse r = HubReply::ok({ { QStringLiteral("state"), QStringLiteral("pending") } });
    r.status = asked ? 200 : 201;
    return r;
}

HttpResponse HubFriends::accept(HubCall& call)
{
    HttpResponse refusal;
    const int from = other(call, &refusal);
    if (!from)
        return refusal;
    const int me = call.user->id;
    const qsizetype removed = m_requests.removeIf([&](const Request& r) { return r.from == from && r.to == me; });
    if (!removed)
        return HubReply::refuse(404, QStringLiteral("没有这条好友申请"));
    m_requests.removeIf([&](const Request& r) { return r.from == me && r.to == from; });
    if (!areFriends(me, from))
        m_friendships.append({ from, me });
    return HubReply::ok({ { QStringLiteral("state"), QStringLiteral("friends") } });
}

HttpResponse HubFriends::remove(HubCall& call)
{
    HttpResponse refusal;
    const int them = other(call, &refusal);
    if (!them)
        return refusal;
    const int me = call.user->id;
    // Ends a friendship, refuses a request received, or takes one back.
    const qsizetype gone = m_friendships.removeIf([&](const QPair<int, int>& p) {
        return (p.first == me && p.second == them) || (p.first == them && p.second == me);
    }) + m_requests.removeIf([&](const Request& r) {
        return (r.from == me && r.to == them) || (r.from == them && r.to == me);
    });
    if (!gone)
        return HubReply::refuse(404, QStringLiteral("你们不是好友"));
    return HubReply::ok({ { QStringLiteral("ok"), true } });
}

HttpResponse HubFriends::dmList(HubCall& call)
{
    HttpResponse refusal;
    const int them = other(call, &refusal);
    if (!them)
        return refusal;
    const int me = call.user->id;
    if (!areFriends(me, them))
        return HubReply::refuse(403, QStringLiteral("对方已经不是你的好友了"));
    bool ok = true;
    const QString afterText = call.query(QStringLiteral("after_seq"));
    const qint64 after = afterText.isEmpty() ? 0 : afterText.toLongLong(&ok);
    bool limitOk = true;
    const QString limitText = call.query(QStringLiteral("limit"));
    const int limit = limitText.isEmpty() ? 20 : limitText.toInt(&limitOk);
    if (!ok || !limitOk || limit < 1 || limit > kDmPageMax)
        return HubReply::invalid(QStringLiteral("query"), ok ? QStringLiteral("limit") : QStringLiteral("after_seq"),
            QStringLiteral("value is not a valid integer in range"));
    // The newest `limit` messages after the cursor, oldest first: the
    // launcher marks a gap where the numbers jump.
    // A long list set for conversations puts that many older messages
    // before the real ones, whose numbers move up by as many.
    const int older = hub().lists().length(QStringLiteral("dm"));
    const int page = limit + older;
    QList<const Message*> newer;
    for (const Message& m : m_messages) {
        if (((m.from == me && m.to == them) || (m.from == them && m.to == me)) && m.seq + older > after)
            newer.append(&m);
    }
    std::stable_sort(newer.begin(), newer.end(), [](const Message* a, const Message* b) { return a->seq < b->seq; });
    const qint64 firstOlder = std::max<qint64>(after, 0) + 1;
    const qint64 olderCount = std::max<qint64>(0, older - firstOlder + 1);
    const qint64 skip = std::max<qint64>(0, olderCount + newer.size() - page);
    QJsonArray messages;
    const QString ts = HubContext::stamp(hub().nowMs() - 86400000);
    for (qint64 seq = firstOlder + skip; seq <= older; ++seq) {
        messages.append(
            QJsonObject { { QStringLiteral("seq"), seq }, { QStringLiteral("kind"), QStringLiteral("user") },
                { QStringLiteral("body"),
                    QString(QStringLiteral("第%1条旧消息").arg(seq) + QString(int(seq % 5) * 6, QChar(u'哈'))) },
                { QStringLiteral("mine"), seq % 3 == 0 }, { QStringLiteral("extra_id"), 0 },
                { QStringLiteral("ts"), ts } });
    }
    for (qsizetype i = std::max<qsizetype>(0, skip - olderCount); i < newer.size(); ++i) {
        const Message& m = *newer[i];
        messages.append(QJsonObject { { QStringLiteral("seq"), m.seq + older }, { QStringLiteral("kind"), m.kind },
            { QStringLiteral("body"), m.body }, { QStringLiteral("mine"), m.from == me },
            { QStringLiteral("extra_id"), m.extraId }, { QStringLiteral("ts"), m.ts } });
    }
    return HubReply::ok({ { QStringLiteral("messages"), messages } });
}

HttpResponse HubFriends::dmSend(HubCall& call)
{
    HttpResponse refusal;
    const int them = other(call, &refusal);
    if (!them)
        return refusal;
    HubFields f(call.body);
    const QString text = f.text("text").trimmed();
    const QString kind = f.optionalText("kind").value_or(QStringLiteral("user"));
    const qint64 extraId = f.optionalInteger("extra_id").value_or(0);
    if (f.ok() && kind != QStringLiteral("user") && kind != QStringLiteral("invite"))
        f.reject("kind", QStringLiteral("user or invite"));
    if (f.ok() && (text.isEmpty() || text.size() > kDmMax))
        f.reject("text", QStringLiteral("1 to %1 characters").arg(kDmMax));
    if (f.ok() && kind == QStringLiteral("invite") && extraId < 1)
        f.reject("extra_id", QStringLiteral("an invitation names its session"));
    if (!f.ok())
        return f.error();
    const int me = call.user->id;
    if (!areFriends(me, them))
        return HubReply::refuse(403, QStringLiteral("对方已经不是你的好友了"));
    if (!hub().limits().allow(QStringLiteral("dm"), call.user->username))
        return HubLimits::tooMany(QStringLiteral("发得太快啦，歇一口气再发"));
    const Message m { nextSeq(me, them), me, them, kind, text, kind == QStringLiteral("invite") ? extraId : 0,
        HubContext::stamp(hub().nowMs()), false };
    m_messages.append(m);
    return HubReply::ok({ { QStringLiteral("seq"), m.seq + hub().lists().length(QStringLiteral("dm")) },
        { QStringLiteral("ts"), m.ts } });
}

HttpResponse HubFriends::dmRead(HubCall& call)
{
    HttpResponse refusal;
    const int them = other(call, &refusal);
    if (!them)
        return refusal;
    for (Message& m : m_messages) {
        if (m.from == them && m.to == call.user->id)
            m.read = true;
    }
    return HubReply::ok({ { QStringLiteral("ok"), true } });
}
