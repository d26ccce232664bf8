// The clubs page. Not built yet: it keeps the hub token it is given.
#pragma once

#include <QString>
#include <QWidget>

class ClubPage : public QWidget {
    Q_OBJECT

public:
    explicit ClubPage(const QString& baseUrl, QWidget* parent = nullptr);

    void setBearerToken(const QString& token);
    QString bearerToken() const { return m_token; }

signals:
    void privateChatRequested(const QString& uid, const QString& name);

private:
    QString m_baseUrl;
    QString m_token;
};
