#include "HubFriends.h"

#include "HubAccounts.h"
#include "HubArea.h"
#include "HubReply.h"

#include <QJsonArray>
#include <QMap>

HubFriends::HubFriends(HubArea& hub)
    : HubTopic(hub)
{
}

void HubFriends::addRoutes(HubRouter& r)
{
    r.add("GET", QStringLiteral("/api/friends"), HubRouter::Bearer, [this](HubCall& c) { return list(c); });
    r.add("GET", QStringLiteral("/api/friends/dm/summary"), HubRouter::Bearer,
        [this](HubCall& c) { return dmSummary(c); });
}

void HubFriends::seed()
{
    m_friendships.clear();
    m_requests.clear();
    m_presence.clear();
    m_onlineWindowMs = kDefaultOnlineWindowMs;
    m_messages.clear();
    m_nextSeq = 1;
    const int demo = hub().userId(QStringLiteral("demo"));
    const int alice = hub().userId(QStringLiteral("alice"));
    const int bob = hub().userId(QStringLiteral("bob"));
    const int carol = hub().userId(QStringLiteral("carol"));
    if (!demo || !alice || !bob || !carol)
        return;
    m_friendships = { { demo, alice }, { demo, bob } };
    m_requests = { { carol, demo } };
    m_presence.insert(alice, true);
    const QString ts = HubArea::stamp(hub().nowMs());
    m_messages = {
        { m_nextSeq++, alice, demo, QStringLiteral("user"), QStringLiteral("今晚一起打副本吗？"), {}, ts, false },
        { m_nextSeq++, alice, demo, QStringLiteral("user"), QStringLiteral("八点老地方集合"), {}, ts, false },
        { m_nextSeq++, demo, bob, QStringLiteral("user"), QStringLiteral("周末见"), {}, ts, true },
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
            { QStringLiteral("session_id"), QJsonValue::Null } });
    }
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
    QMap<int, std::pair<qint64, int>> partners; // partner -> (last seq, unread)
    for (const Message& m : m_messages) {
        if (m.from != me && m.to != me)
            continue;
        auto& p = partners[m.from == me ? m.to : m.from];
        p.first = std::max(p.first, m.seq);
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
    qint64 nextSeq = m_nextSeq;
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
            m.extraId = o.value(QStringLiteral("extra_id")).toString();
            m.ts = o.value(QStringLiteral("ts")).toString(HubArea::stamp(hub().nowMs()));
            m.read = o.value(QStringLiteral("read")).toBool();
            messages.append(m);
            nextSeq = std::max(nextSeq, m.seq + 1);
        }
        for (Message& m : messages) {
            if (m.seq <= 0)
                m.seq = nextSeq++;
        }
    }
    m_friendships = friendships;
    m_requests = requests;
    m_presence = presence;
    m_onlineWindowMs = state.value(QStringLiteral("online_window_ms")).toInteger(m_onlineWindowMs);
    m_messages = messages;
    m_nextSeq = nextSeq;
    return {};
}
