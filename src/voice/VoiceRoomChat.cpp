// The voice room's chat, the host's menus and actions, and the fixed
// demonstration room of screenshot mode.
#include "VoiceRoomPage.h"

#include "SeatCell.h"

#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace {

constexpr int kChatCap = 80;
constexpr int kChatSendChars = 200;

} // namespace

void VoiceRoomPage::sendChat()
{
    const QString text = chatInput->text().trimmed();
    if (!inRoom || currentRoomId.isEmpty() || account.isEmpty() || text.isEmpty())
        return;
    chatInput->clear();
    // What the others get is what the sender sees.
    const QString sent = text.left(kChatSendChars);
    const QString roomOfRequest = currentRoomId;
    const QString nickname = voiceNick();
    const QJsonObject body { { u"account"_s, account }, { u"nickname"_s, nickname }, { u"text"_s, sent } };
    post(roomPath(currentRoomId, u"chat"_s), body,
        [this, roomOfRequest, nickname, sent](bool ok, int status, const QByteArray& reply) {
            // A reply for a room that was left must not echo into the next one.
            if (!inRoom || currentRoomId != roomOfRequest)
                return;
            const QJsonObject o = QJsonDocument::fromJson(reply).object();
            if (ok && status == 200) {
                appendChat(QJsonObject { { u"seq"_s, o.value(u"seq"_s).toInteger(0) }, { u"kind"_s, u"msg"_s },
                               { u"account"_s, account }, { u"nickname"_s, nickname }, { u"text"_s, sent } },
                    true);
                return;
            }
            if (ok && status == 403) {
                const QJsonValue detail = o.value(u"detail"_s);
                setVoiceStatus(detail.isString() && !detail.toString().isEmpty() ? detail.toString() : u"无法发送"_s);
                return;
            }
            setVoiceStatus(u"发送失败（%1）"_s.arg(status));
        });
}

void VoiceRoomPage::appendChat(const QJsonObject& message, bool own)
{
    const qint64 seq = message.value(u"seq"_s).toInteger(0);
    if (!own) {
        if (ownEchoSeqs.remove(seq)) {
            chatCursor = std::max(chatCursor, seq);
            return;
        }
        if (seq <= chatCursor)
            return;
        chatCursor = seq;
    } else {
        ownEchoSeqs.insert(seq);
    }
    const auto text = [&message](const char* key) {
        const QJsonValue v = message.value(QLatin1String(key));
        return v.isString() ? v.toString() : QString();
    };
    auto* item = new QListWidgetItem;
    if (text("kind") != u"msg"_s) {
        item->setText(text("text"));
        item->setForeground(QColor(0x969ca8));
        item->setTextAlignment(Qt::AlignCenter);
        bannerShow(text("text"));
    } else {
        const QString from = text("account");
        item->setText(u"%1：%2"_s.arg(text("nickname"), text("text")));
        if (!hostAccount.isEmpty() && from == hostAccount)
            item->setForeground(QColor(0xd9a94a));
        else if (from == account)
            item->setForeground(QColor(0x43a9f2));
        else
            item->setForeground(QColor(0xe8e2d0));
    }
    chatList->addItem(item);
    if (chatList->count() > kChatCap)
        delete chatList->takeItem(0);
    chatList->scrollToBottom();
}

void VoiceRoomPage::hostMenu(int seat)
{
    SeatCell* cell = seatCells[seat];
    const QString target = cell->account;
    if (target.isEmpty())
        return;
    QMenu menu(this);
    QAction* mute = menu.addAction(cell->muted ? u"解除禁言"_s : u"禁言(公屏)"_s);
    QAction* unseat = menu.addAction(u"抱回观众席"_s);
    menu.addSeparator();
    QAction* kick = menu.addAction(u"请出房间(30 分钟内无法再进入)"_s);
    QAction* chosen = menu.exec(cell->mapToGlobal(QPoint(0, cell->height() + 2)));
    if (chosen == mute)
        hostAction(u"mute"_s, target);
    else if (chosen == unseat)
        hostAction(u"unseat"_s, target);
    else if (chosen == kick)
        hostAction(u"kick"_s, target);
}

void VoiceRoomPage::showListenerMenu()
{
    QMenu menu(this);
    if (listenerNicks.isEmpty()) {
        menu.addAction(u"暂无旁听"_s)->setEnabled(false);
    } else {
        const bool iAmHost = !account.isEmpty() && account == hostAccount;
        for (int i = 0; i < listenerNicks.size(); ++i) {
            QString label = listenerNicks[i];
            label.replace(u'&', u"&&"_s);
            const QString who = i < listenerAccounts.size() ? listenerAccounts[i] : QString();
            if (iAmHost && !who.isEmpty() && who != account) {
                QMenu* sub = menu.addMenu(label);
                connect(sub->addAction(u"禁言(公屏)"_s), &QAction::triggered, this,
                    [this, who] { hostAction(u"mute"_s, who); });
                connect(sub->addAction(u"请出房间(30 分钟禁入)"_s), &QAction::triggered, this,
                    [this, who] { hostAction(u"kick"_s, who); });
            } else {
                menu.addAction(label);
            }
        }
    }
    menu.exec(listenerButton->mapToGlobal(QPoint(12, listenerButton->height() + 2)));
}

void VoiceRoomPage::hostAction(const QString& action, const QString& target)
{
    // Chosen in a menu that stayed open while the room ended: there is no
    // room left to act on.
    if (!inRoom || currentRoomId.isEmpty() || account.isEmpty())
        return;
    const QJsonObject body { { u"account"_s, account }, { u"nickname"_s, voiceNick() }, { u"target"_s, target } };
    const QString room = currentRoomId;
    post(roomPath(room, action), body, [this, room](bool ok, int status, const QByteArray&) {
        if (!inRoom || currentRoomId != room)
            return;
        if (ok && status == 200)
            fetchRoomState();
        else if (ok && status == 403)
            setVoiceStatus(u"只有房主可以操作"_s);
        else
            setVoiceStatus(u"操作失败（%1）"_s.arg(status));
    });
}

void VoiceRoomPage::devShowRoomMock()
{
    ensureRoomPane();
    currentRoomId = u"888888"_s;
    account = u"ui-shot"_s;
    hostAccount = u"zhang01"_s;
    inRoom = true;
    mySeat = 3;
    micOn = false;

    roomTitleLabel->setText(u"房间 888888 · 记忆茶馆"_s);
    roomSubtitleLabel->setText(u"房主 老张 · 4 人在线 · 内测展示"_s);

    for (int i = 0; i < int(seatCells.size()); ++i) {
        SeatCell* cell = seatCells[i];
        seatIds[i].clear();
        cell->occupied = false;
        cell->nickname.clear();
        cell->isSelf = false;
        cell->isHost = false;
        cell->speaking = false;
        cell->update();
    }
    const auto fill = [this](int i, const QString& nickname, bool host, const QString& gmeId) {
        SeatCell* cell = seatCells[i];
        seatIds[i] = gmeId;
        cell->occupied = true;
        cell->nickname = nickname;
        cell->isHost = host;
        cell->isSelf = i == 3;
        cell->update();
    };
    fill(0, u"老张"_s, true, u"900001"_s);
    fill(2, u"王姨"_s, false, u"900002"_s);
    fill(3, u"ui-shot"_s, false, u"900003"_s);
    fill(7, u"李叔"_s, false, u"900004"_s);

    mySeatGmeId = u"900003"_s;
    voiceDown.clear();
    showMicButton();
    setVoiceStatus(u"内测展示态（非真实房间）"_s);

    listenerNicks = { u"隔壁老王"_s };
    listenerAccounts = { u"guest001"_s };
    listenerIds.clear();
    listenerIds.insert(gmeOpenIdFor(u"guest001"_s), u"guest001"_s);
    speakingListeners = { u"guest001"_s };
    refreshListenerBar();

    chatCursor = 0;
    chatList->clear();
    const auto message
        = [](int seq, const QString& kind, const QString& from, const QString& nickname, const QString& text) {
              QJsonObject o { { u"seq"_s, seq }, { u"kind"_s, kind }, { u"text"_s, text } };
              if (!from.isEmpty()) {
                  o.insert(u"account"_s, from);
                  o.insert(u"nickname"_s, nickname);
              }
              return o;
          };
    appendChat(message(1, u"sys"_s, {}, {}, u"老张 开播了，欢迎光临"_s), false);
    appendChat(message(2, u"join"_s, {}, {}, u"王姨 进来了"_s), false);
    appendChat(message(3, u"msg"_s, u"zhang01"_s, u"老张"_s, u"晚上好，今晚聊聊怀旧服"_s), false);
    appendChat(message(4, u"msg"_s, u"ui-shot"_s, u"ui-shot"_s, u"大家好，刚进来"_s), false);
    appendChat(message(5, u"msg"_s, u"li03"_s, u"李叔"_s, u"这界面真不错，比以前好看多了"_s), false);
    appendChat(message(6, u"seat"_s, {}, {}, u"王姨 上座 3 号麦"_s), false);

    mockRoom = true;
    showRoomPane();
    speakingTimer->start();
}
