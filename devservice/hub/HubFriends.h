#pragma once

#include "HubRouter.h"
#include "HubTopic.h"

#include <QHash>
#include <QList>
#include <QSet>

// Friends, friend requests, search, who is online and in which session, and
// direct messages with game invitations. A user counts as online while their
// token was used within the online window, or as the "presence" state says.
// Sequence numbers count per conversation, so a jump in them means messages
// left out.
//
// State "friends": "friendships" ([[user, user]]), "requests" ([{from,
// to}]), "presence" ({user: true/false}; null removes the entry),
// "online_window_ms", "messages" ([{seq, from, to, kind ("user" or
// "invite"), body, extra_id (the invitation's session id), ts, read}],
// oldest first; a message without seq gets the next one of its
// conversation).
class HubFriends : public HubTopic {
public:
    static constexpr qint64 kDefaultOnlineWindowMs = 120 * 1000;

    explicit HubFriends(HubContext& hub);

    QString key() const override { return QStringLiteral("friends"); }
    void addRoutes(HubRouter& router) override;
    void seed() override;
    QJsonObject save() const override;
    QString load(const QJsonObject& state) override;
    void forgetUser(int userId) override;

    bool online(int userId) const;
    bool areFriends(int a, int b) const;
    int friendCount(int userId) const;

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
        qint64 extraId = 0;
        QString ts;
        bool read = false;
    };

    HttpResponse list(HubCall& call);
    HttpResponse search(HubCall& call);
    HttpResponse request(HubCall& call);
    HttpResponse accept(HubCall& call);
    HttpResponse remove(HubCall& call);
    HttpResponse dmSummary(HubCall& call);
    HttpResponse dmList(HubCall& call);
    HttpResponse dmSend(HubCall& call);
    HttpResponse dmRead(HubCall& call);

    // The other user of a /api/friends/{uid}/... call: 0 with the refusal
    // (422 not a number or oneself, 404 unknown) otherwise.
    int other(const HubCall& call, HttpResponse* refusal) const;
    qint64 nextSeq(int a, int b) const;

    QList<QPair<int, int>> m_friendships;
    QList<Request> m_requests;
    QHash<int, bool> m_presence;
    qint64 m_onlineWindowMs = kDefaultOnlineWindowMs;
    QList<Message> m_messages;
};
