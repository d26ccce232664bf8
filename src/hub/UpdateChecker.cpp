#include "hub/UpdateChecker.h"

#include "base/Deployment.h"
#include "hub/HubRequest.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <limits>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

std::optional<QList<qint64>> parseVersion(const QString& text)
{
    const QStringList parts = text.split(u'.', Qt::KeepEmptyParts);
    if (parts.isEmpty() || parts.size() > 4)
        return std::nullopt;
    QList<qint64> numbers;
    for (const QString& part : parts) {
        if (part.isEmpty())
            return std::nullopt;
        for (const QChar c : part) {
            if (c < u'0' || c > u'9')
                return std::nullopt;
        }
        bool ok = false;
        const qint64 n = part.toLongLong(&ok, 10);
        // Long runs of leading zeros still fit; only the value must.
        if (!ok || n > std::numeric_limits<qint32>::max())
            return std::nullopt;
        numbers << n;
    }
    return numbers;
}

} // namespace

UpdateChecker::UpdateChecker(const QString& baseUrl, QObject* parent)
    : QObject(parent)
    , m_network(hubreq::ownNetwork(this))
    , m_baseUrl(baseUrl)
{
}

bool UpdateChecker::isAllowedDownloadUrl(const QString& url)
{
    if (url.contains(u'\\'))
        return false;
    const QUrl parsed(url, QUrl::TolerantMode);
    // A URL the parser gave up on (a port out of range, a host it cannot
    // read) may still answer host() and port() as if all were well.
    if (!parsed.isValid())
        return false;
    if (parsed.scheme() != u"https"_s)
        return false;
    const QString host = parsed.host(QUrl::FullyDecoded);
    if (host.isEmpty())
        return false;
    if (!parsed.userInfo().isEmpty() || !parsed.userName().isEmpty() || !parsed.password().isEmpty())
        return false;
    if (parsed.port() != -1)
        return false;
    // The table holds its hosts in the normal form. A link with a final dot
    // stays refused: TLS would check that name against the certificate.
    const QString lower = host.toLower();
    for (const QString& entry : vtq::urls::kDownloadHostSuffixes) {
        if (entry.isEmpty())
            continue;
        if (lower == entry || lower.endsWith(u'.' + entry))
            return true;
    }
    return false;
}

bool UpdateChecker::isNewer(const QString& a, const QString& b)
{
    const std::optional<QList<qint64>> va = parseVersion(a);
    const std::optional<QList<qint64>> vb = parseVersion(b);
    if (!va || !vb)
        return false;
    const qsizetype n = qMax(va->size(), vb->size());
    for (qsizetype i = 0; i < n; ++i) {
        const qint64 x = i < va->size() ? va->at(i) : 0;
        const qint64 y = i < vb->size() ? vb->at(i) : 0;
        if (x != y)
            return x > y;
    }
    return false;
}

namespace vtq::urls {

QStringList::const_iterator DownloadHostTable::begin() const
{
    return Deployment::current().allowedDownloadHosts.cbegin();
}

QStringList::const_iterator DownloadHostTable::end() const
{
    return Deployment::current().allowedDownloadHosts.cend();
}

} // namespace vtq::urls

void UpdateChecker::checkOnce(Callback callback)
{
    Q_ASSERT(callback);
    // The release check needs no sign-in: no token, no body, no content type.
    const QNetworkRequest request = hubreq::makeRequest(hubreq::joinUrl(m_baseUrl, u"/api/releases/latest"_s));
    QNetworkReply* reply = hubreq::guarded(m_network->get(request), this);
    connect(reply, &QNetworkReply::finished, this, [reply, callback = std::move(callback)] {
        reply->deleteLater();
        const int status = hubreq::statusOf(reply);
        if (status != 200 || reply->error() != QNetworkReply::NoError) {
            qDebug() << "[UpdateChecker] 更新检查无结果:" << status << reply->errorString();
            callback(false, UpdateInfo {});
            return;
        }
        const QJsonObject o = hubreq::objectOf(hubreq::bodyOf(reply));
        UpdateInfo info;
        info.version = hubreq::stringOf(o.value(u"version"_s));
        info.download_url = hubreq::stringOf(o.value(u"download_url"_s));
        info.notes = hubreq::stringOf(o.value(u"notes"_s));
        info.mandatory = hubreq::boolOf(o.value(u"mandatory"_s));
        callback(!info.version.isEmpty() && !info.download_url.isEmpty(), info);
    });
}
