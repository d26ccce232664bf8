// Polls the hub's friend list every 30 s and reports friends who came online.
#pragma once

#include "hub/HubPoller.h"

#include <QByteArray>
#include <QList>
#include <QSet>

#include <optional>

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
    // The names online in an answer; none where it is no friend list.
    static std::optional<QSet<QString>> onlineIn(const QByteArray& body);
    void readNext();
    void take(const QSet<QString>& now);

    QSet<QString> online;
    bool primed = false;
    // Answers waiting to be read, oldest first, and whether one is read now.
    QList<QByteArray> unread;
    bool reading = false;
};
