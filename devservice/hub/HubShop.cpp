#include "HubShop.h"

#include "HubAccounts.h"
#include "HubContext.h"
#include "HubFields.h"
#include "HubLists.h"
#include "HubMetrics.h"
#include "HubReply.h"
#include "HubWallet.h"

#include <QJsonArray>

#include <climits>

QJsonObject HubShop::toJson(const Item& i)
{
    return { { QStringLiteral("id"), i.id }, { QStringLiteral("name"), i.name },
        { QStringLiteral("price_gems"), i.priceGems }, { QStringLiteral("orig_price"), i.origPrice },
        { QStringLiteral("limit_per_user"), i.limitPerUser }, { QStringLiteral("effect"), i.effect },
        { QStringLiteral("desc"), i.desc } };
}

HubShop::HubShop(HubContext& hub)
    : HubTopic(hub)
{
}

void HubShop::addRoutes(HubRouter& r)
{
    using R = HubRouter;
    r.add("GET", QStringLiteral("/api/shop"), R::Bearer, [this](HubCall& c) { return catalog(c); });
    r.add("GET", QStringLiteral("/api/shop/inventory"), R::Bearer, [this](HubCall& c) { return inventory(c); });
    r.add("POST", QStringLiteral("/api/shop/buy"), R::Bearer | R::Json, [this](HubCall& c) { return buy(c); });
}

void HubShop::seed()
{
    m_items = {
        { 1, QStringLiteral("改名卡"), 60, 100, 0, kRenameEffect, QStringLiteral("三个月冷却内也能改一次昵称") },
        { 2, QStringLiteral("金色头像框"), 200, 200, 1, QStringLiteral("frame_gold"),
            QStringLiteral("头像外圈的金色边框") },
        { 3, QStringLiteral("入场特效"), 30, 50, 5, QStringLiteral("entrance"), QStringLiteral("进房间时的出场特效") },
    };
    m_inventory.clear();
    m_bought.clear();
    if (const int demo = hub().userId(QStringLiteral("demo"))) {
        m_inventory[demo][1] = 1;
        m_bought[demo][1] = 1;
    }
}

void HubShop::forgetUser(int userId)
{
    m_inventory.remove(userId);
    m_bought.remove(userId);
}

const HubShop::Item* HubShop::item(int id) const
{
    for (const Item& i : m_items) {
        if (i.id == id)
            return &i;
    }
    return nullptr;
}

bool HubShop::useItem(int userId, const QString& effect)
{
    Counts& held = m_inventory[userId];
    for (auto it = held.begin(); it != held.end(); ++it) {
        const Item* i = item(it.key());
        if (i && i->effect == effect && it.value() > 0) {
            if (--it.value() == 0)
                held.erase(it);
            return true;
        }
    }
    return false;
}

HttpResponse HubShop::catalog(HubCall&)
{
    QJsonArray items;
    for (const Item& i : m_items) {
        items.append(toJson(i));
    }
    hub().lists().fill(QStringLiteral("shop"), items, [](int i) {
        return toJson({ HubLists::kFirstId + i, QStringLiteral("道具%1").arg(i), 10 + i % 500, i % 3 ? 0 : 20 + i % 500,
            i % 4, QStringLiteral("none"), QStringLiteral("第%1号货架上的小玩意").arg(i) });
    });
    return HubReply::ok({ { QStringLiteral("items"), items } });
}

HttpResponse HubShop::inventory(HubCall& call)
{
    QJsonArray items;
    const Counts held = m_inventory.value(call.user->id);
    for (auto it = held.cbegin(); it != held.cend(); ++it) {
        const Item* i = item(it.key());
        if (it.value() <= 0)
            continue;
        items.append(
            QJsonObject { { QStringLiteral("item_id"), it.key() }, { QStringLiteral("name"), i ? i->name : QString() },
                { QStringLiteral("count"), it.value() }, { QStringLiteral("effect"), i ? i->effect : QString() } });
    }
    hub().lists().fill(QStringLiteral("inventory"), items, [](int i) {
        return QJsonObject { { QStringLiteral("item_id"), HubLists::kFirstId + i },
            { QStringLiteral("name"), QStringLiteral("道具%1").arg(i) }, { QStringLiteral("count"), 1 + i % 20 },
            { QStringLiteral("effect"), QStringLiteral("none") } };
    });
    return HubReply::ok({ { QStringLiteral("items"), items } });
}

HttpResponse HubShop::buy(HubCall& call)
{
    HubFields f(call.body);
    const qint64 itemId = f.integer("item_id");
    if (!f.ok())
        return f.error();
    const Item* i = itemId > 0 && itemId <= INT_MAX ? item(int(itemId)) : nullptr;
    if (!i)
        return HubReply::refuse(404, QStringLiteral("商品不存在"));
    const int id = call.user->id;
    if (i->limitPerUser > 0 && m_bought.value(id).value(i->id) >= i->limitPerUser)
        return HubReply::refuse(409, QStringLiteral("这件商品已达到限购数量"));
    if (!hub().wallet().spendGems(id, i->priceGems))
        return HubReply::refuse(400, QStringLiteral("钻石不够了"));
    ++m_bought[id][i->id];
    ++m_inventory[id][i->id];
    hub().record(id, HubMetric::kItemsBought);
    return HubReply::ok(
        { { QStringLiteral("spent"), i->priceGems }, { QStringLiteral("gems_left"), hub().wallet().gems(id) } });
}

QJsonObject HubShop::saveCounts(const QHash<int, Counts>& counts) const
{
    QJsonObject o;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        QJsonObject perItem;
        for (auto c = it->cbegin(); c != it->cend(); ++c)
            perItem.insert(QString::number(c.key()), c.value());
        o.insert(hub().username(it.key()), perItem);
    }
    return o;
}

QString HubShop::loadCounts(const QJsonObject& from, QHash<int, Counts>& into) const
{
    for (auto it = from.begin(); it != from.end(); ++it) {
        const int id = hub().userId(it.key());
        if (!id)
            return QStringLiteral("items of an unknown user: ") + it.key();
        Counts counts;
        const QJsonObject perItem = it.value().toObject();
        for (auto c = perItem.begin(); c != perItem.end(); ++c)
            counts.insert(c.key().toInt(), c.value().toInt());
        into[id] = counts;
    }
    return {};
}

QJsonObject HubShop::save() const
{
    QJsonArray items;
    for (const Item& i : m_items) {
        items.append(toJson(i));
    }
    return { { QStringLiteral("items"), items }, { QStringLiteral("inventory"), saveCounts(m_inventory) },
        { QStringLiteral("bought"), saveCounts(m_bought) } };
}

QString HubShop::load(const QJsonObject& state)
{
    QList<Item> items = m_items;
    if (state.contains(QStringLiteral("items"))) {
        items.clear();
        for (const QJsonValue& v : state.value(QStringLiteral("items")).toArray()) {
            const QJsonObject o = v.toObject();
            const Item i { o.value(QStringLiteral("id")).toInt(), o.value(QStringLiteral("name")).toString(),
                o.value(QStringLiteral("price_gems")).toInt(), o.value(QStringLiteral("orig_price")).toInt(),
                o.value(QStringLiteral("limit_per_user")).toInt(), o.value(QStringLiteral("effect")).toString(),
                o.value(QStringLiteral("desc")).toString() };
            if (i.id < 1)
                return QStringLiteral("a shop item needs an id above 0");
            items.append(i);
        }
    }
    QHash<int, Counts> inventory = m_inventory;
    QHash<int, Counts> bought = m_bought;
    QString error = loadCounts(state.value(QStringLiteral("inventory")).toObject(), inventory);
    if (error.isEmpty())
        error = loadCounts(state.value(QStringLiteral("bought")).toObject(), bought);
    if (!error.isEmpty())
        return error;
    m_items = items;
    m_inventory = inventory;
    m_bought = bought;
    return {};
}
