// The hub account client: registration, sign-in by challenge and proof, the
// token check, sign-out, the profile, the own avatar image and deletion.
#pragma once

#include "hub/HubRequest.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>

class QNetworkAccessManager;
class QNetworkReply;

class AuthClient : public QObject {
    Q_OBJECT

public:
    // Which operation a failure belongs to, for the message rules.
    enum Op {
        Register = 0,
        Challenge = 1,
        Login = 2,
        Me = 3,
        Logout = 4,
        Profile = 5,
    };

    // A hub account as the sign-in, registration, token check and profile
    // calls return it; ok only when read from a successful reply.
    struct AuthResult {
        bool ok = false;
        QString username;
        QString nickname;
        int avatar_id = 0;
        int tier = 0;
        int public_id = 0;
        bool avatar_custom = false;
        QString nickname_changed_at;
        int gender = 0;
        QString birthday;
        QString signature;
        QString token;
        QString expires_at;
    };

    using ResultCallback = std::function<void(bool ok, int status, const AuthResult& result, const QString& message)>;
    using StatusCallback = std::function<void(bool ok, int status, const QString& message)>;
    using ImageCallback = std::function<void(bool ok, int status, const QByteArray& image)>;

    AuthClient(const QString& baseUrl, QObject* parent = nullptr);

    // Every operation needs a callback; it runs once, later, on the GUI thread,
    // and never after the client is gone.
    void login(const QString& username, const QString& password, ResultCallback callback);
    void registerAccount(
        const QString& username, const QString& password, const QString& nickname, ResultCallback callback);
    void verifyToken(const QString& token, ResultCallback callback);
    // 204 and 401 both count as signed out.
    void logout(const QString& token, ResultCallback callback);
    // The nickname only when non-empty, the avatar only when avatarId >= 0.
    void updateProfile(const QString& token, const QString& nickname, int avatarId, ResultCallback callback);
    void updateProfileExtras(
        const QString& token, int gender, const QString& birthday, const QString& signature, ResultCallback callback);
    void uploadAvatar(
        const QString& token, const QByteArray& image, const QByteArray& contentType, StatusCallback callback);
    void fetchAvatar(const QString& token, ImageCallback callback);
    void deleteAccount(const QString& token, const QString& confirm, StatusCallback callback);

    QString mapError(Op op, int status, const QString& networkError) const;

    // The key derivation and proof. These values work like the password:
    // never log, show or store them.
    // PBKDF2-HMAC-SHA256 over the password's UTF-8 bytes, 100000 rounds, 32 bytes.
    static QByteArray deriveKey(const QString& password, const QByteArray& salt);
    // Lower-case hex SHA-256 of the key followed by the user name's UTF-8 bytes.
    static QByteArray authHashHex(const QByteArray& key, const QString& username);
    // Lower-case hex SHA-256 of the auth hash's 64 characters and the nonce as received.
    static QByteArray proofHex(const QByteArray& authHash, const QByteArray& nonce);

    // A record from a reply body; members of the wrong type read as defaults.
    static AuthResult parseProfile(const QByteArray& body);

private:
    QNetworkAccessManager* manager;
    QString baseUrl;

    // Runs the slow derivation away from the GUI thread and hands the auth
    // hash back on it, unless this client is gone by then.
    void deriveAuthHash(const QString& password, const QByteArray& salt, const QString& username,
        std::function<void(const QByteArray& authHash)> then);
    QNetworkReply* postJson(
        const QString& path, const QString& token, const QByteArray& body, hubreq::Lane lane = hubreq::Lane::Shared);
    QNetworkReply* sendProfilePatch(const QString& token, const QByteArray& body);
    void onRecordReply(QNetworkReply* reply, Op op, const ResultCallback& callback);
    void onChallengeReply(
        QNetworkReply* reply, const QString& username, const QString& password, const ResultCallback& callback);
};
