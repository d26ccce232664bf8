#include "SocialPage.h"

#include "hub/AvatarFetcher.h"
#include "hub/HubRequest.h"
#include "hub/StatsUploader.h"
#include "widgets/AvatarLabel.h"
#include "widgets/ListRows.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

const QString kSignedOutHint = u"先登录，看好友在不在"_s;
// A friend's row draws the avatar at this side; the fetcher keeps it so.
constexpr int kRowAvatarSide = 40;

int intOf(const QJsonValue& value)
{
    return value.isDouble() ? value.toInt() : 0;
}

} // namespace

SocialPage::SocialPage(const QString& hubBaseUrl, QWidget* parent)
    : QWidget(parent)
    , hub(new StatsUploader(hubBaseUrl, this))
    , avatars(new AvatarFetcher(hubBaseUrl, this, kRowAvatarSide))
    , reading(this)
{
    buildUi();
}

void SocialPage::buildUi()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 10, 0, 0);
    layout->setSpacing(10);

    auto* header = new QHBoxLayout;
    auto* title = new QLabel(u"好友"_s, this);
    title->setObjectName(u"socialTitle"_s);
    countLabel = new QLabel(this);
    countLabel->setObjectName(u"socialCount"_s);
    auto* manage = new QPushButton(u"管理好友"_s, this);
    manage->setObjectName(u"btnSecondary"_s);
    manage->setCursor(Qt::PointingHandCursor);
    connect(manage, &QPushButton::clicked, this, &SocialPage::friendManageRequested);
    header->addWidget(title);
    header->addSpacing(10);
    header->addWidget(countLabel);
    header->addStretch(1);
    header->addWidget(manage);
    layout->addLayout(header);

    scroll = new QScrollArea(this);
    scroll->setObjectName(u"socialScroll"_s);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    listHolder = new QWidget(scroll);
    listHolder->setObjectName(u"socialListHolder"_s);
    listLayout = new QVBoxLayout(listHolder);
    listLayout->setContentsMargins(0, 0, 12, 0);
    listLayout->setSpacing(8);
    listLayout->addStretch(1);
    scroll->setWidget(listHolder);
    layout->addWidget(scroll, 1);
    // The range changes as rows come and as the page is laid out or resized:
    // a list still shorter than its view then gets its next rows too.
    QScrollBar* bar = scroll->verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, &SocialPage::buildMoreRows);
    connect(bar, &QScrollBar::rangeChanged, this, &SocialPage::buildMoreRows);

    hintLabel = new QLabel(this);
    hintLabel->setObjectName(u"socialCount"_s);
    hintLabel->setWordWrap(true);
    layout->addWidget(hintLabel);
}

void SocialPage::setBearerToken(const QString& newToken)
{
    const bool wasEmpty = token.isEmpty();
    token = newToken;
    if (token.isEmpty()) {
        // A list still under way belongs to the account that just left.
        ++generation;
        reading.cancel();
        clearRows();
        avatars->clear();
        countLabel->clear();
        hintLabel->setText(kSignedOutHint);
        return;
    }
    if (wasEmpty)
        refresh();
}

void SocialPage::refresh()
{
    if (token.isEmpty()) {
        hintLabel->setText(kSignedOutHint);
        return;
    }
    const int sent = ++generation;
    hub->getBody(u"/api/friends"_s, token, [this, sent](bool ok, int status, const QByteArray& body) {
        if (sent != generation)
            return;
        if (!ok || status != 200) {
            hintLabel->setText(status == hubreq::kReplyTooLarge ? hubreq::tooLargeText()
                    : status == 0                               ? u"暂时连不上服务器，稍后再试"_s
                                                                : u"没取到好友列表（%1）"_s.arg(status));
            return;
        }
        reading.make([body] { return [body] { return readFriends(body); }; },
            [this, sent, status](std::optional<Friends> read) {
                if (sent != generation)
                    return;
                if (!read) {
                    hintLabel->setText(u"没取到好友列表（%1）"_s.arg(status));
                    return;
                }
                const qsizetype before = friends.size();
                clearRows();
                friends = std::move(read->shown);
                buildMoreRows();
                listrows::shrunk(int(before), int(friends.size()));
                countLabel->setText(u"%1 位好友 · %2 人在线"_s.arg(friends.size()).arg(read->online));
                hintLabel->setText(
                    friends.isEmpty() ? u"还没有好友——点右上「管理好友」加一个"_s : u"点一下好友，直接发消息"_s);
            });
    });
}

std::optional<SocialPage::Friends> SocialPage::readFriends(const QByteArray& body)
{
    // A busy account has thousands of friends: the answer is read on a
    // worker, so the names lie in its heap and the window goes on meanwhile.
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    if (!doc.isObject())
        return std::nullopt;
    QList<Friend> inSession;
    QList<Friend> online;
    QList<Friend> offline;
    for (const QJsonValue& value : doc.object().value(u"friends"_s).toArray()) {
        const QJsonObject entry = value.toObject();
        Friend f { intOf(entry.value(u"user_id"_s)), entry.value(u"name"_s).toString(),
            intOf(entry.value(u"avatar_id"_s)), entry.value(u"online"_s).toBool(false),
            intOf(entry.value(u"session_id"_s)) > 0 };
        if (f.inGame)
            inSession << f;
        else if (f.online)
            online << f;
        else
            offline << f;
    }
    Friends read;
    read.online
        = online.size() + std::count_if(inSession.cbegin(), inSession.cend(), [](const Friend& f) { return f.online; });
    read.shown = inSession + online + offline;
    return read;
}

void SocialPage::clearRows()
{
    // Everything but the trailing stretch.
    while (listLayout->count() > 1) {
        QLayoutItem* item = listLayout->takeAt(0);
        if (QWidget* widget = item->widget())
            delete widget;
        delete item;
    }
    // A shorter list next time gives the memory of a long one back.
    friends = QList<Friend>();
    built = 0;
}

void SocialPage::buildMoreRows()
{
    // A first screenful at once; the rest when the list is scrolled near its end.
    constexpr qsizetype kBatch = 30;
    if (built >= friends.size())
        return;
    const QScrollBar* bar = scroll->verticalScrollBar();
    if (built > 0 && bar->value() < bar->maximum() - scroll->viewport()->height())
        return;
    const qsizetype end = std::min(friends.size(), built + kBatch);
    for (; built < end; ++built) {
        const Friend& f = friends.at(built);
        listLayout->insertWidget(listLayout->count() - 1, makeRow(f.uid, f.name, f.avatarId, f.online, f.inGame));
    }
}

QWidget* SocialPage::makeRow(int uid, const QString& name, int avatarId, bool online, bool inGame)
{
    auto* row = new QFrame(listHolder);
    row->setObjectName(u"friendRow"_s);
    row->setCursor(Qt::PointingHandCursor);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(14, 9, 16, 9);
    layout->setSpacing(12);

    auto* avatar = new AvatarLabel(kRowAvatarSide, row);
    avatar->setAvatar(avatarId);
    layout->addWidget(avatar);
    if (uid > 0) {
        QPointer<AvatarLabel> guard(avatar);
        avatars->fetch(uid, [guard](int, const QPixmap& picture) {
            if (guard && !picture.isNull())
                guard->setCustomPixmap(picture);
        });
    }

    const QString shown = name.isEmpty() ? u"玩家"_s : name;
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    auto* nameLabel = new QLabel(shown, row);
    nameLabel->setObjectName(u"friendName"_s);
    // Chosen by another player: never read as markup.
    nameLabel->setTextFormat(Qt::PlainText);
    // A long name wraps inside the row instead of widening the list.
    nameLabel->setWordWrap(true);
    auto* sub = new QLabel(inGame ? u"正在游戏"_s : u"点一下发消息"_s, row);
    sub->setObjectName(u"friendSub"_s);
    column->addWidget(nameLabel);
    column->addWidget(sub);
    layout->addLayout(column, 1);

    auto* badge = new QLabel(row);
    if (inGame) {
        badge->setObjectName(u"friendInGame"_s);
        badge->setText(u"● 对局中"_s);
    } else if (online) {
        badge->setObjectName(u"friendOnline"_s);
        badge->setText(u"● 在线"_s);
    } else {
        badge->setObjectName(u"friendOffline"_s);
        badge->setText(u"○ 离线"_s);
    }
    layout->addWidget(badge);

    row->setProperty("uid", uid);
    row->setProperty("fname", shown);
    row->installEventFilter(this);
    return row;
}

bool SocialPage::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonRelease) {
        const int uid = watched->property("uid").toInt();
        if (uid > 0) {
            emit dmRequested(QString::number(uid), watched->property("fname").toString());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
