// The hub service's user agreement and privacy policy, and deleting the
// signed-in hub account after a warning and the nickname typed back.
#pragma once

#include <QString>
#include <QWidget>

class AuthClient;

class CompliancePage : public QWidget {
    Q_OBJECT

public:
    CompliancePage(AuthClient* auth, QWidget* parent = nullptr);

    void open(const QString& token, const QString& nickname);
    void doDelete();

signals:
    void accountDeleted();

private:
    AuthClient* auth = nullptr;
    QString token;
    QString nickname;
    int generation = 0;
};
