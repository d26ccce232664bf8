#include "CdnArea.h"

#include "ManagedFileArea.h"

#include <QUrl>

CdnArea::CdnArea(ServiceCore& core, QObject* parent)
    : HttpArea(core, true, parent)
{
    addRoute("GET", QStringLiteral("/*"), [this](const HttpRequest& r) { return serveFile(r); });
}

QString CdnArea::defaultAddress() const
{
    return QStringLiteral(KESTAL_DEV_CDN_HOST ":443");
}

HttpResponse CdnArea::serveFile(const HttpRequest& request)
{
    const QString path = QUrl::fromPercentEncoding(request.path());
    const auto it = m_files.constFind(path);
    if (it == m_files.constEnd())
        return HttpResponse::refuse(404, QStringLiteral("Not Found"));
    return ManagedFileArea::rangeResponse(request, *it);
}

void CdnArea::tamper(const HttpRequest& request, HttpResponse& response, const Knob& knob)
{
    if (!ManagedFileArea::deliverOnKnob(request, response, knob))
        HttpArea::tamper(request, response, knob);
}

QJsonObject CdnArea::state() const
{
    QJsonObject files;
    for (auto it = m_files.constBegin(); it != m_files.constEnd(); ++it)
        files.insert(it.key(), QString::fromLatin1(it.value().toBase64()));
    return { { QStringLiteral("files"), files } };
}

QString CdnArea::setState(const QJsonObject& patch)
{
    for (const char* key : { "files", "files_merge" }) {
        if (patch.contains(QLatin1String(key)) && !patch.value(QLatin1String(key)).isObject())
            return QLatin1String(key) + QStringLiteral(" must be an object");
    }
    if (patch.contains(QStringLiteral("files")))
        m_files.clear();
    for (const char* key : { "files", "files_merge" }) {
        const QJsonObject files = patch.value(QLatin1String(key)).toObject();
        for (auto it = files.begin(); it != files.end(); ++it)
            m_files.insert(it.key(), QByteArray::fromBase64(it.value().toString().toLatin1()));
    }
    return {};
}
