// The private-room controller: a hub room joined over its own virtual network.
#pragma once

#include "base/AppConfig.h"

#include <QObject>
#include <QString>

class HubClient;

class RoomSession : public QObject {
    Q_OBJECT

public:
    enum State { Idle = 0, Joining = 1, Connected = 2, Error = 3 };

    explicit RoomSession(const AppConfig& config, QObject* parent = nullptr);

    State state() const { return m_state; }
    // The private-room client; the main window writes its token.
    HubClient* hubClient() const { return m_hub; }

    // Leaves the room; enters Idle unless already idle.
    void leave();

signals:
    void stateChanged(int state, const QString& message);
    void authLost();
    void roomKeyAssigned(const QString& key);
    void peersChecked(int peers, const QString& localIp);

private:
    AppConfig m_config;
    HubClient* m_hub = nullptr;
    State m_state = Idle;
};
