// The hub's diamond shop: the catalog, the user's backpack and buying.
#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkRequest>
#include <QObject>
#include <QString>

#include <functional>

class QNetworkAccessManager;
class QNetworkRequest;

// One item for sale; `effect` "rename" is the nickname-change item.
struct ShopItem {
    int id = 0;
    QString name;
    int price_gems = 0;
    int orig_price = 0;
    int limit_per_user = 0;
    QString effect;
    QString desc;
};

// One item the user holds.
struct ShopInvItem {
    int item_id = 0;
    QString name;
    int count = 0;
    QString effect;
};

class ShopClient : public QObject {
    Q_OBJECT

public:
    ShopClient(const QString& baseUrl, QObject* parent = nullptr);

private:
    QString baseUrl;

public:
    // The hub Bearer token, written by the owner; empty sends none.
    QString token;

    // Callbacks run once, later, on the GUI thread; ok only on HTTP 200.
    void catalog(std::function<void(bool ok, const QList<ShopItem>& items, const QString& message)> callback);
    void inventory(std::function<void(bool ok, const QList<ShopInvItem>& items, const QString& message)> callback);
    // Neither price nor limit is checked here: the hub decides.
    void buy(int itemId, std::function<void(bool ok, int spent, int gemsLeft, const QString& message)> callback);

    // Reading of the 200 replies; no element is dropped.
    static QList<ShopItem> readCatalog(const QByteArray& body);
    static QList<ShopInvItem> readInventory(const QByteArray& body);

private:
    QNetworkRequest authorizedRequest(const QUrl& url) const;
    void sendHttp(const QNetworkRequest& request, const QByteArray& verb, const QByteArray& body,
        const std::function<void(int status, const QByteArray& body)>& handler);
    QString mapError(int status, const QByteArray& body) const;

    QNetworkAccessManager* manager;
};
