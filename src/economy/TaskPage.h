// The task window. Not built yet: it keeps the hub token it is given.
#pragma once

#include <QString>
#include <QWidget>

class TaskPage : public QWidget {
    Q_OBJECT

public:
    explicit TaskPage(const QString& baseUrl, QWidget* parent = nullptr);

    void setBearerToken(const QString& token);
    QString bearerToken() const { return m_token; }

signals:
    void walletChanged();

private:
    QString m_baseUrl;
    QString m_token;
};
