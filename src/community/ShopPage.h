// The points-shop tab. The shop itself is not open yet: the page keeps the
// game account and token it is given and says plainly that it is closed.
#pragma once

#include <QString>
#include <QWidget>

class ShopPage : public QWidget {
    Q_OBJECT

public:
    ShopPage(const QString& account, const QString& token, QWidget* parent = nullptr);

    void setCredentials(const QString& account, const QString& token);

    QString account() const { return m_account; }
    QString token() const { return m_token; }

private:
    QString m_account;
    QString m_token;
};
