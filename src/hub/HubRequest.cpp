#include "hub/HubRequest.h"

#include "gameaccess/TlsConfig.h"

#include <QHostAddress>
#include <QJsonDocument>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace hubreq {

QUrl joinUrl(const QString& baseUrl, const QString& path)
{
    return QUrl(baseUrl + path, QUrl::TolerantMode);
}

QNetworkRequest makeRequest(const QUrl& url, const QString& token)
{
    QNetworkRequest request(url);
    request.setTransferTimeout(kTransferTimeoutMs);
    request.setSslConfiguration(TlsConfig::forClients());
    authorize(request, token);
    return request;
}

void authorize(QNetworkRequest& request, const QString& token)
{
    if (!token.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
}

QString pathSegment(const QString& value)
{
    // RFC 3986 pchar: unreserved, sub-delims, ":" and "@" may stand as they are.
    return QString::fromLatin1(QUrl::toPercentEncoding(value, "!$&'()*+,;=:@"));
}

bool isServerConfigured(const QString& baseUrl)
{
    if (baseUrl.trimmed().isEmpty())
        return false;
    const QString host = QUrl(baseUrl, QUrl::TolerantMode).host(QUrl::FullyDecoded).toLower();
    if (host.isEmpty() || host == u"localhost"_s || host == u"127.0.0.1"_s || host == u"::1"_s)
        return false;
    const QHostAddress address(host);
    return address.isNull() || !address.isLoopback();
}

QJsonObject objectOf(const QByteArray& body)
{
    return QJsonDocument::fromJson(body).object();
}

int intOf(const QJsonValue& value)
{
    if (!value.isDouble())
        return 0;
    const double d = value.toDouble();
    if (!std::isfinite(d) || d != std::trunc(d) || d < double(std::numeric_limits<int>::min())
        || d > double(std::numeric_limits<int>::max()))
        return 0;
    return int(d);
}

QString stringOf(const QJsonValue& value)
{
    return value.isString() ? value.toString() : QString();
}

bool boolOf(const QJsonValue& value)
{
    return value.isBool() && value.toBool();
}

QJsonObject objectOf(const QJsonValue& value)
{
    return value.isObject() ? value.toObject() : QJsonObject();
}

QJsonArray arrayOf(const QJsonValue& value)
{
    return value.isArray() ? value.toArray() : QJsonArray();
}

QByteArray compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace hubreq
