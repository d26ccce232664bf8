#include "HubGifts.h"

#include "HubAccounts.h"
#include "HubContext.h"
#include "HubFields.h"
#include "HubMetrics.h"
#include "HubReply.h"
#include "HubWallet.h"

#include <QJsonArray>
#include <QMap>

#include <algorithm>
#include <climits>

namespace {

constexpr int kWallRecords = 50;
constexpr int kBoardRows = 50;

} // namespace

QJsonObject HubGifts::toJson(const Gift& g)
{
    return { { QStringLiteral("id"), g.id }, { QStringLiteral("name"), g.name }, { QStringLiteral("tier"), g.tier },
        { QStringLiteral("price"), g.price }, { QStringLiteral("intimacy"), g.intimacy } };
}

HubGifts::HubGifts(HubContext& hub)
    : HubTopic(hub)
{
}

void HubGifts::addRoutes(HubRouter& r)
{
    using R = HubRouter;
    r.add("GET", QStringLiteral("/api/gifts"), R::Bearer, [this](HubCall& c) { return catalog(c); });
    r.add("POST", QStringLiteral("/api/gifts/send"), R::Bearer | R::Json, [this](HubCall& c) { return send(c); });
    r.add("GET", QStringLiteral("/api/gifts/wall"), R::Bearer, [this](HubCall& c) { return wall(c); });
    r.add("GET", QStringLiteral("/api/gifts/rank"), R::Bearer, [this](HubCall& c) { return rank(c); });
    r.add("GET", QStringLiteral("/api/gifts/intimacy"), R::Bearer, [this](HubCall& c) { return intimacy(c); });
    r.add("GET", QStringLiteral("/api/gifts/leaderboard"), R::Bearer, [this](HubCall& c) { return leaderboard(c); });
}

void HubGifts::seed()
{
    m_catalog = {
        { 1, QStringLiteral("小心心"), QStringLiteral("small"), 0, 1 },
        { 2, QStringLiteral("玫瑰"), QStringLiteral("small"), 1, 1 },
        { 3, QStringLiteral("咖啡"), QStringLiteral("mid"), 10, 10 },
        { 4, QStringLiteral("跑车"), QStringLiteral("big"), 520, 520 },
        { 5, QStringLiteral("城堡"), QStringLiteral("grand"), 1314, 1314 },
    };
    m_received.clear();
    m_intimacyDailyCap = kDefaultIntimacyDailyCap;
    const int demo = hub().userId(QStringLiteral("demo"));
    const int alice = hub().userId(QStringLiteral("alice"));
    const int bob = hub().userId(QStringLiteral("bob"));
    const int dave = hub().userId(QStringLiteral("dave"));
    if (demo && alice && bob && dave) {
        give(alice, demo, m_catalog[1], 3, 0);
        give(bob, demo, m_catalog[2], 1, 0);
        give(dave, alice, m_catalog[3], 1, 0);
    }
}

void HubGifts::forgetUser(int userId)
{
    m_received.removeIf([userId](const Given& g) { return g.from == userId || g.to == userId; });
}

const HubGifts::Gift* HubGifts::gift(int id) const
{
    for (const Gift& g : m_catalog) {
        if (g.id == id)
            return &g;
    }
    return nullptr;
}

qint64 HubGifts::give(int from, int to, const Gift& g, int count, qint64 roomId)
{
    const QString ts = HubContext::stamp(hub().nowMs());
    const QString today = ts.left(10);
    qint64 gainedToday = 0;
    for (const Given& x : m_received) {
        if (((x.from == from && x.to == to) || (x.from == to && x.to == from)) && x.ts.startsWith(today))
            gainedToday += x.intimacy;
    }
    const qint64 added
        = std::clamp<qint64>(qint64(g.intimacy) * count, 0, std::max<qint64>(0, m_intimacyDailyCap - gainedToday));
    m_received.append({ from, to, g.id, count, qint64(g.price) * count, added, ts, roomId });
    return added;
}

int HubGifts::giftsSent(int userId) const
{
    int n = 0;
    for (const Given& g : m_received) {
        if (g.from == userId)
            n += g.count;
    }
    return n;
}

qint64 HubGifts::gemsReceived(int userId) const
{
    qint64 n = 0;
    for (const Given& g : m_received) {
        if (g.to == userId)
            n += g.gems;
    }
    return n;
}

HttpResponse HubGifts::catalog(HubCall&)
{
    QJsonArray gifts;
    for (const Gift& g : m_catalog) {
        gifts.append(toJson(g));
    }
    return HubReply::ok({ { QStringLiteral("gifts"), gifts } });
}

HttpResponse HubGifts::send(HubCall& call)
{
    HubFields f(call.body);
    const qint64 toUser = f.integer("to_user");
    const qint64 giftId = f.integer("gift_id");
    const qint64 count = f.integer("count");
    const qint64 roomId = f.optionalInteger("room_id").value_or(0);
    if (f.ok() && (count < 1 || count > kMaxCount))
        f.reject("count", QStringLiteral("1 to 9999"));
    if (!f.ok())
        return f.error();
    const int from = call.user->id;
    if (toUser == from)
        return HubReply::refuse(400, QStringLiteral("不能给自己送礼物"));
    if (toUser < 1 || toUser > INT_MAX || !hub().accounts().user(int(toUser)))
        return HubReply::refuse(404, QStringLiteral("对方账号不存在"));
    const Gift* g = giftId > 0 && giftId <= INT_MAX ? gift(int(giftId)) : nullptr;
    if (!g)
        return HubReply::refuse(404, QStringLiteral("没有这个礼物"));
    const qint64 spent = qint64(g->price) * count;
    if (spent > INT_MAX || !hub().wallet().spendGems(from, int(spent)))
        return HubReply::refuse(400, QStringLiteral("钻石不够了"));
    const qint64 added = give(from, int(toUser), *g, int(count), roomId);
    hub().record(from, HubMetric::kGiftsSent, int(count));
    hub().record(from, HubMetric::kGemsSent, int(spent));
    hub().record(int(toUser), HubMetric::kGemsReceived, int(spent));
    return HubReply::ok({ { QStringLiteral("spent"), spent }, { QStringLiteral("intimacy_added"), added } });
}

HttpResponse HubGifts::wall(HubCall& call)
{
    const int me = call.user->id;
    qint64 charm = 0;
    QMap<int, qint64> perGift;
    QJsonArray records;
    for (qsizetype i = m_received.size() - 1; i >= 0; --i) {
        const Given& g = m_received[i];
        if (g.to != me)
            continue;
        charm += g.gems;
        perGift[g.giftId] += g.count;
        if (records.size() < kWallRecords) {
            const Gift* def = gift(g.giftId);
            records.append(QJsonObject { { QStringLiteral("gift"), def ? def->name : QString() },
                { QStringLiteral("count"), g.count }, { QStringLiteral("from_name"), hub().displayName(g.from) },
                { QStringLiteral("ts"), g.ts } });
        }
    }
    QJsonObject counts;
    for (auto it = perGift.cbegin(); it != perGift.cend(); ++it)
        counts.insert(QString::number(it.key()), it.value());
    return HubReply::ok({ { QStringLiteral("charm_gems"), charm }, { QStringLiteral("per_gift"), counts },
        { QStringLiteral("records"), records } });
}

HttpResponse HubGifts::rank(HubCall& call)
{
    QMap<int, qint64> fans;
    for (const Given& g : m_received) {
        if (g.to == call.user->id)
            fans[g.from] += g.gems;
    }
    QList<std::pair<int, qint64>> rows;
    for (auto it = fans.cbegin(); it != fans.cend(); ++it)
        rows.append({ it.key(), it.value() });
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    QJsonArray out;
    for (const auto& [from, v] : rows) {
        out.append(QJsonObject { { QStringLiteral("from_user"), from },
            { QStringLiteral("name"), hub().displayName(from) }, { QStringLiteral("v"), v } });
    }
    return HubReply::ok({ { QStringLiteral("rows"), out } });
}

HttpResponse HubGifts::intimacy(HubCall& call)
{
    const int me = call.user->id;
    QMap<int, qint64> scores;
    for (const Given& g : m_received) {
        if (g.from == me || g.to == me)
            scores[g.from == me ? g.to : g.from] += g.intimacy;
    }
    QList<std::pair<int, qint64>> rows;
    for (auto it = scores.cbegin(); it != scores.cend(); ++it)
        rows.append({ it.key(), it.value() });
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    QJsonArray out;
    for (const auto& [who, score] : rows)
        out.append(
            QJsonObject { { QStringLiteral("name"), hub().displayName(who) }, { QStringLiteral("score"), score } });
    return HubReply::ok({ { QStringLiteral("rows"), out } });
}

HttpResponse HubGifts::leaderboard(HubCall& call)
{
    const QString kind = call.query(QStringLiteral("kind"));
    if (kind != QStringLiteral("power") && kind != QStringLiteral("charm"))
        return HubReply::invalid(QStringLiteral("query"), QStringLiteral("kind"), QStringLiteral("power or charm"));
    // Power is what a user gave away, charm what they received.
    QMap<int, qint64> totals;
    for (const Given& g : m_received)
        totals[kind == QStringLiteral("power") ? g.from : g.to] += g.gems;
    QList<std::pair<int, qint64>> rows;
    for (auto it = totals.cbegin(); it != totals.cend(); ++it) {
        if (it.value() > 0)
            rows.append({ it.key(), it.value() });
    }
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    QJsonArray out;
    QJsonObject me { { QStringLiteral("rank"), 0 }, { QStringLiteral("v"), 0 } };
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (i < kBoardRows)
            out.append(QJsonObject { { QStringLiteral("name"), hub().displayName(rows[i].first) },
                { QStringLiteral("v"), rows[i].second } });
        if (rows[i].first == call.user->id)
            me = { { QStringLiteral("rank"), int(i + 1) }, { QStringLiteral("v"), rows[i].second } };
    }
    return HubReply::ok({ { QStringLiteral("rows"), out }, { QStringLiteral("me"), me } });
}

QJsonObject HubGifts::save() const
{
    QJsonArray catalog;
    for (const Gift& g : m_catalog) {
        catalog.append(toJson(g));
    }
    QJsonArray received;
    for (const Given& g : m_received) {
        received.append(QJsonObject { { QStringLiteral("from"), hub().username(g.from) },
            { QStringLiteral("to"), hub().username(g.to) }, { QStringLiteral("gift_id"), g.giftId },
            { QStringLiteral("count"), g.count }, { QStringLiteral("gems"), g.gems },
            { QStringLiteral("intimacy"), g.intimacy }, { QStringLiteral("ts"), g.ts },
            { QStringLiteral("room_id"), g.roomId } });
    }
    return { { QStringLiteral("catalog"), catalog }, { QStringLiteral("received"), received },
        { QStringLiteral("intimacy_daily_cap"), m_intimacyDailyCap } };
}

QString HubGifts::load(const QJsonObject& state)
{
    QList<Gift> catalog = m_catalog;
    if (state.contains(QStringLiteral("catalog"))) {
        catalog.clear();
        for (const QJsonValue& v : state.value(QStringLiteral("catalog")).toArray()) {
            const QJsonObject o = v.toObject();
            const Gift g { o.value(QStringLiteral("id")).toInt(), o.value(QStringLiteral("name")).toString(),
                o.value(QStringLiteral("tier")).toString(), o.value(QStringLiteral("price")).toInt(),
                o.value(QStringLiteral("intimacy")).toInt() };
            if (g.id < 1)
                return QStringLiteral("a gift needs an id above 0");
            catalog.append(g);
        }
    }
    QList<Given> received = m_received;
    if (state.contains(QStringLiteral("received"))) {
        received.clear();
        for (const QJsonValue& v : state.value(QStringLiteral("received")).toArray()) {
            const QJsonObject o = v.toObject();
            const Given g { hub().userId(o.value(QStringLiteral("from")).toString()),
                hub().userId(o.value(QStringLiteral("to")).toString()), o.value(QStringLiteral("gift_id")).toInt(),
                o.value(QStringLiteral("count")).toInt(), o.value(QStringLiteral("gems")).toInteger(),
                o.value(QStringLiteral("intimacy")).toInteger(), o.value(QStringLiteral("ts")).toString(),
                o.value(QStringLiteral("room_id")).toInteger() };
            if (!g.from || !g.to)
                return QStringLiteral("a gift between unknown users");
            received.append(g);
        }
    }
    m_catalog = catalog;
    m_received = received;
    m_intimacyDailyCap = state.value(QStringLiteral("intimacy_daily_cap")).toInteger(m_intimacyDailyCap);
    return {};
}
