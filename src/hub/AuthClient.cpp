#include "hub/AuthClient.h"

#include "base/OffThread.h"
#include "hub/HubRequest.h"
#include "platform/Crypto.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPasswordDigestor>
#include <QRandomGenerator>

#include <initializer_list>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

constexpr int kPbkdf2Rounds = 100000;
constexpr int kKeyBytes = 32;
constexpr int kSaltBytes = 16;
// Salt and nonce of a challenge: 32 characters each.
constexpr int kChallengeFieldChars = 32;

QNetworkRequest makeRequest(const QUrl& url, const QString& token)
{
    QNetworkRequest request = hubreq::makeRequest(url, token);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    return request;
}

bool isSuccess(const QNetworkReply* reply, int status)
{
    return reply->error() == QNetworkReply::NoError && status >= 200 && status <= 299;
}

QString detailString(const QByteArray& body)
{
    return hubreq::stringOf(hubreq::objectOf(body).value(u"detail"_s));
}

// The avatar upload and the deletion: ok only on 200; otherwise the fixed
// text for the status, the network text, or the server's string "detail"
// (which may be empty: the caller then words its own).
void finishStatusOnly(QNetworkReply* reply, std::initializer_list<std::pair<int, QString>> fixedTexts,
    const AuthClient::StatusCallback& callback)
{
    reply->deleteLater();
    const int status = hubreq::statusOf(reply);
    if (status == 200) {
        callback(true, status, QString());
        return;
    }
    for (const auto& [code, text] : fixedTexts) {
        if (status == code) {
            callback(false, status, text);
            return;
        }
    }
    if (status == hubreq::kReplyTooLarge)
        callback(false, status, hubreq::tooLargeText());
    else
        callback(false, status, status == 0 ? u"暂时连不上服务器，稍后再试"_s : detailString(hubreq::bodyOf(reply)));
}

} // namespace

AuthClient::AuthClient(const QString& baseUrl, QObject* parent)
    : QObject(parent)
    , manager(hubreq::ownNetwork(this))
    , baseUrl(baseUrl)
{
}

QByteArray AuthClient::deriveKey(const QString& password, const QByteArray& salt)
{
    const QByteArray secret = password.toUtf8();
    const auto bytes = [](const QByteArray& a) {
        return kestal::platform::ByteView(reinterpret_cast<const std::uint8_t*>(a.constData()), std::size_t(a.size()));
    };
    // The system's own derivation is several times faster than Qt's, and every
    // sign-in waits for it.
    const kestal::platform::Bytes key
        = kestal::platform::pbkdf2HmacSha256(bytes(secret), bytes(salt), kPbkdf2Rounds, kKeyBytes);
    if (key.size() == std::size_t(kKeyBytes))
        return QByteArray(reinterpret_cast<const char*>(key.data()), kKeyBytes);
    // Never an empty key: registration would store a hash anyone could make.
    qWarning().noquote() << u"[AuthClient] 系统密钥派生失败，改用 Qt 的实现"_s;
    return QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, secret, salt, kPbkdf2Rounds, kKeyBytes);
}

QByteArray AuthClient::authHashHex(const QByteArray& key, const QString& username)
{
    return QCryptographicHash::hash(QByteArray(key + username.toUtf8()), QCryptographicHash::Sha256).toHex();
}

QByteArray AuthClient::proofHex(const QByteArray& authHash, const QByteArray& nonce)
{
    return QCryptographicHash::hash(QByteArray(authHash + nonce), QCryptographicHash::Sha256).toHex();
}

AuthClient::AuthResult AuthClient::parseProfile(const QByteArray& body)
{
    const QJsonObject o = hubreq::objectOf(body);
    AuthResult r;
    r.username = hubreq::stringOf(o.value(u"username"_s));
    r.nickname = hubreq::stringOf(o.value(u"nickname"_s));
    r.avatar_id = hubreq::intOf(o.value(u"avatar_id"_s));
    r.tier = hubreq::intOf(o.value(u"tier"_s));
    r.public_id = hubreq::intOf(o.value(u"public_id"_s));
    r.avatar_custom = hubreq::boolOf(o.value(u"avatar_custom"_s));
    r.nickname_changed_at = hubreq::stringOf(o.value(u"nickname_changed_at"_s));
    r.gender = hubreq::intOf(o.value(u"gender"_s));
    r.birthday = hubreq::stringOf(o.value(u"birthday"_s));
    r.signature = hubreq::stringOf(o.value(u"signature"_s));
    r.token = hubreq::stringOf(o.value(u"token"_s));
    r.expires_at = hubreq::stringOf(o.value(u"expires_at"_s));
    return r;
}

void AuthClient::deriveAuthHash(const QString& password, const QByteArray& salt, const QString& username,
    std::function<void(const QByteArray& authHash)> then)
{
    // 100000 rounds take far longer than a frame; the GUI must not stall on
    // them.
    runOffThread<QByteArray>(
        this, [password, salt, username] { return authHashHex(deriveKey(password, salt), username); },
        [then = std::move(then)](QByteArray authHash) { then(authHash); });
}

QNetworkReply* AuthClient::postJson(
    const QString& path, const QString& token, const QByteArray& body, hubreq::Lane lane)
{
    return hubreq::guarded(
        manager->post(hubreq::onLane(makeRequest(hubreq::joinUrl(baseUrl, path), token), lane), body), this);
}

QNetworkReply* AuthClient::sendProfilePatch(const QString& token, const QByteArray& body)
{
    return hubreq::guarded(
        manager->sendCustomRequest(
            makeRequest(hubreq::joinUrl(baseUrl, u"/api/auth/profile"_s), token), QByteArrayLiteral("PATCH"), body),
        this);
}

void AuthClient::onRecordReply(QNetworkReply* reply, Op op, const ResultCallback& callback)
{
    reply->deleteLater();
    const int status = hubreq::statusOf(reply);
    if (isSuccess(reply, status)) {
        AuthResult result = parseProfile(hubreq::bodyOf(reply));
        result.ok = true;
        callback(true, status, result, QString());
        return;
    }
    callback(false, status, AuthResult {}, mapError(op, status, reply->errorString()));
}

void AuthClient::login(const QString& username, const QString& password, ResultCallback callback)
{
    Q_ASSERT(callback);
    QJsonObject body { { u"username"_s, username } };
    QNetworkReply* reply = postJson(u"/api/auth/challenge"_s, QString(), hubreq::compact(body));
    connect(reply, &QNetworkReply::finished, this, [this, reply, username, password, callback = std::move(callback)] {
        onChallengeReply(reply, username, password, callback);
    });
}

void AuthClient::onChallengeReply(
    QNetworkReply* reply, const QString& username, const QString& password, const ResultCallback& callback)
{
    reply->deleteLater();
    const int status = hubreq::statusOf(reply);
    if (!isSuccess(reply, status)) {
        callback(false, status, AuthResult {}, mapError(Challenge, status, reply->errorString()));
        return;
    }
    const QJsonObject o = hubreq::objectOf(hubreq::bodyOf(reply));
    const QByteArray saltText = hubreq::stringOf(o.value(u"salt"_s)).toLatin1();
    const QByteArray nonce = hubreq::stringOf(o.value(u"nonce"_s)).toLatin1();
    if (saltText.size() != kChallengeFieldChars || nonce.size() != kChallengeFieldChars) {
        qWarning().noquote() << u"[AuthClient] challenge 响应缺字段"_s;
        callback(false, status, AuthResult {}, mapError(Challenge, -1, QString()));
        return;
    }
    // Non-hex characters are skipped, as the hub's own decoder does.
    const QByteArray salt = QByteArray::fromHex(saltText);
    deriveAuthHash(password, salt, username, [this, username, nonce, callback](const QByteArray& authHash) {
        const QJsonObject body { { u"username"_s, username }, { u"nonce"_s, QString::fromLatin1(nonce) },
            { u"proof"_s, QString::fromLatin1(proofHex(authHash, nonce)) } };
        QNetworkReply* loginReply = postJson(u"/api/auth/login"_s, QString(), hubreq::compact(body));
        connect(loginReply, &QNetworkReply::finished, this,
            [this, loginReply, callback] { onRecordReply(loginReply, Login, callback); });
    });
}

void AuthClient::registerAccount(
    const QString& username, const QString& password, const QString& nickname, ResultCallback callback)
{
    Q_ASSERT(callback);
    // A fresh salt for every registration, from the system's secure source.
    quint32 words[kSaltBytes / 4];
    QRandomGenerator::system()->fillRange(words);
    const QByteArray salt(reinterpret_cast<const char*>(words), kSaltBytes);
    deriveAuthHash(password, salt, username,
        [this, username, nickname, salt, callback = std::move(callback)](const QByteArray& authHash) {
            QJsonObject body { { u"username"_s, username }, { u"salt"_s, QString::fromLatin1(salt.toHex()) },
                { u"auth_hash"_s, QString::fromLatin1(authHash) } };
            if (!nickname.isEmpty())
                body.insert(u"nickname"_s, nickname);
            QNetworkReply* reply = postJson(u"/api/auth/register"_s, QString(), hubreq::compact(body));
            connect(reply, &QNetworkReply::finished, this, [this, reply, callback] {
                const int status = hubreq::statusOf(reply);
                if (isSuccess(reply, status) || status != 429) {
                    onRecordReply(reply, Register, callback);
                    return;
                }
                // Only the rate limit carries a text worth showing as it is.
                reply->deleteLater();
                QString message = detailString(hubreq::bodyOf(reply));
                if (message.isEmpty())
                    message = mapError(Register, status, reply->errorString());
                callback(false, status, AuthResult {}, message);
            });
        });
}

void AuthClient::verifyToken(const QString& token, ResultCallback callback)
{
    Q_ASSERT(callback);
    QNetworkReply* reply
        = hubreq::guarded(manager->get(makeRequest(hubreq::joinUrl(baseUrl, u"/api/auth/me"_s), token)), this);
    connect(reply, &QNetworkReply::finished, this,
        [this, reply, callback = std::move(callback)] { onRecordReply(reply, Me, callback); });
}

void AuthClient::logout(const QString& token, ResultCallback callback)
{
    Q_ASSERT(callback);
    QNetworkReply* reply = postJson(u"/api/auth/logout"_s, token, QByteArray(), hubreq::Lane::Presence);
    connect(reply, &QNetworkReply::finished, this, [this, reply, callback = std::move(callback)] {
        reply->deleteLater();
        const int status = hubreq::statusOf(reply);
        // A token the hub no longer knows is as signed out as it gets.
        if (status == 204 || status == 401) {
            callback(true, status, AuthResult {}, QString());
            return;
        }
        callback(false, status, AuthResult {}, mapError(Logout, status, reply->errorString()));
    });
}

void AuthClient::updateProfile(const QString& token, const QString& nickname, int avatarId, ResultCallback callback)
{
    Q_ASSERT(callback);
    QJsonObject body;
    if (!nickname.isEmpty())
        body.insert(u"nickname"_s, nickname);
    if (avatarId >= 0)
        body.insert(u"avatar_id"_s, avatarId);
    QNetworkReply* reply = sendProfilePatch(token, hubreq::compact(body));
    connect(reply, &QNetworkReply::finished, this,
        [this, reply, callback = std::move(callback)] { onRecordReply(reply, Profile, callback); });
}

void AuthClient::updateProfileExtras(
    const QString& token, int gender, const QString& birthday, const QString& signature, ResultCallback callback)
{
    Q_ASSERT(callback);
    const QJsonObject body { { u"gender"_s, gender }, { u"birthday"_s, birthday }, { u"signature"_s, signature } };
    QNetworkReply* reply = sendProfilePatch(token, hubreq::compact(body));
    connect(reply, &QNetworkReply::finished, this, [this, reply, callback = std::move(callback)] {
        if (hubreq::statusOf(reply) != 422) {
            onRecordReply(reply, Profile, callback);
            return;
        }
        reply->deleteLater();
        callback(false, 422, AuthResult {}, u"生日格式或签名长度不对"_s);
    });
}

void AuthClient::uploadAvatar(
    const QString& token, const QByteArray& image, const QByteArray& contentType, StatusCallback callback)
{
    Q_ASSERT(callback);
    QNetworkRequest request = makeRequest(hubreq::joinUrl(baseUrl, u"/api/auth/avatar"_s), token);
    request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    QNetworkReply* reply = hubreq::guarded(manager->post(request, image), this);
    connect(reply, &QNetworkReply::finished, this, [reply, callback = std::move(callback)] {
        finishStatusOnly(reply, { { 422, u"图片要在 200KB 以内，换张小一点的"_s } }, callback);
    });
}

void AuthClient::fetchAvatar(const QString& token, ImageCallback callback)
{
    Q_ASSERT(callback);
    QNetworkReply* reply
        = hubreq::guarded(manager->get(makeRequest(hubreq::joinUrl(baseUrl, u"/api/auth/avatar"_s), token)), this);
    connect(reply, &QNetworkReply::finished, this, [reply, callback = std::move(callback)] {
        reply->deleteLater();
        const int status = hubreq::statusOf(reply);
        if (status == 200)
            callback(true, status, hubreq::bodyOf(reply));
        else
            callback(false, status, QByteArray());
    });
}

void AuthClient::deleteAccount(const QString& token, const QString& confirm, StatusCallback callback)
{
    Q_ASSERT(callback);
    const QJsonObject body { { u"confirm"_s, confirm } };
    QNetworkReply* reply = postJson(u"/api/account/delete"_s, token, hubreq::compact(body));
    connect(reply, &QNetworkReply::finished, this, [reply, callback = std::move(callback)] {
        finishStatusOnly(
            reply, { { 422, u"输入的昵称和账号不一致，请核对"_s }, { 401, u"登录已过期，请重新登录"_s } }, callback);
    });
}

QString AuthClient::mapError(Op op, int status, const QString& networkError) const
{
    if (status == 0) {
        qDebug().noquote() << u"[AuthClient] 网络层失败:"_s << networkError;
        return hubreq::isServerConfigured(baseUrl)
            ? u"连不上服务器，请检查网络后重试"_s
            : u"这个软件还没设置好服务器，请联系给您装软件的人，配置好后重新打开"_s;
    }
    if (status == hubreq::kReplyTooLarge)
        return hubreq::tooLargeText();
    if (op == Login && status == 401)
        return u"账号或密码不对，再想想？"_s;
    if (op == Register && status == 409)
        return u"这个名字已被占用，换一个试试"_s;
    if ((op == Me || op == Logout || op == Profile) && status == 401)
        return u"登录已过期，请重新登录"_s;
    if (op == Profile && status == 422)
        return u"昵称要用2-16个字，不能带表情符号"_s;
    if (status == 422)
        return u"请求参数不合法"_s;
    if (status == 429)
        return u"操作太频繁，稍等一下再试"_s;
    qDebug().noquote() << u"[AuthClient] 未映射的 HTTP 状态:"_s << int(op) << status;
    return u"服务器开小差了，请稍后再试"_s;
}
