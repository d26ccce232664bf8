// The private mesh room ("私域组网"): a small virtual LAN among friends, named
// by an 8-digit key from the hub. Creates or joins the room, runs its
// EasyTier node, keeps the room alive on the hub, remembers the virtual
// address per network and gives up a requested address that collides.
#pragma once

#include "EasyTierManager.h"
#include "base/AppConfig.h"
#include "hub/HubClient.h"

#include <QObject>
#include <QString>

class QTimer;

class RoomSession : public QObject {
    Q_OBJECT

public:
    enum State { Idle = 0, Joining = 1, Connected = 2, Error = 3 };
    Q_ENUM(State)

    explicit RoomSession(const AppConfig& config, QObject* parent = nullptr);
    ~RoomSession() override;

    State state() const { return m_state; }
    // The private-room client; the owner writes its token.
    HubClient* hubClient() const { return hub; }

    void createAndJoin();
    void joinByKey(const QString& key);
    void leave();
    void requestPeerCheck();
    void checkStaticIpConflict();
    void rejoinWithoutStatic(const QString& message);
    void joinWithRoom(const RoomInfo& room, bool isHost, bool noStatic, const QString& message);
    void onHeartbeat();

signals:
    void stateChanged(int state, const QString& message);
    void roomKeyAssigned(const QString& key);
    void peersChecked(int peers, const QString& localIp);
    void authLost();

private:
    void setState(State s, const QString& text);
    void onTunnelStarted();
    void onTunnelCrashed(const QString& reason);

    AppConfig config;
    HubClient* hub;
    EasyTierManager* tunnel;
    QTimer* heartbeatTimer;

public:
    // The current room; empty when not in one.
    RoomInfo room;

private:
    State m_state = Idle;
    QString requestedStaticIp;
    // Raised by leave and by every create or join: an answer to an earlier
    // request never lands in a later one.
    int requestCounter = 0;
};
