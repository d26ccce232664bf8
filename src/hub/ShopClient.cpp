#include "hub/ShopClient.h"

#include "base/OffThread.h"
#include "hub/HubRequest.h"
#include "hub/TypedHub.h"

#include <QJsonArray>
#include <QJsonObject>

using namespace Qt::StringLiterals;

ShopClient::ShopClient(const QString& baseUrl, QObject* parent)
    : QObject(parent)
    , baseUrl(baseUrl)
    , manager(hubreq::ownNetwork(this))
{
}

QNetworkRequest ShopClient::authorizedRequest(const QUrl& url) const
{
    return typedhub::authorizedRequest(url, token);
}

void ShopClient::sendHttp(const QNetworkRequest& request, const QByteArray& verb, const QByteArray& body,
    const std::function<void(int status, const QByteArray& body)>& handler)
{
    typedhub::send(manager, this, request, verb, body, handler);
}

QString ShopClient::mapError(int status, const QByteArray& body) const
{
    return typedhub::mapError(status, body, nullptr);
}

// The catalog and the backpack run to thousands of entries on a busy hub:
// read on a worker, their texts lie in its heap and the window goes on
// meanwhile.
QList<ShopItem> ShopClient::readCatalog(const QByteArray& body)
{
    QList<ShopItem> items;
    for (const QJsonValue& entry : hubreq::arrayOf(hubreq::objectOf(body).value(u"items"_s))) {
        const QJsonObject o = hubreq::objectOf(entry);
        items.append(ShopItem { hubreq::intOf(o.value(u"id"_s)), hubreq::stringOf(o.value(u"name"_s)),
            hubreq::intOf(o.value(u"price_gems"_s)), hubreq::intOf(o.value(u"orig_price"_s)),
            hubreq::intOf(o.value(u"limit_per_user"_s)), hubreq::stringOf(o.value(u"effect"_s)),
            hubreq::stringOf(o.value(u"desc"_s)) });
    }
    return items;
}

QList<ShopInvItem> ShopClient::readInventory(const QByteArray& body)
{
    QList<ShopInvItem> items;
    for (const QJsonValue& entry : hubreq::arrayOf(hubreq::objectOf(body).value(u"items"_s))) {
        const QJsonObject o = hubreq::objectOf(entry);
        items.append(ShopInvItem { hubreq::intOf(o.value(u"item_id"_s)), hubreq::stringOf(o.value(u"name"_s)),
            hubreq::intOf(o.value(u"count"_s)), hubreq::stringOf(o.value(u"effect"_s)) });
    }
    return items;
}

void ShopClient::catalog(std::function<void(bool ok, const QList<ShopItem>& items, const QString& message)> callback)
{
    sendHttp(authorizedRequest(typedhub::url(baseUrl, u"/api/shop"_s)), "GET", {},
        [this, callback = std::move(callback)](int status, const QByteArray& body) {
            if (status == 200)
                runOnListsThread<QList<ShopItem>>(
                    this, [body] { return readCatalog(body); },
                    [callback](const QList<ShopItem>& items) { callback(true, items, QString()); });
            else
                callback(false, {}, mapError(status, body));
        });
}

void ShopClient::inventory(
    std::function<void(bool ok, const QList<ShopInvItem>& items, const QString& message)> callback)
{
    sendHttp(authorizedRequest(typedhub::url(baseUrl, u"/api/shop/inventory"_s)), "GET", {},
        [this, callback = std::move(callback)](int status, const QByteArray& body) {
            if (status == 200)
                runOnListsThread<QList<ShopInvItem>>(
                    this, [body] { return readInventory(body); },
                    [callback](const QList<ShopInvItem>& items) { callback(true, items, QString()); });
            else
                callback(false, {}, mapError(status, body));
        });
}

void ShopClient::buy(int itemId, std::function<void(bool ok, int spent, int gemsLeft, const QString& message)> callback)
{
    sendHttp(authorizedRequest(typedhub::url(baseUrl, u"/api/shop/buy"_s)), "POST",
        hubreq::compact({ { u"item_id"_s, itemId } }),
        [this, callback = std::move(callback)](int status, const QByteArray& reply) {
            if (status != 200) {
                callback(false, 0, 0, mapError(status, reply));
                return;
            }
            const QJsonObject o = hubreq::objectOf(reply);
            callback(true, hubreq::intOf(o.value(u"spent"_s)), hubreq::intOf(o.value(u"gems_left"_s)), QString());
        });
}
