#include "hub/TypedHub.h"

#include "hub/HubRequest.h"

#include <QDebug>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>

using namespace Qt::StringLiterals;

namespace typedhub {

QUrl url(const QString& baseUrl, const QString& path, qint64 first, qint64 second)
{
    QString text = baseUrl + path;
    if (path.contains(u"%1"_s))
        text = baseUrl + (path.contains(u"%2"_s) ? path.arg(first).arg(second) : path.arg(first));
    return QUrl(text, QUrl::TolerantMode);
}

QNetworkRequest authorizedRequest(const QUrl& url, const QString& token)
{
    QNetworkRequest request = hubreq::makeRequest(url, token);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    return request;
}

void send(QNetworkAccessManager* manager, QObject* client, const QNetworkRequest& request, const QByteArray& verb,
    const QByteArray& body, const ReplyHandler& handler)
{
    QNetworkReply* reply = hubreq::guarded(
        verb == QByteArrayLiteral("GET") ? manager->get(request) : manager->sendCustomRequest(request, verb, body),
        client);
    QObject::connect(reply, &QNetworkReply::finished, client, [reply, handler] {
        // These clients go by the status alone, so a transfer that broke after
        // the status line would pass its cut body on as a success.
        int status = hubreq::statusOf(reply);
        if (status >= 0 && status < 400 && reply->error() != QNetworkReply::NoError)
            status = 0;
        const QByteArray replyBody = hubreq::bodyOf(reply);
        reply->deleteLater();
        handler(status, replyBody);
    });
}

QString mapError(int status, const QByteArray& body, const char* networkLogLine)
{
    if (status == 0) {
        if (networkLogLine)
            qDebug().noquote() << QString::fromUtf8(networkLogLine);
        return u"暂时连不上服务器，请稍后再试"_s;
    }
    if (status == hubreq::kReplyTooLarge)
        return hubreq::tooLargeText();
    if (status == 401)
        return u"登录态失效，请重新登录"_s;
    const QString detail = hubreq::stringOf(hubreq::objectOf(body).value(u"detail"_s));
    if (!detail.isEmpty())
        return detail;
    return u"操作失败（服务器返回 %1）"_s.arg(status);
}

} // namespace typedhub
