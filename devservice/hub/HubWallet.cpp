#include "HubWallet.h"

#include "HubAccounts.h"
#include "HubContext.h"
#include "HubFields.h"
#include "HubMetrics.h"
#include "HubReply.h"
#include "HubSessions.h"

#include <QJsonArray>

#include <climits>
#include <tuple>

HubWallet::HubWallet(HubContext& hub)
    : HubTopic(hub)
{
}

void HubWallet::addRoutes(HubRouter& r)
{
    using R = HubRouter;
    r.add("GET", QStringLiteral("/api/wallet"), R::Bearer, [this](HubCall& c) { return my(c); });
    r.add("POST", QStringLiteral("/api/redeem"), R::Bearer | R::Json, [this](HubCall& c) { return redeem(c); });
    r.add("POST", QStringLiteral("/api/wallet/playtime"), R::Bearer | R::Json,
        [this](HubCall& c) { return playtime(c); });
}

void HubWallet::seed()
{
    m_balances.clear();
    const QList<std::tuple<const char*, int, int>> balances = { { "demo", 500, 1200 }, { "alice", 2000, 300 },
        { "bob", 100, 100 }, { "carol", 100, 100 }, { "dave", 800, 500 } };
    for (const auto& [name, gems, coins] : balances) {
        if (const int id = hub().userId(QString::fromLatin1(name)))
            m_balances.insert(id, { gems, coins });
    }
    m_codes = { { QStringLiteral("KESTAL2024"), 200, 0, {} }, { QStringLiteral("WELCOME"), 50, 0, {} },
        { QStringLiteral("LIMITED1"), 500, 1, {} } };
    m_coinsPerMinute = 1;
}

bool HubWallet::spendGems(int userId, int amount)
{
    Balance& b = m_balances[userId];
    if (amount < 0 || b.gems < amount)
        return false;
    b.gems -= amount;
    return true;
}

void HubWallet::addCoins(int userId, int amount)
{
    m_balances[userId].coins += amount;
}

void HubWallet::addGems(int userId, int amount)
{
    m_balances[userId].gems += amount;
}

void HubWallet::forgetUser(int userId)
{
    m_balances.remove(userId);
    for (Code& c : m_codes)
        c.usedBy.removeAll(userId);
}

HttpResponse HubWallet::my(HubCall& call)
{
    const int id = call.user->id;
    return HubReply::ok({ { QStringLiteral("balance"),
        QJsonObject { { QStringLiteral("gems"), gems(id) }, { QStringLiteral("coins"), coins(id) } } } });
}

HttpResponse HubWallet::redeem(HubCall& call)
{
    HubFields f(call.body);
    const QString text = f.text("code");
    if (!f.ok())
        return f.error();
    // Codes are stored in upper case and compared as sent: the launcher trims
    // and upper-cases them.
    const auto it = std::find_if(m_codes.begin(), m_codes.end(), [&](const Code& c) { return c.code == text; });
    if (it == m_codes.end())
        return HubReply::refuse(404, QStringLiteral("兑换码不存在"));
    const int id = call.user->id;
    if (it->usedBy.contains(id))
        return HubReply::refuse(409, QStringLiteral("这个兑换码你已经用过了"));
    if (it->maxUses > 0 && it->usedBy.size() >= it->maxUses)
        return HubReply::refuse(410, QStringLiteral("兑换码已被领完"));
    it->usedBy.append(id);
    addCoins(id, it->coins);
    return HubReply::ok({ { QStringLiteral("granted"), QJsonObject { { QStringLiteral("coins"), it->coins } } } });
}

HttpResponse HubWallet::playtime(HubCall& call)
{
    HubFields f(call.body);
    const QString sessionId = f.text("session_id");
    const QString memberToken = f.text("member_token");
    const qint64 minutes = f.integer("minutes");
    if (f.ok() && minutes < 1)
        f.reject("minutes", QStringLiteral("must be at least 1"));
    if (!f.ok())
        return f.error();
    // A client's own count of minutes is not trusted: the session grants at
    // most the minutes the member really spent in it since the last report.
    int minutesGranted = 0;
    const HttpResponse refusal
        = hub().sessions().creditPlaytime(sessionId, memberToken, call.user->id, minutes, &minutesGranted);
    if (refusal.status != 200)
        return refusal;
    const int granted = minutesGranted * m_coinsPerMinute;
    addCoins(call.user->id, granted);
    hub().record(call.user->id, HubMetric::kPlayMinutes, minutesGranted);
    return HubReply::ok({ { QStringLiteral("granted"), granted } });
}

QJsonObject HubWallet::save() const
{
    QJsonObject balances;
    for (auto it = m_balances.cbegin(); it != m_balances.cend(); ++it) {
        balances.insert(hub().username(it.key()),
            QJsonObject { { QStringLiteral("gems"), it->gems }, { QStringLiteral("coins"), it->coins } });
    }
    QJsonArray codes;
    for (const Code& c : m_codes) {
        QJsonArray usedBy;
        for (int id : c.usedBy)
            usedBy.append(hub().username(id));
        codes.append(QJsonObject { { QStringLiteral("code"), c.code }, { QStringLiteral("coins"), c.coins },
            { QStringLiteral("max_uses"), c.maxUses }, { QStringLiteral("used_by"), usedBy } });
    }
    return { { QStringLiteral("balances"), balances }, { QStringLiteral("codes"), codes },
        { QStringLiteral("coins_per_minute"), m_coinsPerMinute } };
}

QString HubWallet::load(const QJsonObject& state)
{
    QHash<int, Balance> balances = m_balances;
    const QJsonObject b = state.value(QStringLiteral("balances")).toObject();
    for (auto it = b.begin(); it != b.end(); ++it) {
        const int id = hub().userId(it.key());
        if (!id)
            return QStringLiteral("balance of an unknown user: ") + it.key();
        const QJsonObject o = it.value().toObject();
        balances[id] = { o.value(QStringLiteral("gems")).toInt(), o.value(QStringLiteral("coins")).toInt() };
    }
    QList<Code> codes = m_codes;
    if (state.contains(QStringLiteral("codes"))) {
        codes.clear();
        for (const QJsonValue& v : state.value(QStringLiteral("codes")).toArray()) {
            const QJsonObject o = v.toObject();
            Code c { o.value(QStringLiteral("code")).toString(), o.value(QStringLiteral("coins")).toInt(),
                o.value(QStringLiteral("max_uses")).toInt(), {} };
            for (const QJsonValue& u : o.value(QStringLiteral("used_by")).toArray()) {
                if (const int id = hub().userId(u.toString()))
                    c.usedBy.append(id);
            }
            codes.append(c);
        }
    }
    m_balances = balances;
    m_codes = codes;
    m_coinsPerMinute = state.value(QStringLiteral("coins_per_minute")).toInt(m_coinsPerMinute);
    return {};
}
