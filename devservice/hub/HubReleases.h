#pragma once

#include "HubRouter.h"
#include "HubTopic.h"

// The latest launcher release, for the update check. Seeded with the version
// of this build, so the demo shows no update until a test offers one.
//
// State "release": "version" (empty: no release, 404), "download_url",
// "notes", "mandatory".
class HubReleases : public HubTopic {
public:
    explicit HubReleases(HubContext& hub);

    QString key() const override { return QStringLiteral("release"); }
    void addRoutes(HubRouter& router) override;
    void seed() override;
    QJsonObject save() const override;
    QString load(const QJsonObject& state) override;

private:
    QString m_version;
    QString m_downloadUrl;
    QString m_notes;
    bool m_mandatory = false;
};
