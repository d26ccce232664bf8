#include "HubRooms.h"

#include "HubAccounts.h"
#include "HubContext.h"
#include "HubCrypto.h"
#include "HubReply.h"

#include <QJsonArray>
#include <QRandomGenerator>

HubRooms::HubRooms(HubContext& hub)
    : HubTopic(hub)
{
}

void HubRooms::addRoutes(HubRouter& r)
{
    using R = HubRouter;
    r.add("POST", QStringLiteral("/api/rooms"), R::Bearer, [this](HubCall& c) { return create(c); });
    r.add("GET", QStringLiteral("/api/rooms/{}"), R::Bearer, [this](HubCall& c) { return get(c); });
    r.add("POST", QStringLiteral("/api/rooms/{}/heartbeat"), R::Bearer, [this](HubCall& c) { return heartbeat(c); });
}

void HubRooms::seed()
{
    m_rooms.clear();
    m_capacity = kDefaultCapacity;
    m_lifetimeMs = kDefaultLifetimeMs;
    m_relayUrl = QStringLiteral("udp://" KESTAL_DEV_RELAY_SERVER_HOST ":13110");
}

void HubRooms::forgetUser(int userId)
{
    for (Room& r : m_rooms)
        r.members.removeAll(userId);
}

QJsonObject HubRooms::info(const Room& room) const
{
    return { { QStringLiteral("key"), room.key }, { QStringLiteral("network_name"), room.networkName },
        { QStringLiteral("network_secret"), room.networkSecret }, { QStringLiteral("relay_url"), room.relayUrl },
        { QStringLiteral("expires_at"), HubContext::stamp(room.expiresMs) } };
}

HubRooms::Room* HubRooms::find(const HubCall& call)
{
    const qint64 now = hub().nowMs();
    m_rooms.removeIf([now](const Room& r) { return r.expiresMs <= now; });
    for (Room& r : m_rooms) {
        if (r.key == call.params.value(0))
            return &r;
    }
    return nullptr;
}

HttpResponse HubRooms::create(HubCall& call)
{
    Room room;
    do {
        room.key = QStringLiteral("%1").arg(QRandomGenerator::system()->bounded(100000000), 8, 10, QLatin1Char('0'));
    } while (std::any_of(m_rooms.cbegin(), m_rooms.cend(), [&](const Room& r) { return r.key == room.key; }));
    room.networkName = QStringLiteral("kestal-room-") + room.key;
    room.networkSecret = HubCrypto::randomText(24);
    room.relayUrl = m_relayUrl;
    room.members = { call.user->id };
    room.expiresMs = hub().nowMs() + m_lifetimeMs;
    m_rooms.append(room);
    return HubReply::ok(info(room));
}

HttpResponse HubRooms::get(HubCall& call)
{
    Room* r = find(call);
    if (!r)
        return HubReply::refuse(404, QStringLiteral("私域组网不存在或已过期"));
    if (!r->members.contains(call.user->id)) {
        if (r->members.size() >= m_capacity)
            return HubReply::refuse(409, QStringLiteral("这个私域组网已满"));
        r->members.append(call.user->id);
    }
    return HubReply::ok(info(*r));
}

HttpResponse HubRooms::heartbeat(HubCall& call)
{
    Room* r = find(call);
    if (!r)
        return HubReply::refuse(404, QStringLiteral("私域组网不存在或已过期"));
    if (!r->members.contains(call.user->id))
        return HubReply::refuse(403, QStringLiteral("你不在这个私域组网里"));
    r->expiresMs = hub().nowMs() + m_lifetimeMs;
    return HubReply::noContent();
}

QJsonObject HubRooms::save() const
{
    QJsonArray rooms;
    for (const Room& r : m_rooms) {
        QJsonArray members;
        for (int id : r.members)
            members.append(hub().username(id));
        QJsonObject o = info(r);
        o.remove(QStringLiteral("expires_at"));
        o.insert(QStringLiteral("members"), members);
        o.insert(QStringLiteral("expires_ms"), r.expiresMs);
        rooms.append(o);
    }
    return { { QStringLiteral("rooms"), rooms }, { QStringLiteral("capacity"), m_capacity },
        { QStringLiteral("lifetime_ms"), m_lifetimeMs }, { QStringLiteral("relay_url"), m_relayUrl } };
}

QString HubRooms::load(const QJsonObject& state)
{
    QList<Room> rooms = m_rooms;
    if (state.contains(QStringLiteral("rooms"))) {
        rooms.clear();
        for (const QJsonValue& v : state.value(QStringLiteral("rooms")).toArray()) {
            const QJsonObject o = v.toObject();
            Room r { o.value(QStringLiteral("key")).toString(), o.value(QStringLiteral("network_name")).toString(),
                o.value(QStringLiteral("network_secret")).toString(), o.value(QStringLiteral("relay_url")).toString(),
                {}, o.value(QStringLiteral("expires_ms")).toInteger(hub().nowMs() + m_lifetimeMs) };
            for (const QJsonValue& m : o.value(QStringLiteral("members")).toArray()) {
                if (const int id = hub().userId(m.toString()))
                    r.members.append(id);
            }
            if (r.key.isEmpty())
                return QStringLiteral("a room needs a key");
            rooms.append(r);
        }
    }
    m_rooms = rooms;
    m_capacity = state.value(QStringLiteral("capacity")).toInt(m_capacity);
    m_lifetimeMs = state.value(QStringLiteral("lifetime_ms")).toInteger(m_lifetimeMs);
    m_relayUrl = state.value(QStringLiteral("relay_url")).toString(m_relayUrl);
    return {};
}
