#pragma once

#include "HubRouter.h"
#include "HubTopic.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>

#include <optional>

// Tasks and reward tracks. Other topics report what a user did (record());
// a task is done when its metric reached the target within its period (the
// day, the ISO week, or for growth tasks ever). Claiming a task grants coins
// and sparks; the week's sparks fill the chest track, the day's gift gems
// the charm (received) and power (sent) tracks, whose tiers grant coins.
//
// State "tasks": "definitions" ({daily, weekly, growth: [{code, name,
// metric, target, sparks, coins}], track, charm, power: [{code, need,
// coins}]}), "progress" ({user: {"<period>/<metric>": n}}, periods
// "d:yyyy-MM-dd", "w:yyyy-Www", "all"), "claimed" ({user: ["<period>/<code>"]}).
class HubTasks : public HubTopic {
public:
    explicit HubTasks(HubContext& hub);

    QString key() const override { return QStringLiteral("tasks"); }
    void addRoutes(HubRouter& router) override;
    void seed() override;
    QJsonObject save() const override;
    QString load(const QJsonObject& state) override;
    void forgetUser(int userId) override;

    void record(int userId, const QString& metric, int amount = 1);

private:
    struct TaskDef {
        QString code;
        QString name;
        QString metric;
        int target = 1;
        int sparks = 0;
        int coins = 0;
    };
    struct TierDef {
        QString code;
        int need = 0;
        int coins = 0;
    };
    // The six lists, in the order of the snapshot.
    enum class List { Daily, Weekly, Growth, Track, Charm, Power };
    struct Grant {
        int coins = 0;
        int sparks = 0;
    };

    HttpResponse snapshot(HubCall& call);
    HttpResponse claim(HubCall& call);
    HttpResponse claimAll(HubCall& call);

    QString period(List list) const;
    int counter(int userId, const QString& period, const QString& metric) const;
    int tierValue(int userId, List list) const;
    bool claimed(int userId, const QString& period, const QString& code) const;
    // Claims one task or tier when it is done and unclaimed.
    std::optional<Grant> take(int userId, List list, const QString& code);

    QMap<List, QList<TaskDef>> m_tasks;
    QMap<List, QList<TierDef>> m_tiers;
    QHash<int, QHash<QString, int>> m_progress;
    QHash<int, QSet<QString>> m_claimed;
};
