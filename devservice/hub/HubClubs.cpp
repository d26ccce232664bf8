#include "HubClubs.h"

#include "HubAccounts.h"
#include "HubContext.h"
#include "HubFields.h"
#include "HubMetrics.h"
#include "HubReply.h"
#include "HubStats.h"

#include <QJsonArray>

#include <climits>

namespace {

constexpr int kBoardRows = 50;
const QString kOwner = QStringLiteral("owner");
const QString kMember = QStringLiteral("member");

HttpResponse done()
{
    return HubReply::ok({ { QStringLiteral("ok"), true } });
}

bool validClubName(const QString& name)
{
    return name.size() >= 2 && name.size() <= 16 && name.trimmed() == name;
}

} // namespace

int HubClubs::Club::owner() const
{
    for (const Member& m : members) {
        if (m.role == kOwner)
            return m.userId;
    }
    return 0;
}

bool HubClubs::Club::has(int userId) const
{
    return std::any_of(members.cbegin(), members.cend(), [userId](const Member& m) { return m.userId == userId; });
}

HubClubs::HubClubs(HubContext& hub)
    : HubTopic(hub)
{
}

void HubClubs::addRoutes(HubRouter& r)
{
    using R = HubRouter;
    r.add("GET", QStringLiteral("/api/clubs"), R::Bearer, [this](HubCall& c) { return list(c); });
    r.add("GET", QStringLiteral("/api/clubs/my"), R::Bearer, [this](HubCall& c) { return my(c); });
    r.add("GET", QStringLiteral("/api/clubs/leaderboard"), R::Bearer, [this](HubCall& c) { return leaderboard(c); });
    r.add("POST", QStringLiteral("/api/clubs"), R::Bearer | R::Json, [this](HubCall& c) { return create(c); });
    r.add("GET", QStringLiteral("/api/clubs/{}/members"), R::Bearer,
        onClub(false, [this](HubCall& c, Club& club) { return members(c, club); }));
    // The action endpoints take an empty body; whatever comes is not read.
    r.add("POST", QStringLiteral("/api/clubs/{}/join"), R::Bearer,
        onClub(false, [this](HubCall& c, Club& club) { return join(c, club); }));
    r.add("POST", QStringLiteral("/api/clubs/{}/leave"), R::Bearer,
        onClub(false, [this](HubCall& c, Club& club) { return leave(c, club); }));
    r.add("DELETE", QStringLiteral("/api/clubs/{}"), R::Bearer,
        onClub(true, [this](HubCall&, Club& club) { return dissolve(club); }));
    r.add("POST", QStringLiteral("/api/clubs/{}/accept/{}"), R::Bearer,
        onClub(true, [this](HubCall& c, Club& club) { return answer(c, club, true); }));
    r.add("POST", QStringLiteral("/api/clubs/{}/reject/{}"), R::Bearer,
        onClub(true, [this](HubCall& c, Club& club) { return answer(c, club, false); }));
    r.add("POST", QStringLiteral("/api/clubs/{}/transfer/{}"), R::Bearer,
        onClub(true, [this](HubCall& c, Club& club) { return transfer(c, club); }));
    r.add("PATCH", QStringLiteral("/api/clubs/{}/notice"), R::Bearer | R::Json,
        onClub(true, [this](HubCall& c, Club& club) { return setNotice(c, club); }));
}

void HubClubs::seed()
{
    m_clubs.clear();
    m_nextId = 1;
    m_nextRoomNumber = 800001;
    m_capacity = kDefaultCapacity;
    const int alice = hub().userId(QStringLiteral("alice"));
    const int bob = hub().userId(QStringLiteral("bob"));
    const int dave = hub().userId(QStringLiteral("dave"));
    if (!alice || !bob || !dave)
        return;
    Club spark { m_nextId++, QStringLiteral("星火公会"), m_nextRoomNumber++, QStringLiteral("每周五晚八点集合开团"),
        false, {}, {} };
    addMember(spark, dave, kOwner);
    addMember(spark, bob, kMember);
    Club owls { m_nextId++, QStringLiteral("夜猫子俱乐部"), m_nextRoomNumber++, QString(), true, {}, {} };
    addMember(owls, alice, kOwner);
    m_clubs = { spark, owls };
}

void HubClubs::forgetUser(int userId)
{
    for (Club& c : m_clubs) {
        c.pending.removeAll(userId);
        const bool wasOwner = c.owner() == userId;
        c.members.removeIf([userId](const Member& m) { return m.userId == userId; });
        // A club outlives its owner's account while others are in it: the
        // longest member takes over.
        if (wasOwner && !c.members.isEmpty())
            c.members.first().role = kOwner;
    }
    m_clubs.removeIf([](const Club& c) { return c.members.isEmpty(); });
}

void HubClubs::addMember(Club& club, int userId, const QString& role)
{
    club.pending.removeAll(userId);
    club.members.append({ userId, role, HubContext::stamp(hub().nowMs()) });
    // One club at a time: applications elsewhere are void now.
    for (Club& c : m_clubs)
        c.pending.removeAll(userId);
    hub().record(userId, HubMetric::kClubJoined);
}

bool HubClubs::inClub(int userId) const
{
    return std::any_of(m_clubs.cbegin(), m_clubs.cend(), [userId](const Club& c) { return c.has(userId); });
}

HttpResponse HubClubs::leaderboard(HubCall& call)
{
    struct Row {
        const Club* club;
        int played;
    };
    QList<Row> rows;
    for (const Club& c : m_clubs) {
        int played = 0;
        for (const Member& m : c.members)
            played += hub().stats().tally(m.userId).matches;
        rows.append({ &c, played });
    }
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        return a.played != b.played ? a.played > b.played : a.club->members.size() > b.club->members.size();
    });
    QJsonArray out;
    // A signed-in player outside every club is on the board as not ranked.
    QJsonObject me { { QStringLiteral("rank"), 0 } };
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const QJsonObject row { { QStringLiteral("name"), rows[i].club->name },
            { QStringLiteral("played"), rows[i].played },
            { QStringLiteral("members"), int(rows[i].club->members.size()) } };
        if (i < kBoardRows)
            out.append(row);
        if (rows[i].club->has(call.user->id)) {
            me = row;
            me.insert(QStringLiteral("rank"), int(i + 1));
        }
    }
    return HubReply::ok({ { QStringLiteral("rows"), out }, { QStringLiteral("me"), me } });
}

HubClubs::Club* HubClubs::clubOf(int userId)
{
    for (Club& c : m_clubs) {
        if (c.has(userId))
            return &c;
    }
    return nullptr;
}

int HubClubs::userParam(const HubCall& call)
{
    qint64 id = 0;
    return call.id(1, &id) && id > 0 && id <= INT_MAX ? int(id) : 0;
}

HttpResponse HubClubs::userParamRefusal()
{
    return HubReply::invalid(QStringLiteral("path"), QStringLiteral("user_id"), QStringLiteral("not a user id"));
}

HubRouter::Handler HubClubs::onClub(bool ownerOnly, std::function<HttpResponse(HubCall&, Club&)> handler)
{
    return [this, ownerOnly, handler](HubCall& call) {
        qint64 id = 0;
        if (!call.id(0, &id))
            return HubReply::invalid(
                QStringLiteral("path"), QStringLiteral("club_id"), QStringLiteral("not an integer"));
        for (Club& c : m_clubs) {
            if (c.id != id)
                continue;
            if (ownerOnly && c.owner() != call.user->id)
                return HubReply::refuse(403, QStringLiteral("只有会长可以这样做"));
            return handler(call, c);
        }
        return HubReply::refuse(404, QStringLiteral("俱乐部不存在"));
    };
}

HttpResponse HubClubs::list(HubCall& call)
{
    const QString q = call.query(QStringLiteral("q")).trimmed();
    QList<const Club*> found;
    for (const Club& c : m_clubs) {
        if (q.isEmpty() || c.name.contains(q, Qt::CaseInsensitive) || QString::number(c.roomNumber) == q)
            found << &c;
    }
    std::stable_sort(
        found.begin(), found.end(), [](const Club* a, const Club* b) { return a->members.size() > b->members.size(); });
    QJsonArray rows;
    for (const Club* c : found) {
        rows.append(QJsonObject { { QStringLiteral("id"), c->id }, { QStringLiteral("name"), c->name },
            { QStringLiteral("room_number"), c->roomNumber },
            { QStringLiteral("member_count"), int(c->members.size()) } });
    }
    return HubReply::ok({ { QStringLiteral("rows"), rows } });
}

HttpResponse HubClubs::my(HubCall& call)
{
    const Club* c = clubOf(call.user->id);
    if (!c)
        return HubReply::ok(
            { { QStringLiteral("club"), QJsonValue::Null }, { QStringLiteral("my_role"), QJsonValue::Null } });
    QString role;
    for (const Member& m : c->members) {
        if (m.userId == call.user->id)
            role = m.role;
    }
    return HubReply::ok(
        { { QStringLiteral("club"),
              QJsonObject { { QStringLiteral("id"), c->id }, { QStringLiteral("name"), c->name },
                  { QStringLiteral("room_number"), c->roomNumber }, { QStringLiteral("notice"), c->notice },
                  { QStringLiteral("member_count"), int(c->members.size()) } } },
            { QStringLiteral("my_role"), role } });
}

HttpResponse HubClubs::members(HubCall& call, Club& club)
{
    QJsonArray members;
    for (const Member& m : club.members) {
        members.append(QJsonObject { { QStringLiteral("user_id"), m.userId },
            { QStringLiteral("name"), hub().displayName(m.userId) }, { QStringLiteral("role"), m.role },
            { QStringLiteral("joined_at"), m.joinedAt } });
    }
    // Applications are the owner's business.
    QJsonArray pending;
    if (club.owner() == call.user->id) {
        for (int id : club.pending) {
            pending.append(
                QJsonObject { { QStringLiteral("user_id"), id }, { QStringLiteral("name"), hub().displayName(id) } });
        }
    }
    return HubReply::ok({ { QStringLiteral("rows"),
        QJsonObject { { QStringLiteral("members"), members }, { QStringLiteral("pending"), pending } } } });
}

HttpResponse HubClubs::create(HubCall& call)
{
    HubFields f(call.body);
    const QString name = f.text("name");
    if (!f.ok())
        return f.error();
    if (!validClubName(name))
        return HubReply::refuse(422, QStringLiteral("俱乐部名要用2-16个字，前后不能有空格"));
    if (clubOf(call.user->id))
        return HubReply::refuse(409, QStringLiteral("你已经在一个俱乐部里了"));
    for (const Club& c : m_clubs) {
        if (c.name.compare(name, Qt::CaseInsensitive) == 0)
            return HubReply::refuse(409, QStringLiteral("这个俱乐部名已被占用"));
    }
    Club club { m_nextId++, name, m_nextRoomNumber++, QString(), false, {}, {} };
    m_clubs.append(club);
    addMember(m_clubs.last(), call.user->id, kOwner);
    return done();
}

HttpResponse HubClubs::join(HubCall& call, Club& club)
{
    const int me = call.user->id;
    if (club.has(me))
        return HubReply::ok({ { QStringLiteral("state"), kMember } });
    if (clubOf(me))
        return HubReply::refuse(409, QStringLiteral("你已经在一个俱乐部里了，先退出才能加入别的"));
    if (club.members.size() >= m_capacity)
        return HubReply::refuse(409, QStringLiteral("这个俱乐部人满了"));
    if (!club.open) {
        if (!club.pending.contains(me))
            club.pending.append(me);
        return HubReply::ok({ { QStringLiteral("state"), QStringLiteral("pending") } });
    }
    addMember(club, me, kMember);
    return HubReply::ok({ { QStringLiteral("state"), kMember } });
}

HttpResponse HubClubs::leave(HubCall& call, Club& club)
{
    const int me = call.user->id;
    if (!club.has(me))
        return HubReply::refuse(400, QStringLiteral("你不在这个俱乐部里"));
    if (club.owner() == me)
        return HubReply::refuse(400, QStringLiteral("会长不能直接退出，请先转让或解散俱乐部"));
    club.members.removeIf([me](const Member& m) { return m.userId == me; });
    return done();
}

HttpResponse HubClubs::dissolve(Club& club)
{
    const int id = club.id;
    m_clubs.removeIf([id](const Club& c) { return c.id == id; });
    return done();
}

HttpResponse HubClubs::answer(HubCall& call, Club& club, bool accept)
{
    const int user = userParam(call);
    if (!user)
        return userParamRefusal();
    if (!club.pending.contains(user))
        return HubReply::refuse(404, QStringLiteral("没有这个人的申请"));
    if (!accept) {
        club.pending.removeAll(user);
        return done();
    }
    if (clubOf(user)) {
        club.pending.removeAll(user);
        return HubReply::refuse(409, QStringLiteral("对方已经加入了别的俱乐部"));
    }
    if (club.members.size() >= m_capacity)
        return HubReply::refuse(409, QStringLiteral("俱乐部人满了"));
    addMember(club, user, kMember);
    return done();
}

HttpResponse HubClubs::transfer(HubCall& call, Club& club)
{
    const int user = userParam(call);
    if (!user)
        return userParamRefusal();
    if (user == call.user->id)
        return HubReply::refuse(400, QStringLiteral("你已经是会长了"));
    if (!club.has(user))
        return HubReply::refuse(404, QStringLiteral("对方不是俱乐部成员"));
    for (Member& m : club.members)
        m.role = m.userId == user ? kOwner : kMember;
    return done();
}

HttpResponse HubClubs::setNotice(HubCall& call, Club& club)
{
    HubFields f(call.body);
    const QString notice = f.text("notice");
    if (!f.ok())
        return f.error();
    if (notice.size() > kNoticeMax)
        return HubReply::refuse(422, QStringLiteral("公告最多 200 个字"));
    club.notice = notice;
    return done();
}

QJsonObject HubClubs::save() const
{
    QJsonArray clubs;
    for (const Club& c : m_clubs) {
        QJsonArray members;
        for (const Member& m : c.members) {
            members.append(QJsonObject { { QStringLiteral("user"), hub().username(m.userId) },
                { QStringLiteral("role"), m.role }, { QStringLiteral("joined_at"), m.joinedAt } });
        }
        QJsonArray pending;
        for (int id : c.pending)
            pending.append(hub().username(id));
        clubs.append(QJsonObject { { QStringLiteral("id"), c.id }, { QStringLiteral("name"), c.name },
            { QStringLiteral("room_number"), c.roomNumber }, { QStringLiteral("notice"), c.notice },
            { QStringLiteral("open"), c.open }, { QStringLiteral("members"), members },
            { QStringLiteral("pending"), pending } });
    }
    return { { QStringLiteral("clubs"), clubs }, { QStringLiteral("next_id"), m_nextId },
        { QStringLiteral("next_room_number"), m_nextRoomNumber }, { QStringLiteral("capacity"), m_capacity } };
}

QString HubClubs::load(const QJsonObject& state)
{
    QList<Club> clubs = m_clubs;
    int nextId = state.value(QStringLiteral("next_id")).toInt(m_nextId);
    int nextRoom = state.value(QStringLiteral("next_room_number")).toInt(m_nextRoomNumber);
    if (state.contains(QStringLiteral("clubs"))) {
        clubs.clear();
        for (const QJsonValue& v : state.value(QStringLiteral("clubs")).toArray()) {
            const QJsonObject o = v.toObject();
            Club c { o.value(QStringLiteral("id")).toInt(nextId), o.value(QStringLiteral("name")).toString(),
                o.value(QStringLiteral("room_number")).toInt(nextRoom), o.value(QStringLiteral("notice")).toString(),
                o.value(QStringLiteral("open")).toBool(), {}, {} };
            for (const QJsonValue& m : o.value(QStringLiteral("members")).toArray()) {
                const QJsonObject mo = m.toObject();
                const int id = hub().userId(mo.value(QStringLiteral("user")).toString());
                if (!id)
                    return QStringLiteral("a club member is not a known user");
                c.members.append({ id, mo.value(QStringLiteral("role")).toString(kMember),
                    mo.value(QStringLiteral("joined_at")).toString(HubContext::stamp(hub().nowMs())) });
            }
            for (const QJsonValue& p : o.value(QStringLiteral("pending")).toArray()) {
                if (const int id = hub().userId(p.toString()))
                    c.pending.append(id);
            }
            if (c.name.isEmpty() || c.members.isEmpty() || !c.owner())
                return QStringLiteral("a club needs a name and an owner among its members");
            nextId = std::max(nextId, c.id + 1);
            nextRoom = std::max(nextRoom, c.roomNumber + 1);
            clubs.append(c);
        }
    }
    m_clubs = clubs;
    m_nextId = nextId;
    m_nextRoomNumber = nextRoom;
    m_capacity = state.value(QStringLiteral("capacity")).toInt(m_capacity);
    return {};
}
