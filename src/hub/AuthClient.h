// The hub account client: challenge login, registration, token check, profile.
#pragma once

#include <QObject>
#include <QString>

class AuthClient : public QObject {
    Q_OBJECT

public:
    // A hub account as the login, registration, token check and profile calls return it.
    struct AuthResult {
        QString username;
        QString nickname;
        int avatar_id = 0;
        int tier = 0;
        int public_id = 0;
        bool avatar_custom = false;
        QString nickname_changed_at;
        QString token;
    };

    explicit AuthClient(const QString& baseUrl, QObject* parent = nullptr);

    QString baseUrl() const { return m_baseUrl; }

private:
    QString m_baseUrl;
};
