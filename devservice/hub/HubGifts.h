#pragma once

#include "HubRouter.h"
#include "HubTopic.h"

#include <QList>

// Gifts: the catalog, sending one (paid in gems; gems' worth becomes the
// receiver's charm), the receiver's gift wall and their fans.
//
// State "gifts": "catalog" ([{id, name, tier, price, intimacy}]),
// "received" ([{from, to, gift_id, count, gems, intimacy, ts, room_id}],
// oldest first).
class HubGifts : public HubTopic {
public:
    static constexpr int kMaxCount = 9999;

    explicit HubGifts(HubArea& hub);

    QString key() const override { return QStringLiteral("gifts"); }
    void addRoutes(HubRouter& router) override;
    void seed() override;
    QJsonObject save() const override;
    QString load(const QJsonObject& state) override;
    void forgetUser(int userId) override;

private:
    struct Gift {
        int id = 0;
        QString name;
        QString tier;
        int price = 0;
        int intimacy = 0;
    };
    struct Given {
        int from = 0;
        int to = 0;
        int giftId = 0;
        int count = 0;
        qint64 gems = 0;
        qint64 intimacy = 0;
        QString ts;
        qint64 roomId = 0;
    };

    HttpResponse catalog(HubCall& call);
    HttpResponse send(HubCall& call);
    HttpResponse wall(HubCall& call);
    HttpResponse rank(HubCall& call);

    // The catalog's form of a gift, which the state keeps too.
    static QJsonObject toJson(const Gift& gift);
    const Gift* gift(int id) const;
    void give(int from, int to, const Gift& gift, int count, qint64 roomId);

    QList<Gift> m_catalog;
    QList<Given> m_received;
};
