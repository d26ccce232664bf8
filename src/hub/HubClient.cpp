#include "hub/HubClient.h"

#include "hub/HubRequest.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

using namespace Qt::StringLiterals;

HubClient::HubClient(const QString& baseUrl, QObject* parent)
    : QObject(parent)
    , manager(hubreq::ownNetwork(this))
    , baseUrl(baseUrl)
{
}

void HubClient::authorizeRequest(QNetworkRequest& request) const
{
    hubreq::authorize(request, token);
}

void HubClient::createRoom(RoomCallback callback)
{
    Q_ASSERT(callback);
    QNetworkRequest request = hubreq::makeRequest(hubreq::joinUrl(baseUrl, u"/api/rooms"_s));
    authorizeRequest(request);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    QNetworkReply* reply = hubreq::guarded(manager->post(request, QByteArrayLiteral("{}")), this);
    connect(reply, &QNetworkReply::finished, this,
        [this, reply, callback = std::move(callback)] { finishWithReply(reply, callback); });
}

void HubClient::getRoom(const QString& key, RoomCallback callback)
{
    Q_ASSERT(callback);
    QNetworkRequest request
        = hubreq::makeRequest(hubreq::joinUrl(baseUrl, u"/api/rooms/"_s + hubreq::pathSegment(key)));
    authorizeRequest(request);
    QNetworkReply* reply = hubreq::guarded(manager->get(request), this);
    connect(reply, &QNetworkReply::finished, this,
        [this, reply, callback = std::move(callback)] { finishWithReply(reply, callback); });
}

void HubClient::heartbeat(const QString& key, HeartbeatCallback callback)
{
    Q_ASSERT(callback);
    QNetworkRequest request
        = hubreq::makeRequest(hubreq::joinUrl(baseUrl, u"/api/rooms/"_s + hubreq::pathSegment(key) + u"/heartbeat"_s));
    authorizeRequest(request);
    QNetworkReply* reply
        = hubreq::guarded(manager->post(hubreq::onLane(request, hubreq::Lane::Presence), QByteArray()), this);
    connect(reply, &QNetworkReply::finished, this, [this, reply, callback = std::move(callback)] {
        const int status = hubreq::statusOf(reply);
        const bool ok = reply->error() == QNetworkReply::NoError && status == 204;
        const QString message = ok ? QString() : mapError(status, reply->errorString());
        reply->deleteLater();
        callback(ok, status, message);
    });
}

void HubClient::finishWithReply(QNetworkReply* reply, const RoomCallback& callback)
{
    const int status = hubreq::statusOf(reply);
    const bool noError = reply->error() == QNetworkReply::NoError;
    const QJsonObject body = hubreq::objectOf(hubreq::bodyOf(reply));
    reply->deleteLater();
    if (noError && status >= 200 && status <= 299) {
        RoomInfo room;
        room.key = hubreq::stringOf(body.value(u"key"_s));
        room.network_name = hubreq::stringOf(body.value(u"network_name"_s));
        room.network_secret = hubreq::stringOf(body.value(u"network_secret"_s));
        room.relay_url = hubreq::stringOf(body.value(u"relay_url"_s));
        room.expires_at = hubreq::stringOf(body.value(u"expires_at"_s));
        callback(true, status, room, QString());
        return;
    }
    QString message = detailOf(body);
    if (message.isEmpty())
        message = mapError(status, reply->errorString());
    callback(false, status, RoomInfo {}, message);
}

QString HubClient::detailOf(const QJsonObject& body)
{
    const QJsonValue detail = body.value(u"detail"_s);
    if (detail.isString())
        return detail.toString();
    if (detail.isArray()) {
        const QJsonArray list = detail.toArray();
        if (list.isEmpty() || !list.first().isObject())
            return QString();
        return hubreq::stringOf(list.first().toObject().value(u"msg"_s));
    }
    // A number is shown as the server wrote it, in short general notation.
    // Null, true/false or an object carry no text for the user: the status
    // table says it better than a bare "0".
    if (detail.isDouble())
        return QString::number(detail.toDouble(), 'g', 6);
    return QString();
}

QString HubClient::mapError(int status, const QString& networkError) const
{
    switch (status) {
    case 0:
        qDebug().noquote() << u"[HubClient] 网络层失败:"_s << networkError;
        return hubreq::isServerConfigured(baseUrl)
            ? u"暂时连不上服务器，请稍后再试"_s
            : u"这个软件还没设置好服务器，请联系给您装软件的人，配置好后重新打开"_s;
    case hubreq::kReplyTooLarge:
        return hubreq::tooLargeText();
    case 401:
        return u"登录已过期，请重新登录"_s;
    case 404:
        return u"私域组网不存在或已过期"_s;
    case 409:
        return u"这个私域组网已满或状态已变化，请稍后再试"_s;
    case 422:
        return u"请求参数不合法"_s;
    case 429:
        return u"操作太频繁，请过一分钟再试"_s;
    case 503:
        return u"服务器繁忙，请重试"_s;
    default:
        qDebug().noquote() << u"[HubClient] 未映射的 HTTP 状态:"_s << status;
        return u"服务器开小差了，请稍后再试"_s;
    }
}
