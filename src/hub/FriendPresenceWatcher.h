// Polls the hub's friend list every 30 s and reports friends who came online.
#pragma once

#include "hub/HubPoller.h"

#include <QSet>

// Once started it polls until it is destroyed.
class FriendPresenceWatcher : public HubPoller {
    Q_OBJECT

public:
    FriendPresenceWatcher(const QString& baseUrl, QObject* parent = nullptr);

    void poll() override;

signals:
    // A friend online now who was not at the previous successful poll; the
    // first successful poll only records who is online.
    void friendOnline(const QString& name);

private:
    void onReply(bool ok, int status, const QJsonDocument& document);

    QSet<QString> online;
    bool primed = false;
};
