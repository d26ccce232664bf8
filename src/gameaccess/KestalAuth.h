// Client of the game site's public account API (sign-in, mail codes,
// registration, password reset and change), signed with signature version 1.
#pragma once

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>

#include <functional>

class KestalAuth : public QObject {
    Q_OBJECT

public:
    struct LoginResult {
        bool ok = false;
        QString account;
        QString token;
        QString error;
    };
    using LoginCallback = std::function<void(const LoginResult&)>;
    using Callback = std::function<void(bool ok, const QString& message)>;
    using RawCallback = std::function<void(bool ok, int status, const QByteArray& body)>;

    explicit KestalAuth(QObject* parent = nullptr);
    ~KestalAuth() override;

    void post(const QString& path, const QByteArray& body, RawCallback callback);

    void login(const QString& account, const QString& password, LoginCallback callback);
    void sendVerifyCode(const QString& email, Callback callback);
    void sendResetCode(const QString& email, Callback callback);
    void registerAccount(
        const QString& account, const QString& password, const QString& email, const QString& code, Callback callback);
    void resetPassword(const QString& account, const QString& email, const QString& code, const QString& newPassword,
        Callback callback);
    void changePassword(
        const QString& account, const QString& oldPassword, const QString& newPassword, Callback callback);

    // The reply rules, apart from the transport so they can be checked on
    // their own. `answered` is false when no HTTP status arrived.
    static QString errorFrom(int status, const QByteArray& body);
    static LoginResult loginResultFrom(bool answered, int status, const QByteArray& body);
    static std::pair<bool, QString> resultFrom(bool answered, int status, const QByteArray& body);
    static std::pair<bool, QString> changeResultFrom(bool answered, int status, const QByteArray& body);

    // Whether the part of a mail address before "@<mail domain>" (a QQ
    // number) has the accepted shape: 5 to 11 digits.
    static bool isMailNumber(const QString& number);

    // The `Authorization` value of signature version 1 for a POST to `path`;
    // empty when the platform refuses the MAC.
    static QByteArray authorizationV1(const QString& path, qint64 timestamp, const QString& nonce);

private:
    void postSimple(const QString& path, const QByteArray& body, Callback callback);

    QNetworkAccessManager manager;
    QString baseUrl;
};
