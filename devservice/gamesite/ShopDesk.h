#pragma once

#include "DeskContext.h"

#include <QHash>
#include <QJsonArray>

// The points shop of the game site: the catalogue, each account's points and
// the orders that spend them. Orders carry the account and its game token in
// the body; a wrong token is refused with 401.
//
// State: "shop_items" (the catalogue, replaced whole), "shop_points"
// ({"<account>": points}, merged); read-only "shop_orders". Kept in the
// state folder as "gamesite-shop.json".
class ShopDesk {
public:
    explicit ShopDesk(DeskContext& context);

    void install(const AddDeskRoute& add);
    void state(QJsonObject& into) const;
    QString setState(const QJsonObject& patch);
    void reset();

private:
    HttpResponse items(const HttpRequest& request);
    HttpResponse points(const HttpRequest& request);
    HttpResponse order(const HttpRequest& request, bool service);
    const QJsonObject* findItem(qint64 itemId) const;
    void seed();
    void save() const;

    DeskContext& m_context;
    QJsonArray m_items;
    QList<QJsonObject> m_itemList;
    QHash<QString, qint64> m_points;
    QJsonArray m_orders;
};
