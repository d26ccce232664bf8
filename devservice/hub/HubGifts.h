#pragma once

#include "HubRouter.h"
#include "HubTopic.h"

#include <QList>

// Gifts: the catalog, sending one (paid in gems; gems' worth becomes the
// receiver's charm and the sender's power), the receiver's gift wall and
// their fans, intimacy between two people (gifts either way build it up, by
// at most the daily cap per pair and day on the hub's clock), and the power
// and charm boards.
//
// State "gifts": "catalog" ([{id, name, tier, price, intimacy}]),
// "received" ([{from, to, gift_id, count, gems, intimacy, ts, room_id}],
// oldest first), "intimacy_daily_cap".
class HubGifts : public HubTopic {
public:
    static constexpr int kMaxCount = 9999;
    static constexpr qint64 kDefaultIntimacyDailyCap = 500;

    explicit HubGifts(HubContext& hub);

    QString key() const override { return QStringLiteral("gifts"); }
    void addRoutes(HubRouter& router) override;
    void seed() override;
    QJsonObject save() const override;
    QString load(const QJsonObject& state) override;
    void forgetUser(int userId) override;

    int giftsSent(int userId) const;
    qint64 gemsReceived(int userId) const;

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
    HttpResponse intimacy(HubCall& call);
    HttpResponse leaderboard(HubCall& call);

    // The catalog's form of a gift, which the state keeps too.
    static QJsonObject toJson(const Gift& gift);
    const Gift* gift(int id) const;
    // Records a gift; the intimacy it added, after the daily cap.
    qint64 give(int from, int to, const Gift& gift, int count, qint64 roomId);

    QList<Gift> m_catalog;
    QList<Given> m_received;
    qint64 m_intimacyDailyCap = kDefaultIntimacyDailyCap;
};
