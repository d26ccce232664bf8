#pragma once

#include "HubRouter.h"
#include "HubTopic.h"

#include <QList>

// Recharge packs and orders. Paying happens on a payment page outside the
// hub: an order stays "pending" until that page's outcome arrives, which the
// dev hub takes from its state ("pay" in a patch, or "auto_pay" for orders
// paid at once). A paid order grants its gems, with the pack's first-charge
// bonus when it is the user's first paid order of that pack.
//
// State "recharge": "enabled", "packs" ([{sku, yuan, gems, first_gems}]),
// "orders" ([{order_id, user, sku, yuan, gems, grant_gems, status
// ("pending" or "paid")}]), "next_order_id", "auto_pay", and in a patch
// only "pay" ([order_id]: the orders now paid).
class HubRecharge : public HubTopic {
public:
    explicit HubRecharge(HubContext& hub);

    QString key() const override { return QStringLiteral("recharge"); }
    void addRoutes(HubRouter& router) override;
    void seed() override;
    QJsonObject save() const override;
    QString load(const QJsonObject& state) override;
    void forgetUser(int userId) override;

private:
    struct Pack {
        QString sku;
        int yuan = 0;
        int gems = 0;
        int firstGems = 0;
    };
    struct Order {
        qint64 id = 0;
        int userId = 0;
        QString sku;
        int yuan = 0;
        int gems = 0;
        int grantGems = 0;
        bool paid = false;
    };

    HttpResponse packs(HubCall& call);
    HttpResponse order(HubCall& call);
    bool firstCharge(int userId, const QString& sku) const;
    void pay(Order& order);

    bool m_enabled = true;
    bool m_autoPay = false;
    QList<Pack> m_packs;
    QList<Order> m_orders;
    qint64 m_nextOrderId = 1;
};
