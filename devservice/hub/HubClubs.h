#pragma once

#include "HubRouter.h"
#include "HubTopic.h"

#include <QList>

// Clubs: the plaza, a user's own club (one at most), members and pending
// applications, and the owner's actions. A club gets a permanent room number
// when it is made; an open club takes members at once, the others keep
// applications until the owner answers. The activity board ranks clubs by
// the matches their members played.
//
// State "clubs": "clubs" ([{id, name, room_number, notice, open, members:
// [{user, role, joined_at}], pending: [user]}]), "next_id",
// "next_room_number", "capacity" (members per club).
class HubClubs : public HubTopic {
public:
    static constexpr int kDefaultCapacity = 50;
    static constexpr int kNoticeMax = 200;

    explicit HubClubs(HubContext& hub);

    QString key() const override { return QStringLiteral("clubs"); }
    void addRoutes(HubRouter& router) override;
    void seed() override;
    QJsonObject save() const override;
    QString load(const QJsonObject& state) override;
    void forgetUser(int userId) override;

    bool inClub(int userId) const;

private:
    struct Member {
        int userId = 0;
        QString role; // "owner" or "member"
        QString joinedAt;
    };
    struct Club {
        int id = 0;
        QString name;
        int roomNumber = 0;
        QString notice;
        bool open = false;
        QList<Member> members;
        QList<int> pending;

        int owner() const;
        bool has(int userId) const;
    };

    HttpResponse list(HubCall& call);
    HttpResponse my(HubCall& call);
    HttpResponse create(HubCall& call);
    HttpResponse members(HubCall& call, Club& club);
    HttpResponse join(HubCall& call, Club& club);
    HttpResponse leave(HubCall& call, Club& club);
    HttpResponse dissolve(Club& club);
    HttpResponse answer(HubCall& call, Club& club, bool accept);
    HttpResponse transfer(HubCall& call, Club& club);
    HttpResponse setNotice(HubCall& call, Club& club);
    HttpResponse leaderboard(HubCall& call);

    // A route on the club of path parameter 0: 422 when that is no number,
    // 404 when there is no such club, and with ownerOnly 403 unless the
    // caller owns it.
    HubRouter::Handler onClub(bool ownerOnly, std::function<HttpResponse(HubCall&, Club&)> handler);
    // Path parameter 1 as a user id; 0 when it is not one.
    static int userParam(const HubCall& call);
    static HttpResponse userParamRefusal();
    Club* clubOf(int userId);
    void addMember(Club& club, int userId, const QString& role);

    QList<Club> m_clubs;
    int m_nextId = 1;
    int m_nextRoomNumber = 800001;
    int m_capacity = kDefaultCapacity;
};
