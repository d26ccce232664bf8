#include "DmDialog.h"

#include "hub/StatsUploader.h"
#include "social/ChatView.h"
#include "widgets/ScreenFit.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

constexpr int kDmPollMs = 3000;
constexpr int kNoticeMs = 6000;

} // namespace

DmDialog::DmDialog(const QString& hubBaseUrl, const QString& token_, int uid, const QString& name, QWidget* parent)
    : QDialog(parent)
    , hub(new StatsUploader(hubBaseUrl, this))
    , token(token_)
    , friendId(uid)
    , friendName(name)
{
    setWindowTitle(u"和好友 %1 聊天"_s.arg(name));
    screenfit::fitWhenShown(this, QSize(480, 560));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QFrame(this);
    header->setObjectName(u"dmHeader"_s);
    auto* headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(12, 8, 8, 8);
    headerLayout->setSpacing(8);
    nameLabel = new QLabel(name, header);
    nameLabel->setObjectName(u"logo"_s);
    // The friend chose this name: never read as markup.
    nameLabel->setTextFormat(Qt::PlainText);
    noticeLabel = new QLabel(header);
    noticeLabel->setObjectName(u"logoSub"_s);
    joinButton = new QPushButton(u"加入对局"_s, header);
    joinButton->setObjectName(u"btnPrimary"_s);
    joinButton->hide();
    auto* closeButton = new QPushButton(u"关闭"_s, header);
    closeButton->setObjectName(u"btnSecondary"_s);
    headerLayout->addWidget(nameLabel);
    headerLayout->addWidget(noticeLabel, 1);
    headerLayout->addWidget(joinButton);
    headerLayout->addWidget(closeButton);
    layout->addWidget(header);

    chat = new ChatView(this);
    chat->setPlaceholder(u"对%1说…"_s.arg(name));
    chat->setGapText(u"——以上是较早的消息——"_s);
    chat->setPlusVisible(true);
    layout->addWidget(chat, 1);

    connect(closeButton, &QPushButton::clicked, this, &QDialog::close);
    connect(chat, &ChatView::sendRequested, this, &DmDialog::sendDm);
    connect(chat, &ChatView::plusClicked, this, [this] { emit giftRequested(friendId, friendName); });
    connect(joinButton, &QPushButton::clicked, this, [this] {
        if (inviteSession > 0)
            emit joinRequested(inviteSession);
    });

    pollTimer = new QTimer(this);
    pollTimer->setInterval(kDmPollMs);
    connect(pollTimer, &QTimer::timeout, this, [this] {
        if (isVisible())
            pollMessages();
    });
    pollMessages();
    pollTimer->start();
}

SessionClient::RoomChatItem DmDialog::chatItemOf(const QJsonObject& message, const QString& friendName)
{
    SessionClient::RoomChatItem item;
    item.seq = message.value(u"seq"_s).toInteger(0);
    item.kind = message.value(u"kind"_s).toString();
    if (item.kind.isEmpty())
        item.kind = u"user"_s;
    const QString body = message.value(u"body"_s).toString();
    item.text = item.kind == u"invite"_s ? u"【对局邀请】加入 %1 的对局"_s.arg(body) : body;
    item.mine = message.value(u"mine"_s).toBool(false);
    item.name = item.mine ? QString() : friendName;
    return item;
}

void DmDialog::pollMessages()
{
    const QString path = u"/api/friends/%1/dm?after_seq=%2&limit=20"_s.arg(friendId).arg(cursor);
    hub->getJson(path, token, [this](bool ok, int status, const QJsonDocument& doc) {
        if (status == 404) {
            chat->setSupported(false);
            pollTimer->stop();
            return;
        }
        if (!ok || status != 200 || !doc.isObject())
            return;
        QList<SessionClient::RoomChatItem> items;
        for (const QJsonValue& value : doc.object().value(u"messages"_s).toArray()) {
            const QJsonObject message = value.toObject();
            items << chatItemOf(message, friendName);
            if (items.last().kind == u"invite"_s) {
                inviteSession = message.value(u"extra_id"_s).toInt(0);
                joinButton->show();
            }
        }
        if (!items.isEmpty()) {
            chat->appendItems(items);
            cursor = items.last().seq;
        }
        hub->sendJson(u"POST"_s, u"/api/friends/%1/dm/read"_s.arg(friendId), token, QJsonObject(), nullptr);
    });
}

void DmDialog::sendDm()
{
    const QString text = chat->draftText().trimmed();
    if (text.isEmpty() || !chat->supported)
        return;
    QPointer<DmDialog> guard(this);
    hub->sendJson(u"POST"_s, u"/api/friends/%1/dm"_s.arg(friendId), token, QJsonObject { { u"text"_s, text } },
        [guard, text](bool ok, int status, const QJsonDocument& doc) {
            if (!guard)
                return;
            if (ok && status == 200) {
                // The cursor stays: the friend's messages sent before this one
                // may not have been fetched yet. The next poll brings this one
                // back and the chat view skips it as shown.
                guard->chat->onSendOk(doc.object().value(u"seq"_s).toInteger(0), text);
                return;
            }
            guard->showNotice(status == 429 ? u"发得太快啦，歇一口气再发"_s
                    : status == 403         ? u"对方已经不是你的好友了"_s
                                            : u"没发出去，网络恢复了再点发送"_s);
        });
}

void DmDialog::showNotice(const QString& text)
{
    noticeLabel->setText(text);
    // Each notice keeps its own 6 s, also when a newer one says the same.
    const int serial = ++noticeSerial;
    QTimer::singleShot(kNoticeMs, this, [this, serial] {
        if (serial == noticeSerial)
            noticeLabel->clear();
    });
}
