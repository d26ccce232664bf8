// The own profile, opened from the account area's avatar. This least form
// shows who is signed in and leads to the gift wall and intimacy pages; the
// editing, the avatar upload and the game-avatar upload are not built yet.
#pragma once

#include <QPixmap>
#include <QString>
#include <QWidget>

class AuthClient;

class ProfileDialog : public QWidget {
    Q_OBJECT

public:
    ProfileDialog(AuthClient* client, const QString& token, const QString& account, const QString& nickname,
        int avatarId, int publicId, const QPixmap& picture, QWidget* parent = nullptr);

    void setGameUpload(const QString& gameToken);

signals:
    void giftWallRequested();
    void intimacyRequested();
    void profileUpdated(const QString& nickname, int avatarId);
    void avatarUploaded(const QPixmap& picture);

private:
    AuthClient* m_client = nullptr;
    QString m_token;
    QString m_gameToken;
};
