#pragma once

#include "HubRouter.h"
#include "HubTopic.h"

#include <QHash>
#include <QList>
#include <QMap>

// The diamond shop and the backpack: items bought with gems, kept until
// used. A rename card (effect "rename") is used by a nickname change inside
// the three-month wait.
//
// State "shop": "items" ([{id, name, price_gems, orig_price, limit_per_user
// (0: no limit), effect, desc}]), "inventory" ({user: {"<item id>": count}}),
// "bought" ({user: {"<item id>": count}}, what the limits count).
class HubShop : public HubTopic {
public:
    static inline const QString kRenameEffect = QStringLiteral("rename");

    explicit HubShop(HubContext& hub);

    QString key() const override { return QStringLiteral("shop"); }
    void addRoutes(HubRouter& router) override;
    void seed() override;
    QJsonObject save() const override;
    QString load(const QJsonObject& state) override;
    void forgetUser(int userId) override;

    // Uses up one held item with that effect; false when the user holds none.
    bool useItem(int userId, const QString& effect);

private:
    struct Item {
        int id = 0;
        QString name;
        int priceGems = 0;
        int origPrice = 0;
        int limitPerUser = 0;
        QString effect;
        QString desc;
    };
    using Counts = QMap<int, int>; // item id -> count

    HttpResponse catalog(HubCall& call);
    HttpResponse inventory(HubCall& call);
    HttpResponse buy(HubCall& call);

    // The catalog's form of an item, which the state keeps too.
    static QJsonObject toJson(const Item& item);
    const Item* item(int id) const;
    QString loadCounts(const QJsonObject& from, QHash<int, Counts>& into) const;
    QJsonObject saveCounts(const QHash<int, Counts>& counts) const;

    QList<Item> m_items;
    QHash<int, Counts> m_inventory;
    QHash<int, Counts> m_bought;
};
