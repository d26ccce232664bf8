#include "HubReleases.h"

#include "HubReply.h"

HubReleases::HubReleases(HubContext& hub)
    : HubTopic(hub)
{
}

void HubReleases::addRoutes(HubRouter& r)
{
    r.add("GET", QStringLiteral("/api/releases/latest"), HubRouter::Public, [this](HubCall&) {
        if (m_version.isEmpty())
            return HubReply::refuse(404, QStringLiteral("还没有发布版本"));
        return HubReply::ok(save());
    });
}

void HubReleases::seed()
{
    m_version = QStringLiteral(KESTAL_DEV_VERSION);
    m_downloadUrl = QStringLiteral("https://" KESTAL_DEV_CDN_HOST "/releases/Kestal-" KESTAL_DEV_VERSION ".zip");
    m_notes = QStringLiteral("当前版本");
    m_mandatory = false;
}

QJsonObject HubReleases::save() const
{
    return { { QStringLiteral("version"), m_version }, { QStringLiteral("download_url"), m_downloadUrl },
        { QStringLiteral("notes"), m_notes }, { QStringLiteral("mandatory"), m_mandatory } };
}

QString HubReleases::load(const QJsonObject& state)
{
    m_version = state.value(QStringLiteral("version")).toString(m_version);
    m_downloadUrl = state.value(QStringLiteral("download_url")).toString(m_downloadUrl);
    m_notes = state.value(QStringLiteral("notes")).toString(m_notes);
    m_mandatory = state.value(QStringLiteral("mandatory")).toBool(m_mandatory);
    return {};
}
