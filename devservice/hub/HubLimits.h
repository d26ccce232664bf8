#pragma once

#include "HubRouter.h"
#include "HubTopic.h"

#include <QHash>
#include <QList>

// Rate limits: how often one caller may do one thing within a time window,
// on the hub's clock. A request over the limit is answered 429 by the
// endpoint; it does not count as a use.
//
// State "limits": {"<action>": {"count", "window_ms"}} for the actions
// "probe", "heartbeat", "state", "chat", "announcement", "friend_request"
// and "dm". The uses themselves are not kept.
class HubLimits : public HubTopic {
public:
    explicit HubLimits(HubContext& hub);

    QString key() const override { return QStringLiteral("limits"); }
    void addRoutes(HubRouter&) override { }
    void seed() override;
    QJsonObject save() const override;
    QString load(const QJsonObject& state) override;

    // Counts one use of `action` by `who` and tells whether it was within the limit.
    bool allow(const QString& action, const QString& who);
    // The 429 answer of an endpoint.
    static HttpResponse tooMany(const QString& detail);

    struct Limit {
        int count = 0;
        qint64 windowMs = 0;
    };

private:
    QHash<QString, Limit> m_limits;
    QHash<QString, QList<qint64>> m_uses; // "<action>\n<who>" -> times
};
