#include "HubRecharge.h"

#include "HubAccounts.h"
#include "HubContext.h"
#include "HubFields.h"
#include "HubReply.h"
#include "HubWallet.h"

#include <QJsonArray>

HubRecharge::HubRecharge(HubContext& hub)
    : HubTopic(hub)
{
}

void HubRecharge::addRoutes(HubRouter& r)
{
    using R = HubRouter;
    r.add("GET", QStringLiteral("/api/recharge/packs"), R::Bearer, [this](HubCall& c) { return packs(c); });
    r.add("POST", QStringLiteral("/api/recharge/orders"), R::Bearer | R::Json, [this](HubCall& c) { return order(c); });
}

void HubRecharge::seed()
{
    m_enabled = true;
    m_autoPay = false;
    // The first charge of each pack adds 10 % of its gems, once: what the
    // recharge page's headline promises players.
    m_packs = {
        { QStringLiteral("gems_5"), 5, 50, 5 },
        { QStringLiteral("gems_20"), 20, 200, 20 },
        { QStringLiteral("gems_50"), 50, 500, 50 },
        { QStringLiteral("gems_100"), 100, 1000, 100 },
        { QStringLiteral("gems_500"), 500, 5000, 500 },
        { QStringLiteral("gems_1000"), 1000, 10000, 1000 },
    };
    m_orders.clear();
    m_nextOrderId = 20260001;
}

void HubRecharge::forgetUser(int userId)
{
    m_orders.removeIf([userId](const Order& o) { return o.userId == userId; });
}

bool HubRecharge::firstCharge(int userId, const QString& sku) const
{
    return std::none_of(m_orders.cbegin(), m_orders.cend(),
        [&](const Order& o) { return o.paid && o.userId == userId && o.sku == sku; });
}

void HubRecharge::pay(Order& o)
{
    if (o.paid)
        return;
    o.paid = true;
    hub().wallet().addGems(o.userId, o.gems + o.grantGems);
}

HttpResponse HubRecharge::packs(HubCall& call)
{
    QJsonArray out;
    for (const Pack& p : m_packs) {
        out.append(QJsonObject { { QStringLiteral("sku"), p.sku }, { QStringLiteral("yuan"), p.yuan },
            { QStringLiteral("gems"), p.gems }, { QStringLiteral("first_gems"), p.firstGems },
            { QStringLiteral("first_charge"), firstCharge(call.user->id, p.sku) } });
    }
    return HubReply::ok({ { QStringLiteral("enabled"), m_enabled }, { QStringLiteral("packs"), out } });
}

HttpResponse HubRecharge::order(HubCall& call)
{
    HubFields f(call.body);
    const QString sku = f.text("sku");
    if (!f.ok())
        return f.error();
    if (!m_enabled)
        return HubReply::refuse(403, QStringLiteral("充值暂未开放"));
    const auto pack = std::find_if(m_packs.cbegin(), m_packs.cend(), [&](const Pack& p) { return p.sku == sku; });
    if (pack == m_packs.cend())
        return HubReply::refuse(404, QStringLiteral("没有这个充值档位"));
    const int uid = call.user->id;
    // grant_gems is the first-charge bonus on top of the pack's gems: the
    // launcher shows gems + grant_gems as what arrives.
    Order o { m_nextOrderId++, uid, sku, pack->yuan, pack->gems, firstCharge(uid, sku) ? pack->firstGems : 0, false };
    m_orders.append(o);
    if (m_autoPay)
        pay(m_orders.last());
    return HubReply::ok({ { QStringLiteral("order_id"), o.id }, { QStringLiteral("yuan"), o.yuan },
        { QStringLiteral("gems"), o.gems }, { QStringLiteral("grant_gems"), o.grantGems } });
}

QJsonObject HubRecharge::save() const
{
    QJsonArray packs;
    for (const Pack& p : m_packs) {
        packs.append(QJsonObject { { QStringLiteral("sku"), p.sku }, { QStringLiteral("yuan"), p.yuan },
            { QStringLiteral("gems"), p.gems }, { QStringLiteral("first_gems"), p.firstGems } });
    }
    QJsonArray orders;
    for (const Order& o : m_orders) {
        orders.append(
            QJsonObject { { QStringLiteral("order_id"), o.id }, { QStringLiteral("user"), hub().username(o.userId) },
                { QStringLiteral("sku"), o.sku }, { QStringLiteral("yuan"), o.yuan },
                { QStringLiteral("gems"), o.gems }, { QStringLiteral("grant_gems"), o.grantGems },
                { QStringLiteral("status"), o.paid ? QStringLiteral("paid") : QStringLiteral("pending") } });
    }
    return { { QStringLiteral("enabled"), m_enabled }, { QStringLiteral("auto_pay"), m_autoPay },
        { QStringLiteral("packs"), packs }, { QStringLiteral("orders"), orders },
        { QStringLiteral("next_order_id"), m_nextOrderId } };
}

QString HubRecharge::load(const QJsonObject& state)
{
    QList<Pack> packs = m_packs;
    if (state.contains(QStringLiteral("packs"))) {
        packs.clear();
        for (const QJsonValue& v : state.value(QStringLiteral("packs")).toArray()) {
            const QJsonObject o = v.toObject();
            const Pack p { o.value(QStringLiteral("sku")).toString(), o.value(QStringLiteral("yuan")).toInt(),
                o.value(QStringLiteral("gems")).toInt(), o.value(QStringLiteral("first_gems")).toInt() };
            if (p.sku.isEmpty())
                return QStringLiteral("a pack needs a sku");
            packs.append(p);
        }
    }
    QList<Order> orders = m_orders;
    if (state.contains(QStringLiteral("orders"))) {
        orders.clear();
        for (const QJsonValue& v : state.value(QStringLiteral("orders")).toArray()) {
            const QJsonObject o = v.toObject();
            const Order x { o.value(QStringLiteral("order_id")).toInteger(),
                hub().userId(o.value(QStringLiteral("user")).toString()), o.value(QStringLiteral("sku")).toString(),
                o.value(QStringLiteral("yuan")).toInt(), o.value(QStringLiteral("gems")).toInt(),
                o.value(QStringLiteral("grant_gems")).toInt(),
                o.value(QStringLiteral("status")).toString() == QStringLiteral("paid") };
            if (x.id < 1 || !x.userId)
                return QStringLiteral("an order needs an order_id and a known user");
            orders.append(x);
        }
    }
    const QJsonArray paying = state.value(QStringLiteral("pay")).toArray();
    for (const QJsonValue& v : paying) {
        if (std::none_of(orders.cbegin(), orders.cend(), [&](const Order& o) { return o.id == v.toInteger(); }))
            return QStringLiteral("no order %1 to pay").arg(v.toInteger());
    }
    m_packs = packs;
    m_orders = orders;
    m_enabled = state.value(QStringLiteral("enabled")).toBool(m_enabled);
    m_autoPay = state.value(QStringLiteral("auto_pay")).toBool(m_autoPay);
    qint64 highest = 0;
    for (const Order& o : m_orders)
        highest = std::max(highest, o.id);
    m_nextOrderId = std::max(state.value(QStringLiteral("next_order_id")).toInteger(m_nextOrderId), highest + 1);
    for (const QJsonValue& v : paying) {
        for (Order& o : m_orders) {
            if (o.id == v.toInteger())
                pay(o);
        }
    }
    return {};
}
