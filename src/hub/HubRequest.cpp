#include "hub/HubRequest.h"

#include "base/BoundedReply.h"
#include "base/Deployment.h"
#include "base/Json.h"
#include "gameaccess/TlsConfig.h"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <atomic>

using namespace Qt::StringLiterals;

namespace hubreq {

namespace {

std::atomic<int> g_deadlineMs { kRequestDeadlineMs };

} // namespace

QNetworkAccessManager* ownNetwork(QObject* client)
{
    return new QNetworkAccessManager(client);
}

QNetworkRequest onLane(QNetworkRequest request, Lane lane)
{
    if (lane == Lane::Presence)
        request.setPeerVerifyName(request.url().host());
    return request;
}

bool setRequestDeadlineForTest(int ms)
{
    if (!Deployment::isDevBuild())
        return false;
    g_deadlineMs = ms > 0 ? ms : kRequestDeadlineMs;
    return true;
}

QNetworkReply* guarded(QNetworkReply* reply, QObject* client)
{
    // The reply stays its manager's child: a manager deletes its replies
    // before it goes, which they need.
    Q_ASSERT(client && reply->manager() && reply->manager()->parent() == client);
    return boundedreply::watch(reply, { u"[hub]"_s, kMaxReplyBytes, g_deadlineMs.load() });
}

int statusOf(const QNetworkReply* reply)
{
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status < 400 && boundedreply::wasCut(reply))
        return boundedreply::cutOf(reply) == boundedreply::Cut::Size ? kReplyTooLarge : 0;
    return status;
}

QString tooLargeText()
{
    return u"服务器返回的数据过大，无法加载"_s;
}

QByteArray bodyOf(QNetworkReply* reply)
{
    return boundedreply::bodyOf(reply);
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
    return json::objectOf(body);
}

int intOf(const QJsonValue& value)
{
    return json::intValue(value);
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
    return json::compact(object);
}

} // namespace hubreq
