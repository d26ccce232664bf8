#include "DiscoveryArea.h"

#include <QJsonArray>

DiscoveryArea::DiscoveryArea(ServiceCore& core, QObject* parent)
    : HttpArea(core, false, parent)
    , m_gateways(defaultGateways())
{
    addRoute("GET", QStringLiteral("/api/gateway"), [this](const HttpRequest& r) { return gateways(r); });
}

QString DiscoveryArea::defaultAddress() const
{
    return QStringLiteral(KESTAL_DEV_DISCOVERY_HOST ":3724");
}

QStringList DiscoveryArea::defaultGateways()
{
    return QStringLiteral(KESTAL_DEV_GATEWAY_CANDIDATES).split(QLatin1Char(','), Qt::SkipEmptyParts);
}

HttpResponse DiscoveryArea::gateways(const HttpRequest&)
{
    if (!m_raw.isEmpty())
        return HttpResponse::raw(200, m_raw, QByteArrayLiteral("application/json"));
    QJsonArray list;
    for (const QString& host : m_gateways)
        list.append(QJsonObject { { QStringLiteral("host"), host } });
    QJsonObject reply { { QStringLiteral("gateways"), list } };
    if (!m_ip.isEmpty())
        reply.insert(QStringLiteral("ip"), m_ip);
    return HttpResponse::json(200, reply);
}

QJsonObject DiscoveryArea::state() const
{
    return {
        { QStringLiteral("gateways"), QJsonArray::fromStringList(m_gateways) },
        { QStringLiteral("ip"), m_ip },
        { QStringLiteral("raw"), QString::fromUtf8(m_raw) },
    };
}

QString DiscoveryArea::setState(const QJsonObject& patch)
{
    QStringList gateways = m_gateways;
    if (patch.contains(QStringLiteral("gateways"))) {
        if (!patch.value(QStringLiteral("gateways")).isArray())
            return QStringLiteral("gateways must be an array of texts");
        gateways.clear();
        for (const QJsonValue& v : patch.value(QStringLiteral("gateways")).toArray()) {
            if (!v.isString())
                return QStringLiteral("gateways must be an array of texts");
            gateways.append(v.toString());
        }
    }
    if (patch.contains(QStringLiteral("ip")) && !patch.value(QStringLiteral("ip")).isString())
        return QStringLiteral("ip must be a text");
    if (patch.contains(QStringLiteral("raw")) && !patch.value(QStringLiteral("raw")).isString())
        return QStringLiteral("raw must be a text");
    m_gateways = gateways;
    if (patch.contains(QStringLiteral("ip")))
        m_ip = patch.value(QStringLiteral("ip")).toString();
    if (patch.contains(QStringLiteral("raw")))
        m_raw = patch.value(QStringLiteral("raw")).toString().toUtf8();
    return {};
}

void DiscoveryArea::reset()
{
    m_gateways = defaultGateways();
    m_ip.clear();
    m_raw.clear();
}
