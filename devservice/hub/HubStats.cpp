#include "HubStats.h"

#include "HubAccounts.h"
#include "HubContext.h"
#include "HubReply.h"

#include <QJsonArray>

#include <algorithm>
#include <climits>

namespace {

constexpr int kRecentRows = 20;
constexpr int kCardRecentRows = 10;
constexpr int kBoardRows = 50;

int whole(const QJsonValue& v)
{
    const double d = v.toDouble();
    return v.isDouble() && d == double(qint64(d)) && d >= INT_MIN && d <= INT_MAX ? int(d) : 0;
}

} // namespace

HubStats::HubStats(HubContext& hub)
    : HubTopic(hub)
{
}

void HubStats::addRoutes(HubRouter& r)
{
    using R = HubRouter;
    r.add("GET", QStringLiteral("/api/stats/me"), R::Bearer, [this](HubCall& c) { return me(c); });
    r.add("GET", QStringLiteral("/api/stats/leaderboard"), R::Bearer, [this](HubCall& c) { return leaderboard(c); });
    r.add("GET", QStringLiteral("/api/stats/matches/{}"), R::Bearer, [this](HubCall& c) { return match(c); });
    r.add("GET", QStringLiteral("/api/stats/profile/{}"), R::Bearer, [this](HubCall& c) { return profile(c); });
}

void HubStats::seed()
{
    m_matches.clear();
    m_nextId = 1;
    m_ranks = {
        { QStringLiteral("新兵"), 0 },
        { QStringLiteral("列兵"), 3 },
        { QStringLiteral("下士"), 10 },
        { QStringLiteral("中士"), 30 },
        { QStringLiteral("上士"), 60 },
        { QStringLiteral("少尉"), 100 },
        { QStringLiteral("中尉"), 200 },
        { QStringLiteral("上尉"), 500 },
    };
    // Two matches of demo with alice and bob, one of them against bots, so
    // the record, the board and the cards have something to show.
    const int demo = hub().userId(QStringLiteral("demo"));
    const int alice = hub().userId(QStringLiteral("alice"));
    const int bob = hub().userId(QStringLiteral("bob"));
    if (!demo || !alice || !bob)
        return;
    const qint64 now = hub().nowMs();
    const auto player = [&](int user, const char* team, int kills, int deaths, bool host) {
        return Player { hub().displayName(user), user, QLatin1String(team), kills, deaths, 0, host };
    };
    m_matches.append({ m_nextId++, QStringLiteral("90001"), now - 2 * 86400000, QStringLiteral("complete"), false,
        QStringLiteral("de_dust2"), 16, 12, 1900, now - 2 * 86400000,
        { player(demo, "ct", 21, 14, true), player(alice, "ct", 18, 15, false), player(bob, "t", 12, 20, false) } });
    m_matches.append({ m_nextId++, QStringLiteral("90002"), now - 86400000, QStringLiteral("complete"), true,
        QStringLiteral("de_inferno"), 9, 16, 1500, now - 86400000,
        { player(demo, "ct", 10, 16, true),
            { QStringLiteral("BOT Kane"), 0, QStringLiteral("t"), 19, 8, 0, false } } });
}

void HubStats::forgetUser(int userId)
{
    for (Match& m : m_matches) {
        for (Player& p : m.players) {
            if (p.userId == userId)
                p.userId = 0;
        }
    }
}

QString HubStats::Match::winner() const
{
    if (scoreCt == scoreT)
        return QStringLiteral("draw");
    return scoreCt > scoreT ? QStringLiteral("ct") : QStringLiteral("t");
}

const HubStats::Player* HubStats::Match::of(int userId) const
{
    for (const Player& p : players) {
        if (userId && p.userId == userId)
            return &p;
    }
    return nullptr;
}

void HubStats::record(const QString& sessionId, qint64 epoch, const QString& map, qint64 createdMs,
    const QJsonObject& report, const QHash<QString, int>& users, const QString& hostName)
{
    // Every member may report a match; the first report is the record.
    if (epoch && std::any_of(m_matches.cbegin(), m_matches.cend(), [&](const Match& m) {
            return m.sessionId == sessionId && m.epoch == epoch;
        }))
        return;
    Match m { m_nextId++, sessionId, epoch, report.value(QStringLiteral("status")).toString(),
        report.value(QStringLiteral("has_bot")).toBool(), map, whole(report.value(QStringLiteral("score_ct"))),
        whole(report.value(QStringLiteral("score_t"))), whole(report.value(QStringLiteral("duration_s"))), createdMs,
        {} };
    for (const QJsonValue& v : report.value(QStringLiteral("players")).toArray()) {
        const QJsonObject o = v.toObject();
        const QString name = o.value(QStringLiteral("name")).toString();
        const bool bot = o.value(QStringLiteral("bot")).toBool();
        int user = bot ? 0 : users.value(name);
        // One account plays one seat of a match.
        if (m.of(user))
            user = 0;
        m.players.append({ name, user, o.value(QStringLiteral("team")).toString(),
            whole(o.value(QStringLiteral("kills"))), whole(o.value(QStringLiteral("deaths"))),
            whole(o.value(QStringLiteral("tk"))), !bot && !name.isEmpty() && name == hostName });
    }
    m_matches.append(m);
}

QList<const HubStats::Match*> HubStats::matchesOf(int userId) const
{
    QList<const Match*> out;
    for (auto it = m_matches.crbegin(); it != m_matches.crend(); ++it) {
        if (it->of(userId))
            out.append(&*it);
    }
    return out;
}

HubStats::Tally HubStats::tally(int userId) const
{
    Tally t;
    for (const Match* m : matchesOf(userId)) {
        const Player* p = m->of(userId);
        ++t.matches;
        t.kills += p->kills;
        t.deaths += p->deaths;
        if (m->status != QStringLiteral("complete"))
            continue;
        const QString winner = m->winner();
        if (winner == QStringLiteral("draw"))
            ++t.draws;
        else if (winner == p->team)
            ++t.wins;
        else
            ++t.losses;
    }
    return t;
}

QJsonObject HubStats::rank(int matches) const
{
    QString name;
    QString next;
    int nextAt = 0;
    for (const Rank& r : m_ranks) {
        if (r.at <= matches) {
            name = r.name;
        } else {
            next = r.name;
            nextAt = r.at;
            break;
        }
    }
    return { { QStringLiteral("name"), name }, { QStringLiteral("next"), next },
        { QStringLiteral("next_at"), nextAt } };
}

HttpResponse HubStats::me(HubCall& call)
{
    const int uid = call.user->id;
    const Tally t = tally(uid);
    QJsonArray recent;
    for (const Match* m : matchesOf(uid)) {
        if (recent.size() >= kRecentRows)
            break;
        const Player* p = m->of(uid);
        recent.append(QJsonObject { { QStringLiteral("id"), m->id }, { QStringLiteral("status"), m->status },
            { QStringLiteral("is_practice"), m->practice ? 1 : 0 }, { QStringLiteral("team"), p->team },
            { QStringLiteral("winner"), m->winner() }, { QStringLiteral("map"), m->map },
            { QStringLiteral("created_at"), HubContext::stamp(m->createdMs) },
            { QStringLiteral("score_ct"), m->scoreCt }, { QStringLiteral("score_t"), m->scoreT },
            { QStringLiteral("kills"), p->kills }, { QStringLiteral("deaths"), p->deaths } });
    }
    return HubReply::ok({ { QStringLiteral("matches"), t.matches }, { QStringLiteral("wins"), t.wins },
        { QStringLiteral("losses"), t.losses }, { QStringLiteral("kills"), t.kills },
        { QStringLiteral("deaths"), t.deaths }, { QStringLiteral("rank"), rank(t.matches) },
        { QStringLiteral("recent"), recent } });
}

HttpResponse HubStats::leaderboard(HubCall& call)
{
    struct Row {
        int userId;
        Tally t;
    };
    QList<Row> rows;
    for (const HubUser* u : hub().accounts().users()) {
        const Tally t = tally(u->id);
        if (t.matches > 0)
            rows.append({ u->id, t });
    }
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        return std::tie(b.t.wins, b.t.kills, b.t.matches) < std::tie(a.t.wins, a.t.kills, a.t.matches);
    });
    QJsonArray out;
    QJsonObject mine;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        const QString rankName = rank(r.t.matches).value(QStringLiteral("name")).toString();
        if (i < kBoardRows) {
            out.append(QJsonObject { { QStringLiteral("rank_name"), rankName },
                { QStringLiteral("name"), hub().displayName(r.userId) }, { QStringLiteral("played"), r.t.matches },
                { QStringLiteral("wins"), r.t.wins }, { QStringLiteral("kills"), r.t.kills } });
        }
        if (r.userId == call.user->id) {
            mine = { { QStringLiteral("rank"), int(i + 1) }, { QStringLiteral("rank_name"), rankName },
                { QStringLiteral("wins"), r.t.wins }, { QStringLiteral("kills"), r.t.kills },
                { QStringLiteral("played"), r.t.matches } };
        }
    }
    if (mine.isEmpty()) {
        mine = { { QStringLiteral("rank"), 0 },
            { QStringLiteral("rank_name"), rank(0).value(QStringLiteral("name")).toString() },
            { QStringLiteral("wins"), 0 }, { QStringLiteral("kills"), 0 }, { QStringLiteral("played"), 0 } };
    }
    return HubReply::ok({ { QStringLiteral("rows"), out }, { QStringLiteral("me"), mine } });
}

HttpResponse HubStats::match(HubCall& call)
{
    qint64 id = 0;
    if (!call.id(0, &id))
        return HubReply::invalid(
            QStringLiteral("path"), QStringLiteral("match_id"), QStringLiteral("value is not a valid integer"));
    const auto m = std::find_if(m_matches.cbegin(), m_matches.cend(), [id](const Match& x) { return x.id == id; });
    if (m == m_matches.cend())
        return HubReply::refuse(404, QStringLiteral("没有这一局"));
    QJsonArray players;
    for (const Player& p : m->players) {
        players.append(QJsonObject { { QStringLiteral("raw_name"), p.rawName }, { QStringLiteral("team"), p.team },
            { QStringLiteral("kills"), p.kills }, { QStringLiteral("deaths"), p.deaths },
            { QStringLiteral("tk"), p.tk }, { QStringLiteral("is_host"), p.isHost ? 1 : 0 } });
    }
    return HubReply::ok({ { QStringLiteral("status"), m->status },
        { QStringLiteral("is_practice"), m->practice ? 1 : 0 }, { QStringLiteral("map"), m->map },
        { QStringLiteral("score_ct"), m->scoreCt }, { QStringLiteral("score_t"), m->scoreT },
        { QStringLiteral("created_at"), HubContext::stamp(m->createdMs) }, { QStringLiteral("players"), players } });
}

HttpResponse HubStats::profile(HubCall& call)
{
    qint64 id = 0;
    if (!call.id(0, &id))
        return HubReply::invalid(
            QStringLiteral("path"), QStringLiteral("uid"), QStringLiteral("value is not a valid integer"));
    const HubUser* u = id > 0 && id <= INT_MAX ? hub().accounts().user(int(id)) : nullptr;
    if (!u)
        return HubReply::refuse(404, QStringLiteral("没有这个玩家"));
    const Tally t = tally(u->id);
    QJsonArray recent;
    for (const Match* m : matchesOf(u->id)) {
        if (recent.size() >= kCardRecentRows)
            break;
        recent.append(
            QJsonObject { { QStringLiteral("status"), m->status }, { QStringLiteral("kills"), m->of(u->id)->kills } });
    }
    return HubReply::ok({ { QStringLiteral("name"), u->nickname },
        { QStringLiteral("rank"),
            QJsonObject { { QStringLiteral("name"), rank(t.matches).value(QStringLiteral("name")) } } },
        { QStringLiteral("matches"), t.matches }, { QStringLiteral("wins"), t.wins },
        { QStringLiteral("draws"), t.draws }, { QStringLiteral("kills"), t.kills },
        { QStringLiteral("deaths"), t.deaths },
        { QStringLiteral("win_rate"), t.matches ? double(t.wins) / t.matches : 0.0 },
        { QStringLiteral("recent"), recent } });
}

QJsonObject HubStats::save() const
{
    QJsonArray matches;
    for (const Match& m : m_matches) {
        QJsonArray players;
        for (const Player& p : m.players) {
            players.append(QJsonObject { { QStringLiteral("raw_name"), p.rawName },
                { QStringLiteral("user"), hub().username(p.userId) }, { QStringLiteral("team"), p.team },
                { QStringLiteral("kills"), p.kills }, { QStringLiteral("deaths"), p.deaths },
                { QStringLiteral("tk"), p.tk }, { QStringLiteral("is_host"), p.isHost } });
        }
        matches.append(QJsonObject { { QStringLiteral("id"), m.id }, { QStringLiteral("session_id"), m.sessionId },
            { QStringLiteral("epoch"), m.epoch }, { QStringLiteral("status"), m.status },
            { QStringLiteral("is_practice"), m.practice }, { QStringLiteral("map"), m.map },
            { QStringLiteral("score_ct"), m.scoreCt }, { QStringLiteral("score_t"), m.scoreT },
            { QStringLiteral("duration_s"), m.durationS }, { QStringLiteral("created_ms"), m.createdMs },
            { QStringLiteral("players"), players } });
    }
    QJsonArray ranks;
    for (const Rank& r : m_ranks)
        ranks.append(QJsonObject { { QStringLiteral("name"), r.name }, { QStringLiteral("at"), r.at } });
    return { { QStringLiteral("matches"), matches }, { QStringLiteral("next_id"), m_nextId },
        { QStringLiteral("ranks"), ranks } };
}

QString HubStats::load(const QJsonObject& state)
{
    QList<Match> matches = m_matches;
    if (state.contains(QStringLiteral("matches"))) {
        matches.clear();
        for (const QJsonValue& v : state.value(QStringLiteral("matches")).toArray()) {
            const QJsonObject o = v.toObject();
            Match m { o.value(QStringLiteral("id")).toInteger(), o.value(QStringLiteral("session_id")).toString(),
                o.value(QStringLiteral("epoch")).toInteger(),
                o.value(QStringLiteral("status")).toString(QStringLiteral("complete")),
                o.value(QStringLiteral("is_practice")).toBool(), o.value(QStringLiteral("map")).toString(),
                o.value(QStringLiteral("score_ct")).toInt(), o.value(QStringLiteral("score_t")).toInt(),
                o.value(QStringLiteral("duration_s")).toInt(),
                o.value(QStringLiteral("created_ms")).toInteger(hub().nowMs()), {} };
            if (m.id < 1)
                return QStringLiteral("a match needs an id above 0");
            for (const QJsonValue& pv : o.value(QStringLiteral("players")).toArray()) {
                const QJsonObject p = pv.toObject();
                const QString user = p.value(QStringLiteral("user")).toString();
                const int userId = hub().userId(user);
                if (!user.isEmpty() && !userId)
                    return QStringLiteral("a match player of an unknown user: ") + user;
                m.players.append({ p.value(QStringLiteral("raw_name")).toString(hub().displayName(userId)), userId,
                    p.value(QStringLiteral("team")).toString(QStringLiteral("ct")),
                    p.value(QStringLiteral("kills")).toInt(), p.value(QStringLiteral("deaths")).toInt(),
                    p.value(QStringLiteral("tk")).toInt(), p.value(QStringLiteral("is_host")).toBool() });
            }
            matches.append(m);
        }
    }
    QList<Rank> ranks = m_ranks;
    if (state.contains(QStringLiteral("ranks"))) {
        ranks.clear();
        for (const QJsonValue& v : state.value(QStringLiteral("ranks")).toArray())
            ranks.append({ v[QStringLiteral("name")].toString(), v[QStringLiteral("at")].toInt() });
        if (ranks.isEmpty() || ranks.first().at != 0)
            return QStringLiteral("ranks start with one at 0 matches");
    }
    m_matches = matches;
    m_ranks = ranks;
    qint64 highest = 0;
    for (const Match& m : m_matches)
        highest = std::max(highest, m.id);
    m_nextId = std::max(state.value(QStringLiteral("next_id")).toInteger(m_nextId), highest + 1);
    return {};
}
