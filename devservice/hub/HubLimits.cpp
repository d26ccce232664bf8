#include "HubLimits.h"

#include "HubContext.h"
#include "HubReply.h"

namespace {

// Generous enough for the launcher's own pace (room polls every 3 s,
// heartbeats every minute), tight enough that a loop of clicks meets them.
QHash<QString, HubLimits::Limit> defaultLimits()
{
    return {
        { QStringLiteral("probe"), { 20, 60000 } },
        { QStringLiteral("heartbeat"), { 10, 60000 } },
        { QStringLiteral("state"), { 90, 60000 } },
        { QStringLiteral("chat"), { 5, 10000 } },
        { QStringLiteral("announcement"), { 5, 60000 } },
        { QStringLiteral("friend_request"), { 10, 60000 } },
        { QStringLiteral("dm"), { 10, 10000 } },
    };
}

} // namespace

HubLimits::HubLimits(HubContext& hub)
    : HubTopic(hub)
    , m_limits(defaultLimits())
{
}

void HubLimits::seed()
{
    m_limits = defaultLimits();
    m_uses.clear();
}

bool HubLimits::allow(const QString& action, const QString& who)
{
    const auto limit = m_limits.constFind(action);
    if (limit == m_limits.cend())
        return true;
    const qint64 now = hub().nowMs();
    QList<qint64>& uses = m_uses[action + QLatin1Char('\n') + who];
    uses.removeIf([&](qint64 t) { return t <= now - limit->windowMs || t > now; });
    if (uses.size() >= limit->count)
        return false;
    uses.append(now);
    return true;
}

HttpResponse HubLimits::tooMany(const QString& detail)
{
    HttpResponse r = HubReply::refuse(429, detail);
    r.setHeader("Retry-After", "60");
    return r;
}

QJsonObject HubLimits::save() const
{
    QJsonObject o;
    for (auto it = m_limits.cbegin(); it != m_limits.cend(); ++it) {
        o.insert(it.key(),
            QJsonObject { { QStringLiteral("count"), it->count }, { QStringLiteral("window_ms"), it->windowMs } });
    }
    return o;
}

QString HubLimits::load(const QJsonObject& state)
{
    QHash<QString, Limit> limits = m_limits;
    for (auto it = state.begin(); it != state.end(); ++it) {
        if (!limits.contains(it.key()))
            return QStringLiteral("no limit named ") + it.key();
        const QJsonObject o = it.value().toObject();
        Limit l { o.value(QStringLiteral("count")).toInt(limits[it.key()].count),
            o.value(QStringLiteral("window_ms")).toInteger(limits[it.key()].windowMs) };
        if (l.count < 0 || l.windowMs < 1)
            return it.key() + QStringLiteral(": count 0 or more, window_ms above 0");
        limits.insert(it.key(), l);
    }
    m_limits = limits;
    m_uses.clear();
    return {};
}
