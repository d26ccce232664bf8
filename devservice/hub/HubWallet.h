#pragma once

#include "HubRouter.h"
#include "HubTopic.h"

#include <QHash>
#include <QList>
#include <QStringList>

// Balances (gems, bought with money and spent in the shop and on gifts;
// coins, granted by codes, tasks and play time), gift codes and play-time
// rewards.
//
// State "wallet": "balances" ({user: {gems, coins}}), "codes" ([{code,
// coins, max_uses (0: no limit), used_by: [user]}]), "coins_per_minute".
class HubWallet : public HubTopic {
public:
    explicit HubWallet(HubContext& hub);

    QString key() const override { return QStringLiteral("wallet"); }
    void addRoutes(HubRouter& router) override;
    void seed() override;
    QJsonObject save() const override;
    QString load(const QJsonObject& state) override;
    void forgetUser(int userId) override;

    int gems(int userId) const { return m_balances.value(userId).gems; }
    int coins(int userId) const { return m_balances.value(userId).coins; }
    // False, and nothing spent, when the balance is too small.
    bool spendGems(int userId, int amount);
    void addCoins(int userId, int amount);
    void addGems(int userId, int amount);

private:
    struct Balance {
        int gems = 0;
        int coins = 0;
    };
    struct Code {
        QString code;
        int coins = 0;
        int maxUses = 0;
        QList<int> usedBy;
    };

    HttpResponse my(HubCall& call);
    HttpResponse redeem(HubCall& call);
    HttpResponse playtime(HubCall& call);

    QHash<int, Balance> m_balances;
    QList<Code> m_codes;
    int m_coinsPerMinute = 1;
};
