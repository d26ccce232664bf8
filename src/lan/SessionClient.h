// The hub's public-session REST client.
#pragma once

#include <QObject>
#include <QString>

class SessionClient : public QObject {
    Q_OBJECT

public:
    explicit SessionClient(const QString& baseUrl, QObject* parent = nullptr);

    // The Bearer token; empty means no Authorization header. The owner writes it.
    QString token;

    QString baseUrl() const { return m_baseUrl; }

private:
    QString m_baseUrl;
};
