#include "hub/HubRequest.h"

#include "gameaccess/TlsConfig.h"

#include <QDebug>
#include <QHostAddress>
#include <QJsonDocument>
#include <QNetworkReply>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace hubreq {

namespace {

// Set on a reply that was cut off for its size.
constexpr char kCutProperty[] = "hubReplyCut";

// Room for the last chunk past the cap, so that a body longer than the cap
// always shows more than the cap before the network layer stops for it.
constexpr qint64 kReadSlackBytes = 64 * 1024;

void cut(QNetworkReply* reply, qint64 bytes)
{
    if (reply->property(kCutProperty).toBool())
        return;
    qWarning().noquote() << u"[hub] 回复超过上限，已中止:"_s << reply->url().path() << bytes;
    reply->setProperty(kCutProperty, true);
    reply->abort();
}

} // namespace

QNetworkReply* capped(QNetworkReply* reply)
{
    // The body is read only once the reply has finished, so what has arrived
    // is what is buffered; the buffer limit holds the network layer back
    // while the event loop is busy elsewhere.
    reply->setReadBufferSize(kMaxReplyBytes + kReadSlackBytes);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply] {
        const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
        if (announced.isValid() && announced.toLongLong() > kMaxReplyBytes)
            cut(reply, announced.toLongLong());
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply] {
        if (reply->bytesAvailable() > kMaxReplyBytes)
            cut(reply, reply->bytesAvailable());
    });
    return reply;
}

int statusOf(const QNetworkReply* reply)
{
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status < 400 && reply->property(kCutProperty).toBool())
        return 0;
    return status;
}

QByteArray bodyOf(QNetworkReply* reply)
{
    if (reply->property(kCutProperty).toBool())
        return {};
    return reply->readAll();
}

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
