// Polls the hub for friends who came online.
#pragma once

#include <QObject>
#include <QString>

class FriendPresenceWatcher : public QObject {
    Q_OBJECT

public:
    explicit FriendPresenceWatcher(const QString& baseUrl, QObject* parent = nullptr);

    // Ignored for an empty token; otherwise keeps it for the polls.
    void start(const QString& token);

    QString token() const { return m_token; }

signals:
    void friendOnline(const QString& name);

private:
    QString m_baseUrl;
    QString m_token;
};
