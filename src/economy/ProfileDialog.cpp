#include "ProfileDialog.h"

#include "widgets/AvatarLabel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

ProfileDialog::ProfileDialog(AuthClient* client, const QString& token, const QString& account, const QString& nickname,
    int avatarId, int publicId, const QPixmap& picture, QWidget* parent)
    : QWidget(parent)
    , m_client(client)
    , m_token(token)
{
    setObjectName(u"profileDialog"_s);
    setWindowFlag(Qt::Window);
    setWindowTitle(u"个人资料"_s);
    setMinimumWidth(360);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 22, 24, 20);
    layout->setSpacing(10);

    auto* head = new QHBoxLayout;
    auto* avatar = new AvatarLabel(72, this);
    if (!picture.isNull())
        avatar->setCustomPixmap(picture);
    else
        avatar->setAvatar(avatarId);
    auto* names = new QVBoxLayout;
    auto* nick = new QLabel(nickname, this);
    nick->setObjectName(u"shellTitle"_s);
    nick->setTextFormat(Qt::PlainText);
    auto* id
        = new QLabel(publicId > 0 ? u"账号 %1 · ID %2"_s.arg(account).arg(publicId) : u"账号 %1"_s.arg(account), this);
    id->setObjectName(u"emptyHintText"_s);
    id->setTextFormat(Qt::PlainText);
    names->addWidget(nick);
    names->addWidget(id);
    head->addWidget(avatar);
    head->addLayout(names, 1);
    layout->addLayout(head);

    auto* hint = new QLabel(u"资料编辑与头像上传暂未开放"_s, this);
    hint->setObjectName(u"emptyHintText"_s);
    hint->setWordWrap(true);
    layout->addWidget(hint);

    auto* row = new QHBoxLayout;
    auto* wall = new QPushButton(u"礼物墙"_s, this);
    wall->setObjectName(u"btnSecondary"_s);
    auto* intimacy = new QPushButton(u"亲密度"_s, this);
    intimacy->setObjectName(u"btnSecondary"_s);
    connect(wall, &QPushButton::clicked, this, &ProfileDialog::giftWallRequested);
    connect(intimacy, &QPushButton::clicked, this, &ProfileDialog::intimacyRequested);
    row->addStretch(1);
    row->addWidget(wall);
    row->addWidget(intimacy);
    layout->addLayout(row);
}

void ProfileDialog::setGameUpload(const QString& gameToken)
{
    m_gameToken = gameToken;
}
