#include "gameaccess/KestalAuth.h"

#include "base/Clock.h"
#include "base/Deployment.h"
#include "base/Json.h"
#include "gameaccess/KestalHttp.h"
#include "gameaccess/SecConfig.h"
#include "gameaccess/TlsConfig.h"
#include "platform/Crypto.h"

#include <QJsonObject>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QUrl>
#include <QUuid>

namespace {

constexpr int kAuthTransferTimeoutMs = 10000;

QString connectFailed()
{
    return QStringLiteral("连接服务器失败，请检查网络");
}

// A member counts only as a non-empty string: a validation list in "detail"
// would otherwise end up as an empty red status line.
QString textMember(const QJsonObject& o, QLatin1StringView key)
{
    const QJsonValue v = o.value(key);
    return v.isString() ? v.toString() : QString();
}

} // namespace

KestalAuth::KestalAuth(QObject* parent)
    : QObject(parent)
    , baseUrl(Deployment::current().gameSiteBaseUrl())
{
}

KestalAuth::~KestalAuth()
{
    // The manager (a member) goes before QObject cuts our connections; make
    // sure nothing it does to its replies on the way out reaches a callback.
    const auto replies = manager.findChildren<QNetworkReply*>();
    for (QNetworkReply* reply : replies)
        reply->disconnect(this);
}

QByteArray KestalAuth::authorizationV1(const QString& path, qint64 timestamp, const QString& nonce)
{
    const QString ts = QString::number(timestamp);
    const QByteArray toSign = QStringLiteral("POST\n%1\n%2\n%3").arg(path, ts, nonce).toUtf8();
    const std::string key = vtq::sec::hmacKey().toUtf8().toStdString();
    const auto data = reinterpret_cast<const std::uint8_t*>(toSign.constData());
    const kestal::platform::Bytes mac
        = kestal::platform::hmacSha256(kestal::platform::asBytes(key), { data, std::size_t(toSign.size()) });
    if (mac.empty())
        return {};
    const QByteArray signature = QByteArray(reinterpret_cast<const char*>(mac.data()), qsizetype(mac.size())).toHex();
    return QStringLiteral("HMAC %1.%2.%3").arg(ts, nonce, QString::fromLatin1(signature)).toUtf8();
}

void KestalAuth::post(const QString& path, const QByteArray& body, RawCallback callback)
{
    const QString nonce = QUuid::createUuid().toString(QUuid::Id128).left(16);
    const QByteArray authorization = authorizationV1(path, Clock::nowSecs(), nonce);
    if (authorization.isEmpty()) {
        callback(false, 0, {});
        return;
    }

    const QUrl url(baseUrl + path, QUrl::TolerantMode);
    TlsConfig::whenReady(this, [this, url, authorization, body, callback = std::move(callback)]() mutable {
        QNetworkRequest request(url);
        request.setTransferTimeout(kAuthTransferTimeoutMs);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        request.setRawHeader(QByteArrayLiteral("Authorization"), authorization);
        request.setSslConfiguration(TlsConfig::forClients());

        QNetworkReply* reply = KestalHttp::bounded(manager.post(request, body));
        connect(reply, &QNetworkReply::finished, this, [reply, callback = std::move(callback)] {
            KestalHttp::deliver(reply, callback);
            reply->deleteLater();
        });
    });
}

QString KestalAuth::errorFrom(int status, const QByteArray& body)
{
    const QJsonObject o = json::objectOf(body);
    const QString detail = textMember(o, QLatin1StringView("detail"));
    if (!detail.isEmpty())
        return detail;
    const QString message = textMember(o, QLatin1StringView("message"));
    if (!message.isEmpty())
        return message;
    if (status == 200)
        return QStringLiteral("服务器返回了异常数据，请稍后再试");
    return QStringLiteral("网络异常（HTTP %1）").arg(status);
}

bool KestalAuth::isMailNumber(const QString& number)
{
    static const QRegularExpression digits(QRegularExpression::anchoredPattern(QStringLiteral("\\d{5,11}")));
    return digits.match(number).hasMatch();
}

KestalAuth::LoginResult KestalAuth::loginResultFrom(bool answered, int status, const QByteArray& body)
{
    LoginResult r;
    if (!answered) {
        r.error = connectFailed();
        return r;
    }
    const QJsonObject o = json::objectOf(body);
    if (status == 200 && o.value(QLatin1StringView("success")).toBool()) {
        r.ok = true;
        r.account = o.value(QLatin1StringView("account")).toString();
        r.token = o.value(QLatin1StringView("token")).toString();
        return r;
    }
    r.error = errorFrom(status, body);
    return r;
}

std::pair<bool, QString> KestalAuth::resultFrom(bool answered, int status, const QByteArray& body)
{
    if (!answered)
        return { false, connectFailed() };
    if (status == 200 && json::objectOf(body).value(QLatin1StringView("success")).toBool())
        return { true, QString() };
    return { false, errorFrom(status, body) };
}

std::pair<bool, QString> KestalAuth::changeResultFrom(bool answered, int status, const QByteArray& body)
{
    if (!answered)
        return { false, connectFailed() };
    const QJsonObject o = json::objectOf(body);
    const bool success = o.value(QLatin1StringView("success")).toBool();
    if (status == 200 && (success || o.contains(QLatin1StringView("message")))) {
        const QString message = textMember(o, QLatin1StringView("message"));
        // A refusal must still say something; an empty "message" falls back
        // to the general rule.
        if (!success && message.isEmpty())
            return { false, errorFrom(status, body) };
        return { success, message };
    }
    return { false, errorFrom(status, body) };
}

void KestalAuth::postSimple(const QString& path, const QByteArray& body, Callback callback)
{
    post(path, body, [callback = std::move(callback)](bool answered, int status, const QByteArray& reply) {
        const auto [ok, message] = resultFrom(answered, status, reply);
        callback(ok, message);
    });
}

void KestalAuth::login(const QString& account, const QString& password, LoginCallback callback)
{
    QJsonObject o;
    o.insert(QStringLiteral("account"), account);
    o.insert(QStringLiteral("password"), password);
    post(QStringLiteral("/api/public/login"), json::compact(o),
        [callback = std::move(callback)](bool answered, int status, const QByteArray& reply) {
            callback(loginResultFrom(answered, status, reply));
        });
}

void KestalAuth::sendVerifyCode(const QString& email, Callback callback)
{
    QJsonObject o;
    o.insert(QStringLiteral("email"), email);
    postSimple(QStringLiteral("/api/public/send-verify-code"), json::compact(o), std::move(callback));
}

void KestalAuth::sendResetCode(const QString& email, Callback callback)
{
    QJsonObject o;
    o.insert(QStringLiteral("email"), email);
    postSimple(QStringLiteral("/api/public/send-reset-code"), json::compact(o), std::move(callback));
}

void KestalAuth::registerAccount(
    const QString& account, const QString& password, const QString& email, const QString& code, Callback callback)
{
    QJsonObject o;
    o.insert(QStringLiteral("account"), account);
    o.insert(QStringLiteral("password"), password);
    o.insert(QStringLiteral("email"), email);
    o.insert(QStringLiteral("code"), code);
    postSimple(QStringLiteral("/api/public/register"), json::compact(o), std::move(callback));
}

void KestalAuth::resetPassword(
    const QString& account, const QString& email, const QString& code, const QString& newPassword, Callback callback)
{
    QJsonObject o;
    o.insert(QStringLiteral("account"), account);
    o.insert(QStringLiteral("email"), email);
    o.insert(QStringLiteral("code"), code);
    o.insert(QStringLiteral("newPassword"), newPassword);
    postSimple(QStringLiteral("/api/public/reset-password"), json::compact(o), std::move(callback));
}

void KestalAuth::changePassword(
    const QString& account, const QString& oldPassword, const QString& newPassword, Callback callback)
{
    QJsonObject o;
    o.insert(QStringLiteral("account"), account);
    o.insert(QStringLiteral("old_password"), oldPassword);
    o.insert(QStringLiteral("new_password"), newPassword);
    post(QStringLiteral("/api/public/change-password"), json::compact(o),
        [callback = std::move(callback)](bool answered, int status, const QByteArray& reply) {
            const auto [ok, message] = changeResultFrom(answered, status, reply);
            callback(ok, message);
        });
}
