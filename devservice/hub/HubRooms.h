#pragma once

#include "HubRouter.h"
#include "HubTopic.h"

#include <QList>

// Private rooms: short-lived virtual networks handed out by an 8-digit key.
// Whoever creates or fetches a room becomes one of its members, up to the
// capacity; members keep it alive with heartbeats, each of which moves its
// expiry one lifetime ahead. An expired room is gone.
//
// State "rooms": "rooms" ([{key, network_name, network_secret, relay_url,
// members: [user], expires_ms}]), "capacity", "lifetime_ms", "relay_url"
// (what new rooms get).
class HubRooms : public HubTopic {
public:
    static constexpr int kDefaultCapacity = 16;
    static constexpr qint64 kDefaultLifetimeMs = 5 * 60 * 1000;

    explicit HubRooms(HubContext& hub);

    QString key() const override { return QStringLiteral("rooms"); }
    void addRoutes(HubRouter& router) override;
    void seed() override;
    QJsonObject save() const override;
    QString load(const QJsonObject& state) override;
    void forgetUser(int userId) override;

private:
    struct Room {
        QString key;
        QString networkName;
        QString networkSecret;
        QString relayUrl;
        QList<int> members;
        qint64 expiresMs = 0;
    };

    HttpResponse create(HubCall& call);
    HttpResponse get(HubCall& call);
    HttpResponse heartbeat(HubCall& call);

    // The live room of path parameter 0; expired rooms are dropped on the way.
    Room* find(const HubCall& call);
    QJsonObject info(const Room& room) const;

    QList<Room> m_rooms;
    int m_capacity = kDefaultCapacity;
    qint64 m_lifetimeMs = kDefaultLifetimeMs;
    QString m_relayUrl;
};
