#include "hub/GiftClient.h"

#include "hub/HubRequest.h"
#include "hub/TypedHub.h"

#include <QJsonArray>
#include <QJsonObject>

using namespace Qt::StringLiterals;

GiftClient::GiftClient(const QString& baseUrl, QObject* parent)
    : QObject(parent)
    , baseUrl(baseUrl)
    , manager(hubreq::ownNetwork(this))
{
}

QNetworkRequest GiftClient::authorizedRequest(const QUrl& url) const
{
    return typedhub::authorizedRequest(url, token);
}

void GiftClient::sendHttp(const QNetworkRequest& request, const QByteArray& verb, const QByteArray& body,
    const std::function<void(int status, const QByteArray& body)>& handler)
{
    typedhub::send(manager, this, request, verb, body, handler);
}

QString GiftClient::mapError(int status, const QByteArray& body) const
{
    return typedhub::mapError(status, body, nullptr);
}

QList<GiftDef> GiftClient::readCatalog(const QByteArray& body)
{
    QList<GiftDef> gifts;
    for (const QJsonValue& entry : hubreq::arrayOf(hubreq::objectOf(body).value(u"gifts"_s))) {
        const QJsonObject o = hubreq::objectOf(entry);
        gifts.append(GiftDef { hubreq::intOf(o.value(u"id"_s)), hubreq::stringOf(o.value(u"name"_s)),
            hubreq::stringOf(o.value(u"tier"_s)), hubreq::intOf(o.value(u"price"_s)),
            hubreq::intOf(o.value(u"intimacy"_s)) });
    }
    return gifts;
}

QList<FanRow> GiftClient::readRank(const QByteArray& body)
{
    QList<FanRow> rows;
    for (const QJsonValue& entry : hubreq::arrayOf(hubreq::objectOf(body).value(u"rows"_s))) {
        const QJsonObject o = hubreq::objectOf(entry);
        rows.append(FanRow { hubreq::intOf(o.value(u"from_user"_s)), hubreq::stringOf(o.value(u"name"_s)),
            hubreq::intOf(o.value(u"v"_s)) });
    }
    return rows;
}

int GiftClient::readCharm(const QByteArray& body)
{
    return hubreq::intOf(hubreq::objectOf(body).value(u"charm_gems"_s));
}

QHash<QString, int> GiftClient::readPerGift(const QByteArray& body)
{
    QHash<QString, int> perGift;
    const QJsonObject counts = hubreq::objectOf(hubreq::objectOf(body).value(u"per_gift"_s));
    for (auto it = counts.constBegin(); it != counts.constEnd(); ++it)
        perGift.insert(it.key(), hubreq::intOf(it.value()));
    return perGift;
}

QList<WallRecord> GiftClient::readRecords(const QByteArray& body)
{
    QList<WallRecord> records;
    for (const QJsonValue& entry : hubreq::arrayOf(hubreq::objectOf(body).value(u"records"_s))) {
        const QJsonObject o = hubreq::objectOf(entry);
        records.append(WallRecord { hubreq::stringOf(o.value(u"gift"_s)), hubreq::intOf(o.value(u"count"_s)),
            hubreq::stringOf(o.value(u"from_name"_s)), hubreq::stringOf(o.value(u"ts"_s)) });
    }
    return records;
}

void GiftClient::catalog(std::function<void(bool ok, const QList<GiftDef>& gifts, const QString& message)> callback)
{
    sendHttp(authorizedRequest(typedhub::url(baseUrl, u"/api/gifts"_s)), "GET", {},
        [this, callback = std::move(callback)](int status, const QByteArray& body) {
            if (status == 200)
                callback(true, readCatalog(body), QString());
            else
                callback(false, {}, mapError(status, body));
        });
}

void GiftClient::send(int toUser, int giftId, int count, qint64 roomId,
    std::function<void(bool ok, int spent, int intimacyAdded, const QString& message)> callback)
{
    QJsonObject body { { u"to_user"_s, toUser }, { u"gift_id"_s, giftId }, { u"count"_s, count } };
    if (roomId > 0)
        body.insert(u"room_id"_s, roomId);
    sendHttp(authorizedRequest(typedhub::url(baseUrl, u"/api/gifts/send"_s)), "POST", hubreq::compact(body),
        [this, callback = std::move(callback)](int status, const QByteArray& reply) {
            if (status != 200) {
                callback(false, 0, 0, mapError(status, reply));
                return;
            }
            const QJsonObject o = hubreq::objectOf(reply);
            callback(true, hubreq::intOf(o.value(u"spent"_s)), hubreq::intOf(o.value(u"intimacy_added"_s)), QString());
        });
}

void GiftClient::wall(WallCallback callback)
{
    sendHttp(authorizedRequest(typedhub::url(baseUrl, u"/api/gifts/wall"_s)), "GET", {},
        [this, callback = std::move(callback)](int status, const QByteArray& body) {
            if (status == 200)
                callback(true, readCharm(body), readPerGift(body), readRecords(body), QString());
            else
                callback(false, 0, {}, {}, mapError(status, body));
        });
}

void GiftClient::rank(std::function<void(bool ok, const QList<FanRow>& rows, const QString& message)> callback)
{
    sendHttp(authorizedRequest(typedhub::url(baseUrl, u"/api/gifts/rank"_s)), "GET", {},
        [this, callback = std::move(callback)](int status, const QByteArray& body) {
            if (status == 200)
                callback(true, readRank(body), QString());
            else
                callback(false, {}, mapError(status, body));
        });
}
