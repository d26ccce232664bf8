#include "hub/WalletClient.h"

#include "hub/HubRequest.h"
#include "hub/TypedHub.h"

#include <QJsonObject>

using namespace Qt::StringLiterals;

WalletClient::WalletClient(const QString& baseUrl, QObject* parent)
    : QObject(parent)
    , baseUrl(baseUrl)
    , manager(hubreq::ownNetwork(this))
{
}

QNetworkRequest WalletClient::authorizedRequest(const QUrl& url) const
{
    return typedhub::authorizedRequest(url, token);
}

void WalletClient::send(const QNetworkRequest& request, const QByteArray& verb, const QByteArray& body,
    const std::function<void(int status, const QByteArray& body)>& handler)
{
    typedhub::send(manager, this, request, verb, body, handler);
}

QString WalletClient::mapError(int status, const QByteArray& body) const
{
    return typedhub::mapError(status, body, "[WalletClient] 网络失败");
}

WalletInfo WalletClient::readWallet(const QByteArray& body)
{
    const QJsonObject balance = hubreq::objectOf(hubreq::objectOf(body).value(u"balance"_s));
    return WalletInfo { hubreq::intOf(balance.value(u"gems"_s)), hubreq::intOf(balance.value(u"coins"_s)) };
}

int WalletClient::readRedeemGranted(const QByteArray& body)
{
    return hubreq::intOf(hubreq::objectOf(hubreq::objectOf(body).value(u"granted"_s)).value(u"coins"_s));
}

int WalletClient::readPlaytimeGranted(const QByteArray& body)
{
    return hubreq::intOf(hubreq::objectOf(body).value(u"granted"_s));
}

void WalletClient::my(std::function<void(bool ok, const WalletInfo& info, const QString& message)> callback)
{
    send(authorizedRequest(typedhub::url(baseUrl, u"/api/wallet"_s)), "GET", {},
        [this, callback = std::move(callback)](int status, const QByteArray& body) {
            if (status == 200)
                callback(true, readWallet(body), QString());
            else
                callback(false, WalletInfo {}, mapError(status, body));
        });
}

void WalletClient::redeem(
    const QString& code, std::function<void(bool ok, int granted, const QString& message)> callback)
{
    const QJsonObject body { { u"code"_s, code.trimmed().toUpper() } };
    send(authorizedRequest(typedhub::url(baseUrl, u"/api/redeem"_s)), "POST", hubreq::compact(body),
        [this, callback = std::move(callback)](int status, const QByteArray& reply) {
            if (status == 200)
                callback(true, readRedeemGranted(reply), QString());
            else
                callback(false, 0, mapError(status, reply));
        });
}

void WalletClient::playtime(const QString& sessionId, const QString& memberToken, int minutes,
    std::function<void(bool ok, int granted, const QString& message)> callback)
{
    const QJsonObject body { { u"session_id"_s, sessionId }, { u"member_token"_s, memberToken },
        { u"minutes"_s, minutes } };
    send(authorizedRequest(typedhub::url(baseUrl, u"/api/wallet/playtime"_s)), "POST", hubreq::compact(body),
        [this, callback = std::move(callback)](int status, const QByteArray& reply) {
            if (status == 200)
                callback(true, readPlaytimeGranted(reply), QString());
            else
                callback(false, 0, mapError(status, reply));
        });
}
