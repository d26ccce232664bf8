// The hub's wallet: balances, gift codes and play-time rewards.
#pragma once

#include <QByteArray>
#include <QNetworkRequest>
#include <QObject>
#include <QString>

#include <functional>

class QNetworkAccessManager;
class QNetworkRequest;

// Diamonds (`gems`, spent in the shop and on gifts) and crystals (`coins`).
struct WalletInfo {
    int gems = 0;
    int coins = 0;
};

class WalletClient : public QObject {
    Q_OBJECT

public:
    WalletClient(const QString& baseUrl, QObject* parent = nullptr);

private:
    QString baseUrl;

public:
    // The hub Bearer token, written by the owner; empty sends none. Each
    // request takes the token current when it is built.
    QString token;

    // Callbacks run once, later, on the GUI thread; ok only on HTTP 200.
    void my(std::function<void(bool ok, const WalletInfo& info, const QString& message)> callback);
    // The code goes trimmed and in upper case; granted is the crystals credited.
    void redeem(const QString& code, std::function<void(bool ok, int granted, const QString& message)> callback);
    void playtime(const QString& sessionId, const QString& memberToken, int minutes,
        std::function<void(bool ok, int granted, const QString& message)> callback);

    // Reading of the 200 replies; mistyped or missing members read as 0.
    static WalletInfo readWallet(const QByteArray& body);
    static int readRedeemGranted(const QByteArray& body);
    static int readPlaytimeGranted(const QByteArray& body);

private:
    QNetworkRequest authorizedRequest(const QUrl& url) const;
    void send(const QNetworkRequest& request, const QByteArray& verb, const QByteArray& body,
        const std::function<void(int status, const QByteArray& body)>& handler);
    QString mapError(int status, const QByteArray& body) const;

    QNetworkAccessManager* manager;
};
