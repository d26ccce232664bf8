// The signed-in user's profile card: avatar, account, public number and
// nickname; uploads a new avatar to the hub or, with a game-account token,
// to the game site; leads to the gift wall and intimacy pages.
#pragma once

#include <QByteArray>
#include <QDialog>
#include <QImage>
#include <QPixmap>
#include <QString>

class AuthClient;
class AvatarLabel;
class QLabel;
class QNetworkAccessManager;
class QPushButton;

class ProfileDialog : public QDialog {
    Q_OBJECT

public:
    ProfileDialog(AuthClient* auth, const QString& hubToken, const QString& account, const QString& nickname,
        int avatarId, int publicId, const QPixmap& customAvatar, QWidget* parent = nullptr);

    void setGameUpload(const QString& token);
    // Asks for a picture file, then uploads it (uploadFile).
    void pickAvatar();
    // Everything after the file choice: read, crop, scale, encode, send.
    void uploadFile(const QString& path);

    // The 192-pixel square avatar of a picture; null when it is unusable.
    static QImage squareAvatar(const QImage& source);
    // The bytes sent for an avatar and their content type, within the
    // server's 200 KiB where the encodings allow it.
    static QByteArray encodeAvatar(const QImage& avatar, QByteArray* contentType);

signals:
    void profileUpdated(const QString& nickname, int avatarId);
    void avatarUploaded(const QPixmap& picture);
    void giftWallRequested();
    void intimacyRequested();

private:
    void finishUpload(bool ok, const QPixmap& picture, const QString& failure, bool gameSite);

    AuthClient* auth = nullptr;
    QString hubToken;
    AvatarLabel* avatar = nullptr;
    QLabel* statusLine = nullptr;
    QPushButton* uploadButton = nullptr;
    QPushButton* giftWallButton = nullptr;
    QPushButton* intimacyButton = nullptr;
    QString nickname;
    int avatarId = 0;
    int uploadGeneration = 0;
    QString gameUploadToken;
    QNetworkAccessManager* network = nullptr;
};
