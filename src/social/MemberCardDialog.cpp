#include "MemberCardDialog.h"

#include "hub/AvatarFetcher.h"
#include "hub/HubRequest.h"
#include "hub/StatsUploader.h"
#include "widgets/AvatarLabel.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// The card draws the avatar at this side; the fetcher keeps it so.
constexpr int kCardAvatarSide = 72;

} // namespace

MemberCardDialog::MemberCardDialog(const QString& hubBaseUrl, const QString& token_, int uid_, const QString& name_,
    int avatarId, bool isHost, QWidget* parent)
    : QDialog(parent)
    , hub(new StatsUploader(hubBaseUrl, this))
    , avatars(new AvatarFetcher(hubBaseUrl, this, kCardAvatarSide))
    , token(token_)
    , uid(uid_)
    , name(name_)
{
    setObjectName(u"memberCard"_s);
    setWindowTitle(u"玩家资料卡"_s);
    setModal(true);
    setFixedWidth(320);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 18, 20, 16);
    layout->setSpacing(10);

    auto* avatar = new AvatarLabel(kCardAvatarSide, this);
    avatar->setAvatar(avatarId);
    layout->addWidget(avatar, 0, Qt::AlignHCenter);
    if (uid > 0) {
        QPointer<AvatarLabel> guard(avatar);
        avatars->fetch(uid, [guard](int, const QPixmap& picture) {
            if (guard && !picture.isNull())
                guard->setCustomPixmap(picture);
        });
    }

    auto* nameLabel = new QLabel(isHost ? name + u"（房主）"_s : name, this);
    nameLabel->setObjectName(u"memberCardName"_s);
    nameLabel->setTextFormat(Qt::PlainText);
    nameLabel->setAlignment(Qt::AlignCenter);
    // The card is narrow: a long name wraps rather than being cut.
    nameLabel->setWordWrap(true);
    layout->addWidget(nameLabel);

    hintLabel = new QLabel(this);
    hintLabel->setObjectName(u"giftHint"_s);
    hintLabel->setAlignment(Qt::AlignCenter);
    hintLabel->setWordWrap(true);
    layout->addWidget(hintLabel);

    addFriendButton = new QPushButton(u"加好友"_s, this);
    addFriendButton->setObjectName(u"btnSecondary"_s);
    addFriendButton->setFixedHeight(38);
    layout->addWidget(addFriendButton);
    auto* giftButton = new QPushButton(u"礼物"_s, this);
    giftButton->setObjectName(u"btnPrimary"_s);
    giftButton->setFixedHeight(38);
    layout->addWidget(giftButton);

    if (uid <= 0) {
        addFriendButton->setEnabled(false);
        giftButton->setEnabled(false);
        hintLabel->setText(u"对方未登录，收不了礼物"_s);
        return;
    }
    connect(addFriendButton, &QPushButton::clicked, this, &MemberCardDialog::addFriend);
    // A friend, or one already asked, is not offered the request again.
    hub->getJson(u"/api/friends"_s, token, [this](bool ok, int status, const QJsonDocument& doc) {
        if (!ok || status != 200 || !doc.isObject() || addFriendButton->text() != u"加好友"_s
            || !addFriendButton->isEnabled())
            return;
        const auto listed = [this, &doc](const QString& list) {
            for (const QJsonValue& entry : doc.object().value(list).toArray()) {
                if (entry.toObject().value(u"user_id"_s).toInt() == uid)
                    return true;
            }
            return false;
        };
        if (listed(u"friends"_s)) {
            addFriendButton->setEnabled(false);
            addFriendButton->setText(u"已是好友"_s);
        } else if (listed(u"pending_out"_s)) {
            addFriendButton->setEnabled(false);
            addFriendButton->setText(u"已申请"_s);
        }
    });
    connect(giftButton, &QPushButton::clicked, this, [this] {
        emit giftRequested();
        accept();
    });
}

void MemberCardDialog::addFriend()
{
    if (uid <= 0 || !addFriendButton->isEnabled())
        return;
    addFriendButton->setEnabled(false);
    hintLabel->setText(u"申请中…"_s);
    hub->sendJson(u"POST"_s, u"/api/friends/%1"_s.arg(uid), token, QJsonObject(),
        [this](bool ok, int status, const QJsonDocument&) {
            if (ok && (status == 200 || status == 201)) {
                hintLabel->setText(u"申请已发出，等对方同意"_s);
                addFriendButton->setText(u"已申请"_s);
            } else if (status == 409) {
                hintLabel->setText(u"你们已经是好友了"_s);
                addFriendButton->setText(u"已是好友"_s);
            } else if (status == 422) {
                hintLabel->setText(u"不能加自己为好友"_s);
            } else {
                hintLabel->setText(status == 429           ? u"操作太频繁，过一分钟再试"_s
                        : status == hubreq::kReplyTooLarge ? hubreq::tooLargeText()
                        : status == 0                      ? u"网络不稳，稍后再试"_s
                                                           : u"没加上（%1）"_s.arg(status));
                addFriendButton->setEnabled(true);
            }
        });
}
