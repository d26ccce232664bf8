#pragma once

#include "HttpArea.h"

#include <QHash>
#include <QJsonArray>

// The product site (HTTPS): the launcher's announcements and the pictures
// their content shows.
//
// State (GET/POST /state/productsite): "announcements" (the array served under
// "data", replaced whole; "{site}" in a content is replaced by the site's own
// origin), "raw_body" (Base64 of a body served instead of the JSON, for
// broken or huge answers; "" serves the announcements again), "pictures"
// ({"<name>": Base64}, merged; served at "/pictures/<name>"); read-only
// "origin".
class ProductSiteArea : public HttpArea {
    Q_OBJECT
public:
    explicit ProductSiteArea(ServiceCore& core, QObject* parent = nullptr);

    QString name() const override { return QStringLiteral("productsite"); }
    QString defaultAddress() const override;

    QJsonObject state() const override;
    QString setState(const QJsonObject& patch) override;
    void reset() override;

private:
    HttpResponse announcements(const HttpRequest& request);
    HttpResponse picture(const HttpRequest& request);
    QString origin() const;
    void seed();

    QJsonArray m_announcements;
    QByteArray m_rawBody;
    QHash<QString, QByteArray> m_pictures;
};
