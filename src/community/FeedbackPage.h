// The support tab. Tickets are not open yet: the page keeps the game account
// new tickets will carry and says plainly that support is closed.
#pragma once

#include <QString>
#include <QWidget>

class FeedbackPage : public QWidget {
    Q_OBJECT

public:
    explicit FeedbackPage(const QString& account, QWidget* parent = nullptr);

    void setAccount(const QString& account);

    QString account() const { return m_account; }

private:
    QString m_account;
};
