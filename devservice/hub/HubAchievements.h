#pragma once

#include "HubRouter.h"
#include "HubTopic.h"

// Achievements, worked out from what the other topics keep (matches, gifts,
// friends, clubs), so an action anywhere shows here at once. A one-time
// achievement is reached at its target; a "cycle" one counts how often its
// target was reached. Each completion gives its XP; every "xp_per_level" XP
// is one achievement level.
//
// State "achievements": "xp_per_level".
class HubAchievements : public HubTopic {
public:
    static constexpr int kDefaultXpPerLevel = 100;

    explicit HubAchievements(HubContext& hub);

    QString key() const override { return QStringLiteral("achievements"); }
    void addRoutes(HubRouter& router) override;
    void seed() override { m_xpPerLevel = kDefaultXpPerLevel; }
    QJsonObject save() const override;
    QString load(const QJsonObject& state) override;

private:
    HttpResponse list(HubCall& call);

    int m_xpPerLevel = kDefaultXpPerLevel;
};
