#include "hub/StatsUploader.h"

#include "hub/HubRequest.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

using namespace Qt::StringLiterals;

StatsUploader::StatsUploader(const QString& baseUrl, QObject* parent)
    : QObject(parent)
    , baseUrl(baseUrl)
    , manager(hubreq::ownNetwork(this))
{
    while (this->baseUrl.endsWith(u'/'))
        this->baseUrl.chop(1);
}

void StatsUploader::getJson(const QString& path, const QString& token, JsonCallback callback)
{
    const QNetworkRequest request = hubreq::makeRequest(hubreq::joinUrl(baseUrl, path), token);
    QNetworkReply* reply = hubreq::guarded(manager->get(request), this);
    // The reply is the context: it dies with the manager, and so does the callback.
    connect(reply, &QNetworkReply::finished, reply,
        [this, reply, callback = std::move(callback)] { handleJsonReply(reply, callback); });
}

void StatsUploader::getBody(const QString& path, const QString& token, BodyCallback callback)
{
    const QNetworkRequest request = hubreq::makeRequest(hubreq::joinUrl(baseUrl, path), token);
    QNetworkReply* reply = hubreq::guarded(manager->get(request), this);
    connect(reply, &QNetworkReply::finished, reply, [reply, callback = std::move(callback)] {
        reply->deleteLater();
        if (callback)
            callback(reply->error() == QNetworkReply::NoError, hubreq::statusOf(reply), hubreq::bodyOf(reply));
    });
}

void StatsUploader::sendJson(
    const QString& method, const QString& path, const QString& token, const QJsonObject& body, JsonCallback callback)
{
    QNetworkRequest request = hubreq::makeRequest(hubreq::joinUrl(baseUrl, path), token);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    QNetworkReply* reply = nullptr;
    if (method == u"GET"_s)
        reply = manager->get(request);
    else if (method == u"DELETE"_s)
        reply = manager->deleteResource(request);
    else if (method == u"POST"_s)
        reply = manager->post(request, hubreq::compact(body));
    else
        reply = manager->sendCustomRequest(request, method.toUtf8(), hubreq::compact(body));
    hubreq::guarded(reply, this);
    connect(reply, &QNetworkReply::finished, reply,
        [this, reply, callback = std::move(callback)] { handleJsonReply(reply, callback); });
}

void StatsUploader::postReport(const QString& sessionId, const QJsonObject& payload, ReportCallback callback)
{
    const QString path = u"/api/sessions/%1/match/report"_s.arg(hubreq::pathSegment(sessionId));
    // The hub takes match reports without sign-in, whatever the caller holds.
    QNetworkRequest request = hubreq::makeRequest(hubreq::joinUrl(baseUrl, path));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    QNetworkReply* reply = hubreq::guarded(manager->post(request, hubreq::compact(payload)), this);
    connect(reply, &QNetworkReply::finished, reply, [reply, callback = std::move(callback)] {
        reply->deleteLater();
        const int status = hubreq::statusOf(reply);
        if (callback)
            callback(reply->error() == QNetworkReply::NoError, status);
    });
}

void StatsUploader::handleJsonReply(QNetworkReply* reply, const JsonCallback& callback)
{
    reply->deleteLater();
    const int status = hubreq::statusOf(reply);
    const bool ok = reply->error() == QNetworkReply::NoError;
    if (!callback)
        return;
    callback(ok, status, QJsonDocument::fromJson(hubreq::bodyOf(reply)));
}
