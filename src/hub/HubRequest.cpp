#include "hub/HubRequest.h"

#include "base/Deployment.h"
#include "base/Json.h"
#include "gameaccess/TlsConfig.h"

#include <QDebug>
#include <QHostAddress>
#include <QNetworkReply>
#include <QTimer>

#include <atomic>

using namespace Qt::StringLiterals;

namespace hubreq {

namespace {

constexpr char kGuardName[] = "hubReplyGuard";

// Bytes the network layer may hold for a reply before the guard has taken
// them; it bounds what a busy event loop lets pile up, not the body.
constexpr qint64 kInFlightBytes = 256 * 1024;

std::atomic<int> g_deadlineMs { kRequestDeadlineMs };

// What a guarded reply has taken in so far, and why it was cut off if it
// was. The body is taken out of the reply as it comes, so the cap counts
// every byte whatever the reply's framing: left in the reply's own buffer, a
// chunked body stops at the buffer's limit, never passes the cap, and only
// the transfer limit ended it.
class ReplyGuard : public QObject {
public:
    explicit ReplyGuard(QNetworkReply* reply)
        : QObject(reply)
    {
        setObjectName(QLatin1String(kGuardName));
    }

    QByteArray body;
    bool cut = false;
};

ReplyGuard* guardOf(const QNetworkReply* reply)
{
    return static_cast<ReplyGuard*>(reply->findChild<QObject*>(QLatin1String(kGuardName), Qt::FindDirectChildrenOnly));
}

void cut(QNetworkReply* reply, ReplyGuard* guard, const QString& why, qint64 bytes)
{
    if (guard->cut)
        return;
    qWarning().noquote() << why << reply->url().path() << bytes;
    guard->cut = true;
    guard->body = QByteArray();
    reply->abort();
}

} // namespace

bool setRequestDeadlineForTest(int ms)
{
    if (!Deployment::isDevBuild())
        return false;
    g_deadlineMs = ms > 0 ? ms : kRequestDeadlineMs;
    return true;
}

QNetworkReply* guarded(QNetworkReply* reply)
{
    auto* guard = new ReplyGuard(reply);
    reply->setReadBufferSize(kInFlightBytes);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, guard, [reply, guard] {
        const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
        if (announced.isValid() && announced.toLongLong() > kMaxReplyBytes)
            cut(reply, guard, u"[hub] 回复超过上限，已中止:"_s, announced.toLongLong());
    });
    QObject::connect(reply, &QNetworkReply::readyRead, guard, [reply, guard] {
        if (guard->cut)
            return;
        guard->body += reply->readAll();
        if (guard->body.size() > kMaxReplyBytes)
            cut(reply, guard, u"[hub] 回复超过上限，已中止:"_s, guard->body.size());
    });
    auto* deadline = new QTimer(guard);
    deadline->setSingleShot(true);
    QObject::connect(deadline, &QTimer::timeout, guard, [reply, guard] {
        if (!reply->isFinished())
            cut(reply, guard, u"[hub] 回复超时，已中止:"_s, guard->body.size());
    });
    deadline->start(g_deadlineMs.load());
    return reply;
}

int statusOf(const QNetworkReply* reply)
{
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const ReplyGuard* guard = guardOf(reply);
    if (status < 400 && guard && guard->cut)
        return 0;
    return status;
}

QByteArray bodyOf(QNetworkReply* reply)
{
    ReplyGuard* guard = guardOf(reply);
    if (!guard)
        return reply->readAll();
    if (guard->cut)
        return {};
    const QByteArray rest = reply->readAll();
    return rest.isEmpty() ? guard->body : guard->body + rest;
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
