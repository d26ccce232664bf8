#pragma once

#include "HubRouter.h"
#include "HubTopic.h"

#include <QHash>
#include <QList>
#include <QSet>

// Friends, friend requests, who is online, and direct messages as far as the
// unread summary needs them. A user counts as online while their token was
// used within the online window, or as the "presence" state says.
//
// State "friends": "friendships" ([[user, user]]), "requests" ([{from,
// to}]), "presence" ({user: true/false}; null removes the entry),
// "online_window_ms", "messages" ([{seq, from, to, kind, body, extra_id,
// ts, read}]; a message without seq gets the next one).
class HubFriends : public HubTopic {
public:
    static constexpr qint64 kDefaultOnlineWindowMs = 120 * 1000;

    explicit HubFriends(HubArea& hub);

    QString key() const override { return QStringLiteral("friends"); }
    void addRoutes(HubRouter& router) override;
    void seed() override;
    QJsonObject save() const override;
    QString load(const QJsonObject& state) override;
    void forgetUser(int userId) override;

    bool online(int userId) const;
    bool areFriends(int a, int b) const;

private:
    struct Request {
        int from = 0;
        int to = 0;
    };
    struct Message {
        qint64 seq = 0;
        int from = 0;
        int to = 0;
        QString kind;
        QString body;
        QString extraId;
        QString ts;
        bool read = false;
    };

    HttpResponse list(HubCall& call);
    HttpResponse dmSummary(HubCall& call);

    QList<QPair<int, int>> m_friendships;
    QList<Request> m_requests;
    QHash<int, bool> m_presence;
    qint64 m_onlineWindowMs = kDefaultOnlineWindowMs;
    QList<Message> m_messages;
    qint64 m_nextSeq = 1;
};
