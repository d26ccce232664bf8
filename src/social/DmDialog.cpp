#include "DmDialog.h"

#include "base/OffThread.h"
#include "hub/HubRequest.h"
#include "hub/StatsUploader.h"
#include "social/ChatView.h"
#include "widgets/ScreenFit.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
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
// A reply past this size is read away from the window (a page of twenty
// messages of the longest is well below it).
constexpr qsizetype kReadAtOnceBytes = 64 * 1024;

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

DmDialog::PollBatch DmDialog::readPoll(const QByteArray& body, const QString& friendName)
{
    PollBatch batch;
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isObject())
        return batch;
    batch.valid = true;
    const QJsonArray messages = document.object().value(u"messages"_s).toArray();
    batch.items.reserve(messages.size());
    for (const QJsonValue& value : messages) {
        const QJsonObject message = value.toObject();
        batch.items << chatItemOf(message, friendName);
        if (batch.items.last().kind == u"invite"_s) {
            batch.invited = true;
            batch.inviteSession = message.value(u"extra_id"_s).toInt(0);
        }
    }
    if (!batch.items.isEmpty())
        batch.lastSeq = batch.items.last().seq;
    // A hub may send thousands where a page was asked for; the view shows
    // its newest 500 and nothing more is made.
    const qsizetype count = batch.items.size();
    batch.items = ChatView::keptOf(std::move(batch.items));
    batch.hadMessages = count > 0;
    return batch;
}

void DmDialog::pollMessages()
{
    const QString path = u"/api/friends/%1/dm?after_seq=%2&limit=20"_s.arg(friendId).arg(cursor);
    const int serial = ++pollsAsked;
    hub->getBody(path, token, [this, serial](bool ok, int status, const QByteArray& body) {
        if (status == 404) {
            chat->setSupported(false);
            pollTimer->stop();
            return;
        }
        if (!ok || status != 200)
            return;
        // A page of a few dozen messages is read at once; a long reply is
        // read and cut on the lists' worker while the window goes on.
        if (body.size() < kReadAtOnceBytes) {
            takePoll(serial, readPoll(body, friendName), false);
            return;
        }
        runOnListsThread<PollBatch>(
            this, [body, name = friendName] { return readPoll(body, name); },
            [this, serial](PollBatch batch) { takePoll(serial, std::move(batch), true); });
    });
}

void DmDialog::takePoll(int serial, PollBatch batch, bool madeAway)
{
    if (!batch.valid)
        return;
    // A poll asked later and answered first is the newer word: an older
    // answer after it is dropped, and the cursor never goes back to it.
    if (serial > pollsTaken) {
        pollsTaken = serial;
        if (batch.invited) {
            inviteSession = batch.inviteSession;
            joinButton->show();
        }
        if (madeAway) {
            // Copied here: kept for the conversation's life, the texts would
            // otherwise hold the worker's heap pages among the reply's freed
            // blocks.
            for (SessionClient::RoomChatItem& item : batch.items) {
                item.kind = QString(item.kind.constData(), item.kind.size());
                item.text = QString(item.text.constData(), item.text.size());
            }
        }
        if (batch.hadMessages) {
            chat->appendItems(batch.items);
            cursor = batch.lastSeq;
        }
    }
    hub->sendJson(u"POST"_s, u"/api/friends/%1/dm/read"_s.arg(friendId), token, QJsonObject(), nullptr);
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
            guard->showNotice(status == 429            ? u"发得太快啦，歇一口气再发"_s
                    : status == 403                    ? u"对方已经不是你的好友了"_s
                    : status == hubreq::kReplyTooLarge ? hubreq::tooLargeText()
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
