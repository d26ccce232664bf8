// The hub login page, page 0 of the main window's stack.
#pragma once

#include <QWidget>

class AuthClient;
class QLabel;

class LoginPage : public QWidget {
    Q_OBJECT

public:
    explicit LoginPage(AuthClient* client, QWidget* parent = nullptr);

    // Tells the user that the hub session ran out.
    void showExpiredNotice();

signals:
    void authSucceeded(const QString& token, const QString& userName, const QString& nickname, int avatarId, int tier,
        int publicId, bool avatarCustom);

private:
    AuthClient* client = nullptr;
    QLabel* noticeLabel = nullptr;
};
