#include "HubTasks.h"

#include "HubAccounts.h"
#include "HubContext.h"
#include "HubFields.h"
#include "HubMetrics.h"
#include "HubReply.h"
#include "HubWallet.h"

#include <QDate>
#include <QDateTime>
#include <QJsonArray>

namespace {

const QString kAll = QStringLiteral("all");
const QString kSparks = QStringLiteral("sparks");

// The lists by their index in HubTasks::List, with their names in replies and state.
const QList<std::pair<int, QString>>& listNames()
{
    static const QList<std::pair<int, QString>> names
        = { { 0, QStringLiteral("daily") }, { 1, QStringLiteral("weekly") }, { 2, QStringLiteral("growth") },
              { 3, QStringLiteral("track") }, { 4, QStringLiteral("charm") }, { 5, QStringLiteral("power") } };
    return names;
}

} // namespace

HubTasks::HubTasks(HubContext& hub)
    : HubTopic(hub)
{
}

void HubTasks::addRoutes(HubRouter& r)
{
    using R = HubRouter;
    r.add("GET", QStringLiteral("/api/tasks"), R::Bearer, [this](HubCall& c) { return snapshot(c); });
    r.add("POST", QStringLiteral("/api/tasks/claim"), R::Bearer | R::Json, [this](HubCall& c) { return claim(c); });
    // The launcher sends an empty body here.
    r.add("POST", QStringLiteral("/api/tasks/claim_all"), R::Bearer, [this](HubCall& c) { return claimAll(c); });
}

void HubTasks::seed()
{
    m_tasks = {
        { List::Daily,
            { { QStringLiteral("daily_login"), QStringLiteral("每日登录"), HubMetric::kLogin, 1, 10, 20 },
                { QStringLiteral("daily_gift"), QStringLiteral("送出一份礼物"), HubMetric::kGiftsSent, 1, 10, 30 },
                { QStringLiteral("daily_play"), QStringLiteral("联机游戏 30 分钟"), HubMetric::kPlayMinutes, 30, 20,
                    50 } } },
        { List::Weekly,
            { { QStringLiteral("weekly_login"), QStringLiteral("本周登录 3 天"), HubMetric::kLogin, 3, 30, 60 },
                { QStringLiteral("weekly_gift"), QStringLiteral("本周送出 10 份礼物"), HubMetric::kGiftsSent, 10, 40,
                    100 } } },
        { List::Growth,
            { { QStringLiteral("growth_avatar"), QStringLiteral("上传自己的头像"), HubMetric::kAvatarUploaded, 1, 0,
                  100 },
                { QStringLiteral("growth_club"), QStringLiteral("加入一个俱乐部"), HubMetric::kClubJoined, 1, 0, 100 },
                { QStringLiteral("growth_shop"), QStringLiteral("在商城买一件东西"), HubMetric::kItemsBought, 1, 0,
                    50 } } },
    };
    m_tiers = {
        { List::Track,
            { { QStringLiteral("chest_1"), 30, 50 }, { QStringLiteral("chest_2"), 80, 120 },
                { QStringLiteral("chest_3"), 150, 300 } } },
        { List::Charm, { { QStringLiteral("charm_1"), 10, 10 }, { QStringLiteral("charm_2"), 100, 50 } } },
        { List::Power, { { QStringLiteral("power_1"), 10, 10 }, { QStringLiteral("power_2"), 100, 50 } } },
    };
    m_progress.clear();
    m_claimed.clear();
}

void HubTasks::forgetUser(int userId)
{
    m_progress.remove(userId);
    m_claimed.remove(userId);
}

QString HubTasks::period(List list) const
{
    const QDate today = QDateTime::fromMSecsSinceEpoch(hub().nowMs()).date();
    switch (list) {
    case List::Daily:
    case List::Charm:
    case List::Power:
        return QStringLiteral("d:") + today.toString(Qt::ISODate);
    case List::Weekly:
    case List::Track: {
        int year = 0;
        const int week = today.weekNumber(&year);
        return QStringLiteral("w:%1-W%2").arg(year).arg(week, 2, 10, QLatin1Char('0'));
    }
    case List::Growth:
        break;
    }
    return kAll;
}

void HubTasks::record(int userId, const QString& metric, int amount)
{
    if (amount <= 0)
        return;
    const QString day = period(List::Daily);
    const QString week = period(List::Weekly);
    QHash<QString, int>& p = m_progress[userId];
    // Only this day's and this week's counters matter from now on.
    p.removeIf([&](const auto& it) {
        const QString k = it.key();
        return (k.startsWith(QStringLiteral("d:")) && !k.startsWith(day + QLatin1Char('/')))
            || (k.startsWith(QStringLiteral("w:")) && !k.startsWith(week + QLatin1Char('/')));
    });
    if (metric == HubMetric::kLogin) {
        // Logins count in days: the weekly count is the number of days with one.
        if (p.value(day + QStringLiteral("/") + HubMetric::kLogin) > 0)
            return;
        amount = 1;
    }
    for (const QString& scope : { day, week, kAll })
        p[scope + QLatin1Char('/') + metric] += amount;
}

int HubTasks::counter(int userId, const QString& period, const QString& metric) const
{
    return m_progress.value(userId).value(period + QLatin1Char('/') + metric);
}

int HubTasks::tierValue(int userId, List list) const
{
    if (list == List::Track)
        return counter(userId, period(List::Track), kSparks);
    return counter(userId, period(list), list == List::Charm ? HubMetric::kGemsReceived : HubMetric::kGemsSent);
}

bool HubTasks::claimed(int userId, const QString& period, const QString& code) const
{
    return m_claimed.value(userId).contains(period + QLatin1Char('/') + code);
}

std::optional<HubTasks::Grant> HubTasks::take(int userId, List list, const QString& code)
{
    const QString p = period(list);
    if (claimed(userId, p, code))
        return std::nullopt;
    std::optional<Grant> grant;
    for (const TaskDef& t : m_tasks.value(list)) {
        if (t.code == code && counter(userId, p, t.metric) >= t.target)
            grant = Grant { t.coins, t.sparks };
    }
    for (const TierDef& t : m_tiers.value(list)) {
        if (t.code == code && tierValue(userId, list) >= t.need)
            grant = Grant { t.coins, 0 };
    }
    if (!grant)
        return std::nullopt;
    m_claimed[userId].insert(p + QLatin1Char('/') + code);
    hub().wallet().addCoins(userId, grant->coins);
    if (grant->sparks > 0)
        m_progress[userId][period(List::Track) + QLatin1Char('/') + kSparks] += grant->sparks;
    return grant;
}

HttpResponse HubTasks::snapshot(HubCall& call)
{
    const int id = call.user->id;
    QJsonObject o {
        { QStringLiteral("period_day"), period(List::Daily).mid(2) },
        { QStringLiteral("period_week"), period(List::Weekly).mid(2) },
        { QStringLiteral("week_sparks"), tierValue(id, List::Track) },
        { QStringLiteral("charm_value"), tierValue(id, List::Charm) },
        { QStringLiteral("power_value"), tierValue(id, List::Power) },
    };
    for (const auto& [index, name] : listNames()) {
        const List list = List(index);
        const QString p = period(list);
        QJsonArray rows;
        for (const TaskDef& t : m_tasks.value(list)) {
            const int progress = counter(id, p, t.metric);
            rows.append(QJsonObject { { QStringLiteral("code"), t.code }, { QStringLiteral("name"), t.name },
                { QStringLiteral("target"), t.target }, { QStringLiteral("progress"), std::min(progress, t.target) },
                { QStringLiteral("sparks"), t.sparks }, { QStringLiteral("coins"), t.coins },
                { QStringLiteral("done"), progress >= t.target },
                { QStringLiteral("claimed"), claimed(id, p, t.code) } });
        }
        for (const TierDef& t : m_tiers.value(list)) {
            const bool taken = claimed(id, p, t.code);
            rows.append(QJsonObject { { QStringLiteral("code"), t.code }, { QStringLiteral("need"), t.need },
                { QStringLiteral("coins"), t.coins }, { QStringLiteral("claimed"), taken },
                { QStringLiteral("reachable"), !taken && tierValue(id, list) >= t.need } });
        }
        o.insert(name, rows);
    }
    return HubReply::ok(o);
}

HttpResponse HubTasks::claim(HubCall& call)
{
    HubFields f(call.body);
    const QString code = f.text("code");
    if (!f.ok())
        return f.error();
    const int id = call.user->id;
    for (const auto& [index, name] : listNames()) {
        const List list = List(index);
        const bool known = std::any_of(m_tasks.value(list).cbegin(), m_tasks.value(list).cend(),
                               [&](const TaskDef& t) { return t.code == code; })
            || std::any_of(m_tiers.value(list).cbegin(), m_tiers.value(list).cend(),
                [&](const TierDef& t) { return t.code == code; });
        if (!known)
            continue;
        if (claimed(id, period(list), code))
            return HubReply::refuse(409, QStringLiteral("奖励已经领过了"));
        const std::optional<Grant> grant = take(id, list, code);
        if (!grant)
            return HubReply::refuse(400, QStringLiteral("任务还没完成"));
        return HubReply::ok(
            { { QStringLiteral("coins"), grant->coins }, { QStringLiteral("sparks_added"), grant->sparks } });
    }
    return HubReply::refuse(404, QStringLiteral("没有这个任务"));
}

HttpResponse HubTasks::claimAll(HubCall& call)
{
    const int id = call.user->id;
    Grant total;
    // Tasks first: their sparks may open chest tiers in the same go.
    for (const List list : { List::Daily, List::Weekly, List::Growth, List::Track, List::Charm, List::Power }) {
        QStringList codes;
        for (const TaskDef& t : m_tasks.value(list))
            codes << t.code;
        for (const TierDef& t : m_tiers.value(list))
            codes << t.code;
        for (const QString& code : codes) {
            if (const std::optional<Grant> g = take(id, list, code)) {
                total.coins += g->coins;
                total.sparks += g->sparks;
            }
        }
    }
    return HubReply::ok({ { QStringLiteral("coins"), total.coins }, { QStringLiteral("sparks_added"), total.sparks } });
}

QJsonObject HubTasks::save() const
{
    QJsonObject definitions;
    for (const auto& [index, name] : listNames()) {
        const List list = List(index);
        QJsonArray rows;
        for (const TaskDef& t : m_tasks.value(list)) {
            rows.append(QJsonObject { { QStringLiteral("code"), t.code }, { QStringLiteral("name"), t.name },
                { QStringLiteral("metric"), t.metric }, { QStringLiteral("target"), t.target },
                { QStringLiteral("sparks"), t.sparks }, { QStringLiteral("coins"), t.coins } });
        }
        for (const TierDef& t : m_tiers.value(list)) {
            rows.append(QJsonObject { { QStringLiteral("code"), t.code }, { QStringLiteral("need"), t.need },
                { QStringLiteral("coins"), t.coins } });
        }
        definitions.insert(name, rows);
    }
    QJsonObject progress;
    for (auto it = m_progress.cbegin(); it != m_progress.cend(); ++it) {
        QJsonObject counters;
        for (auto c = it->cbegin(); c != it->cend(); ++c)
            counters.insert(c.key(), c.value());
        progress.insert(hub().username(it.key()), counters);
    }
    QJsonObject claimedCodes;
    for (auto it = m_claimed.cbegin(); it != m_claimed.cend(); ++it) {
        QStringList codes(it->cbegin(), it->cend());
        codes.sort();
        claimedCodes.insert(hub().username(it.key()), QJsonArray::fromStringList(codes));
    }
    return { { QStringLiteral("definitions"), definitions }, { QStringLiteral("progress"), progress },
        { QStringLiteral("claimed"), claimedCodes } };
}

QString HubTasks::load(const QJsonObject& state)
{
    QMap<List, QList<TaskDef>> tasks = m_tasks;
    QMap<List, QList<TierDef>> tiers = m_tiers;
    const QJsonObject definitions = state.value(QStringLiteral("definitions")).toObject();
    for (const auto& [index, name] : listNames()) {
        if (!definitions.contains(name))
            continue;
        const List list = List(index);
        const bool isTrack = list == List::Track || list == List::Charm || list == List::Power;
        tasks.remove(list);
        tiers.remove(list);
        for (const QJsonValue& v : definitions.value(name).toArray()) {
            const QJsonObject o = v.toObject();
            const QString code = o.value(QStringLiteral("code")).toString();
            if (code.isEmpty())
                return name + QStringLiteral(": an entry needs a code");
            if (isTrack) {
                tiers[list].append(
                    { code, o.value(QStringLiteral("need")).toInt(), o.value(QStringLiteral("coins")).toInt() });
            } else {
                tasks[list].append({ code, o.value(QStringLiteral("name")).toString(),
                    o.value(QStringLiteral("metric")).toString(), o.value(QStringLiteral("target")).toInt(1),
                    o.value(QStringLiteral("sparks")).toInt(), o.value(QStringLiteral("coins")).toInt() });
            }
        }
    }
    QHash<int, QHash<QString, int>> progress = m_progress;
    const QJsonObject p = state.value(QStringLiteral("progress")).toObject();
    for (auto it = p.begin(); it != p.end(); ++it) {
        const int id = hub().userId(it.key());
        if (!id)
            return QStringLiteral("progress of an unknown user: ") + it.key();
        QHash<QString, int> counters;
        const QJsonObject c = it.value().toObject();
        for (auto k = c.begin(); k != c.end(); ++k)
            counters.insert(k.key(), k.value().toInt());
        progress[id] = counters;
    }
    QHash<int, QSet<QString>> claimedCodes = m_claimed;
    const QJsonObject c = state.value(QStringLiteral("claimed")).toObject();
    for (auto it = c.begin(); it != c.end(); ++it) {
        const int id = hub().userId(it.key());
        if (!id)
            return QStringLiteral("claims of an unknown user: ") + it.key();
        QSet<QString> codes;
        for (const QJsonValue& v : it.value().toArray())
            codes.insert(v.toString());
        claimedCodes[id] = codes;
    }
    m_tasks = tasks;
    m_tiers = tiers;
    m_progress = progress;
    m_claimed = claimedCodes;
    return {};
}
