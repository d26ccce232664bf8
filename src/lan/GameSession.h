// The public-session controller: a hub game session joined over its virtual network.
#pragma once

#include "base/AppConfig.h"

#include <QObject>
#include <QString>

class SessionClient;

class GameSession : public QObject {
    Q_OBJECT

public:
    enum State { Idle = 0, Joining = 1, Connected = 2, Error = 3 };

    GameSession(const AppConfig& config, const QString& machineId, QObject* parent = nullptr);

    State state() const { return m_state; }
    bool isHost() const { return m_host; }
    // The session dropped at the hub while its tunnel (and the game) runs on.
    bool isLost() const { return m_lost; }
    SessionClient* client() const { return m_client; }

    // Launch the session's game by itself when a match starts; the main window sets it.
    bool autoLaunch = false;

    // Leaves the session and enters Idle with the message (or the default text).
    void leave(bool notifyServer, const QString& message);

signals:
    void stateChanged(int state, const QString& message);
    void authLost();
    void sessionNotice(const QString& text);

private:
    AppConfig m_config;
    QString m_machineId;
    SessionClient* m_client = nullptr;
    State m_state = Idle;
    bool m_host = false;
    bool m_lost = false;
};
