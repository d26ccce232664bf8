// The player card of another member of the room: avatar, name, a friend
// request, and a way to the gift panel (which the main window opens).
#pragma once

#include <QDialog>
#include <QString>

class AvatarFetcher;
class QLabel;
class QPushButton;
class StatsUploader;

class MemberCardDialog : public QDialog {
    Q_OBJECT

public:
    MemberCardDialog(const QString& hubBaseUrl, const QString& token, int uid, const QString& name, int avatarId,
        bool isHost, QWidget* parent = nullptr);

    void addFriend();

signals:
    void giftRequested();

private:
    StatsUploader* hub = nullptr;
    AvatarFetcher* avatars = nullptr;
    QString token;
    int uid = 0;
    QString name;
    QLabel* hintLabel = nullptr;
    QPushButton* addFriendButton = nullptr;
};
