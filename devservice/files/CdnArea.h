#pragma once

#include "HttpArea.h"

#include <QByteArray>
#include <QHash>

// The CDN (HTTPS, no file key): GET of any path it holds, whole or by Range.
// State (GET/POST /state/cdn): "files" {"/path": base64}, replaced whole;
// "files_merge" adds or replaces entries. The generic knobs give 404s
// ("fail"), wrong content ("tamper"), stalls and dropped connections; the
// "tamper" modes of ManagedFileArea (redirect, trickle, endless, gzip) work
// here too.
class CdnArea : public HttpArea {
    Q_OBJECT
public:
    explicit CdnArea(ServiceCore& core, QObject* parent = nullptr);

    QString name() const override { return QStringLiteral("cdn"); }
    QString defaultAddress() const override;

    QJsonObject state() const override;
    QString setState(const QJsonObject& patch) override;
    void reset() override { m_files.clear(); }

protected:
    void tamper(const HttpRequest& request, HttpResponse& response, const Knob& knob) override;

private:
    HttpResponse serveFile(const HttpRequest& request);

    QHash<QString, QByteArray> m_files;
};
