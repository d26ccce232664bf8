// Polls the hub for the number of unread direct messages.
#pragma once

#include <QObject>
#include <QString>

class DmWatcher : public QObject {
    Q_OBJECT

public:
    explicit DmWatcher(const QString& baseUrl, QObject* parent = nullptr);

    // Ignored for an empty token; otherwise keeps it for the polls.
    void start(const QString& token);

    QString token() const { return m_token; }

signals:
    void summaryChanged(int total);

private:
    QString m_baseUrl;
    QString m_token;
};
