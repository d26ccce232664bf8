#include "ProfileDialog.h"

#include "EconomyLook.h"
#include "base/BoundedReply.h"
#include "base/Deployment.h"
#include "gameaccess/KestalHttp.h"
#include "gameaccess/TlsConfig.h"
#include "hub/AuthClient.h"
#include "widgets/AvatarLabel.h"

#include <QBuffer>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

constexpr int kAvatarSide = 192;
constexpr int kSmallSide = 128;
constexpr int kMinSide = 32;
constexpr qsizetype kMaxBytes = 204800;
constexpr int kGameUploadTimeoutMs = 15000;

QByteArray encode(const QImage& image, const char* format, int quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, quality);
    return bytes;
}

QWidget* infoRow(const QString& caption, const QString& value, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    auto* captionLabel = new QLabel(caption, row);
    captionLabel->setObjectName(u"noteDialogLabel"_s);
    auto* valueLabel = new QLabel(value, row);
    valueLabel->setObjectName(u"noteDialogLabel"_s);
    valueLabel->setTextFormat(Qt::PlainText);
    layout->addWidget(captionLabel);
    layout->addStretch(1);
    layout->addWidget(valueLabel);
    return row;
}

} // namespace

ProfileDialog::ProfileDialog(AuthClient* authClient, const QString& token, const QString& account, const QString& nick,
    int avatarNumber, int publicId, const QPixmap& customAvatar, QWidget* parent)
    : QDialog(parent)
    , auth(authClient)
    , hubToken(token)
    , nickname(nick)
    , avatarId(avatarNumber)
{
    setObjectName(u"noteDialog"_s);
    setWindowTitle(u"个人资料"_s);
    setModal(true);
    setFixedWidth(360);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 18, 20, 18);
    layout->setSpacing(10);

    avatar = new AvatarLabel(80, this);
    avatar->setAvatar(avatarId);
    if (!customAvatar.isNull())
        avatar->setCustomPixmap(customAvatar);
    layout->addWidget(avatar, 0, Qt::AlignHCenter);

    layout->addWidget(infoRow(u"账号"_s, account, this));
    layout->addWidget(infoRow(u"ID"_s, QString::number(publicId), this));
    layout->addWidget(infoRow(u"昵称"_s, nickname, this));
    layout->addSpacing(4);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    uploadButton = new QPushButton(u"上传头像"_s, this);
    uploadButton->setObjectName(u"btnSecondary"_s);
    buttons->addWidget(uploadButton, 1);
    connect(uploadButton, &QPushButton::clicked, this, &ProfileDialog::pickAvatar);
    if (!hubToken.isEmpty()) {
        giftWallButton = new QPushButton(u"收礼墙"_s, this);
        giftWallButton->setObjectName(u"btnSecondary"_s);
        intimacyButton = new QPushButton(u"亲密度"_s, this);
        intimacyButton->setObjectName(u"btnSecondary"_s);
        buttons->addWidget(giftWallButton, 1);
        buttons->addWidget(intimacyButton, 1);
        connect(giftWallButton, &QPushButton::clicked, this, &ProfileDialog::giftWallRequested);
        connect(intimacyButton, &QPushButton::clicked, this, &ProfileDialog::intimacyRequested);
    }
    layout->addLayout(buttons);

    statusLine = new QLabel(this);
    statusLine->setObjectName(u"lobbyStatusText"_s);
    statusLine->setTextFormat(Qt::PlainText);
    statusLine->setWordWrap(true);
    layout->addWidget(statusLine);
}

void ProfileDialog::setGameUpload(const QString& token)
{
    gameUploadToken = token;
}

void ProfileDialog::pickAvatar()
{
    // Without an event loop of its own: the end of the hub sign-in closes,
    // and so deletes, this dialog, and a picker running inside its button's
    // click would then return into it. The picker goes with the dialog.
    auto* picker = new QFileDialog(this, u"选一张图片当头像"_s, QString(), u"图片 (*.png *.jpg *.jpeg *.bmp)"_s);
    picker->setAttribute(Qt::WA_DeleteOnClose);
    picker->setFileMode(QFileDialog::ExistingFile);
    connect(picker, &QFileDialog::fileSelected, this, [this](const QString& path) {
        if (!path.isEmpty())
            uploadFile(path);
    });
    picker->open();
}

QImage ProfileDialog::squareAvatar(const QImage& source)
{
    if (source.isNull() || source.width() < kMinSide || source.height() < kMinSide)
        return {};
    const int side = std::min(source.width(), source.height());
    const QImage square = source.copy((source.width() - side) / 2, (source.height() - side) / 2, side, side);
    return square.scaled(kAvatarSide, kAvatarSide, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QByteArray ProfileDialog::encodeAvatar(const QImage& avatarImage, QByteArray* contentType)
{
    QByteArray bytes = encode(avatarImage, "PNG", -1);
    *contentType = "image/png";
    if (bytes.size() <= kMaxBytes)
        return bytes;
    *contentType = "image/jpeg";
    bytes = encode(avatarImage, "JPEG", 85);
    if (bytes.size() <= kMaxBytes)
        return bytes;
    return encode(
        avatarImage.scaled(kSmallSide, kSmallSide, Qt::IgnoreAspectRatio, Qt::SmoothTransformation), "JPEG", 80);
}

void ProfileDialog::uploadFile(const QString& path)
{
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    const QImage picked = reader.read();
    const QImage square = squareAvatar(picked);
    if (square.isNull()) {
        economy::setErrorLine(statusLine, u"这张图用不了，换张至少 32×32 的 PNG/JPG"_s);
        return;
    }
    QByteArray contentType;
    const QByteArray bytes = encodeAvatar(square, &contentType);

    const int sent = ++uploadGeneration;
    uploadButton->setEnabled(false);
    uploadButton->setText(u"正在上传…"_s);
    economy::setErrorLine(statusLine, QString());
    const QPixmap picture = QPixmap::fromImage(square);
    QPointer<ProfileDialog> self(this);

    if (gameUploadToken.isEmpty()) {
        auth->uploadAvatar(hubToken, bytes, contentType, [self, sent, picture](bool ok, int, const QString& message) {
            if (!self || self->uploadGeneration != sent)
                return;
            self->finishUpload(ok, picture, message, false);
        });
        return;
    }

    if (!network)
        network = new QNetworkAccessManager(this);
    QNetworkRequest request(QUrl(Deployment::current().gameSiteBaseUrl() + u"/api/game-avatar"_s));
    request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    request.setRawHeader("Authorization", "Bearer " + gameUploadToken.toUtf8());
    request.setTransferTimeout(kGameUploadTimeoutMs);
    request.setSslConfiguration(TlsConfig::forClients());
    // Only the status is read; the bounds keep an endless answer from piling up.
    QNetworkReply* reply = KestalHttp::bounded(network->post(request, bytes));
    // The reply belongs to this dialog's manager: closing the dialog ends it
    // and no callback runs afterwards.
    connect(reply, &QNetworkReply::finished, this, [self, sent, picture, reply] {
        reply->deleteLater();
        if (!self || self->uploadGeneration != sent)
            return;
        // An answer cut off for its size or its time counts as none.
        const int status
            = boundedreply::wasCut(reply) ? 0 : reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const bool ok = status == 200 && reply->error() == QNetworkReply::NoError;
        // An answer past the cap comes as large again: no retry offered.
        const QString failure = boundedreply::cutOf(reply) == boundedreply::Cut::Size
            ? u"上传失败：服务器返回的数据过大"_s
            : u"上传失败（%1），请稍后再试"_s.arg(status == 0 ? u"网络"_s : QString::number(status));
        self->finishUpload(ok, picture, failure, true);
    });
}

void ProfileDialog::finishUpload(bool ok, const QPixmap& picture, const QString& failure, bool gameSite)
{
    uploadButton->setEnabled(true);
    uploadButton->setText(u"上传头像"_s);
    if (!ok) {
        economy::setErrorLine(statusLine, failure);
        return;
    }
    avatar->setCustomPixmap(picture);
    economy::setErrorLine(statusLine, QString());
    if (gameSite)
        emit avatarUploaded(picture);
    emit profileUpdated(nickname, avatarId);
}
