// The hub's gifts: the catalog, sending a gift, the user's gift wall and the
// fan ranking.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QNetworkRequest>
#include <QObject>
#include <QString>

#include <functional>

class QNetworkAccessManager;
class QNetworkRequest;

// One gift of the catalog; `tier` is "grand", "big", "mid" or "small".
struct GiftDef {
    int id = 0;
    QString name;
    QString tier;
    int price = 0;
    int intimacy = 0;
};

// One received gift; `ts` is the hub's ISO 8601 text, unparsed.
struct WallRecord {
    QString gift;
    int count = 0;
    QString from_name;
    QString ts;
};

// One entry of the fan ranking.
struct FanRow {
    int from_user = 0;
    QString name;
    int v = 0;
};

class GiftClient : public QObject {
    Q_OBJECT

public:
    using WallCallback = std::function<void(bool ok, int charm, const QHash<QString, int>& perGift,
        const QList<WallRecord>& records, const QString& message)>;

    GiftClient(const QString& baseUrl, QObject* parent = nullptr);

private:
    QString baseUrl;

public:
    // The hub Bearer token, written by the owner; empty sends none.
    QString token;

    // Callbacks run once, later, on the GUI thread; ok only on HTTP 200.
    void catalog(std::function<void(bool ok, const QList<GiftDef>& gifts, const QString& message)> callback);
    // roomId is the hub game session the gift is given in; 0 or less leaves
    // "room_id" out.
    void send(int toUser, int giftId, int count, qint64 roomId,
        std::function<void(bool ok, int spent, int intimacyAdded, const QString& message)> callback);
    void wall(WallCallback callback);
    void rank(std::function<void(bool ok, const QList<FanRow>& rows, const QString& message)> callback);

    // Reading of the 200 replies; an element that is not an object gives a
    // row of defaults and is still delivered.
    static QList<GiftDef> readCatalog(const QByteArray& body);
    static QList<FanRow> readRank(const QByteArray& body);
    static int readCharm(const QByteArray& body);
    static QHash<QString, int> readPerGift(const QByteArray& body);
    static QList<WallRecord> readRecords(const QByteArray& body);

private:
    QNetworkRequest authorizedRequest(const QUrl& url) const;
    void sendHttp(const QNetworkRequest& request, const QByteArray& verb, const QByteArray& body,
        const std::function<void(int status, const QByteArray& body)>& handler);
    QString mapError(int status, const QByteArray& body) const;

    QNetworkAccessManager* manager;
};
