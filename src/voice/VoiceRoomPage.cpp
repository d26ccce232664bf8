// The voice page itself: the room list, creating and joining a room, the
// voice entry with the ticket choice, and leaving.
#include "VoiceRoomPage.h"

#include "GmeClient.h"
#include "RoomCard.h"
#include "SeatCell.h"
#include "base/Clock.h"
#include "base/Json.h"
#include "community/GameProfileCache.h"
#include "gameaccess/KestalHttp.h"
#include "widgets/IntoView.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDialog>
#include <QEventLoop>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSessionManager>
#include <QStackedWidget>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QtEndian>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// How long a session's end waits for the room's leave to be answered. The
// system ends the process soon after the end-session message is answered,
// and waits a few seconds at most for a program that does not answer.
constexpr int kSessionEndWaitMs = 800;
int g_sessionEndWaitForTestMs = 0;

QJsonObject withVoiceToken(QJsonObject o)
{
    const QString token = GameProfileCache::instance()->selfToken();
    if (!token.isEmpty())
        o.insert(u"token"_s, token);
    return o;
}

QDialog* makeDialog(QWidget* parent, const QString& title, const QString& firstPlaceholder,
    const QString& secondPlaceholder, QLineEdit** first, QLineEdit** second)
{
    auto* dialog = new QDialog(parent);
    dialog->setModal(true);
    dialog->setWindowTitle(title);
    dialog->setMinimumWidth(360);
    dialog->setStyleSheet(u"QDialog { background:#171a24; }"
                          "QLineEdit { background:#12141c; border:1px solid #2c3040; border-radius:5px; "
                          "padding:0 12px; color:#e8e6e3; font-size:14px; }"
                          "QPushButton#btnPrimary { background:#d9a94a; color:#171a24; border:none; "
                          "border-radius:5px; font-weight:600; }"_s);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(18, 16, 18, 14);
    layout->setSpacing(10);
    auto makeEdit = [dialog, layout](const QString& placeholder) {
        auto* edit = new QLineEdit(dialog);
        edit->setPlaceholderText(placeholder);
        edit->setFixedHeight(40);
        edit->setObjectName(u"authEdit"_s);
        layout->addWidget(edit);
        return edit;
    };
    *first = makeEdit(firstPlaceholder);
    *second = makeEdit(secondPlaceholder);
    (*second)->setEchoMode(QLineEdit::Password);
    auto* ok = new QPushButton(u"确 定"_s, dialog);
    ok->setObjectName(u"btnPrimary"_s);
    ok->setFixedHeight(40);
    layout->addWidget(ok);
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    return dialog;
}

QPushButton* headerButton(const QString& text, const QString& objectName, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(objectName);
    button->setFixedHeight(34);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

} // namespace

VoiceRoomPage::VoiceRoomPage(const QString& initialAccount, QWidget* parent)
    : QWidget(parent)
{
    // The account arrives through setAccount only, after the game-account login.
    Q_UNUSED(initialAccount);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    stack = new QStackedWidget(this);
    layout->addWidget(stack);
    buildListPane();
    // The room pane (twelve seats, the chat and their styling) is the heaviest
    // part of the main window and nobody sees it before a room opens, so it
    // is built then (ensureRoomPane).

    setStyleSheet(u"QListWidget { background:rgba(20,24,32,205); border:1px solid #2c3040; border-radius:5px; "
                  "color:#e8e2d0; }"
                  "QListWidget::item { padding:8px 10px; border-bottom:1px solid rgba(44,48,64,140); }"
                  "QListWidget::item:selected { background:#26304a; }"
                  "QLabel { color:#d8d2c0; }"_s);

#if QT_CONFIG(sessionmanager)
    // No close comes when the session ends: the system asks, then ends the
    // process, the voice program with it, and without a leave the room
    // would list the player until its own timeout.
    connect(qGuiApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) { leaveForSessionEnd(); });
#endif

    GmeClient* g = GmeClient::instance();
    connect(g, &GmeClient::joinResult, this, &VoiceRoomPage::onJoinResult);
    connect(g, &GmeClient::event, this, &VoiceRoomPage::onEngineEvent);
    connect(g, &GmeClient::lkReconnecting, this, &VoiceRoomPage::onReconnecting);
    connect(g, &GmeClient::lkReconnected, this, &VoiceRoomPage::onReconnected);
    connect(g, &GmeClient::forbidChanged, this, &VoiceRoomPage::onForbidChanged);
    connect(g, &GmeClient::micFailed, this, &VoiceRoomPage::onMicFailed);
    connect(GameProfileCache::instance(), &GameProfileCache::currentCharChanged, this,
        &VoiceRoomPage::onCurrentCharChanged);

    statePollTimer = new QTimer(this);
    statePollTimer->setInterval(5000);
    connect(statePollTimer, &QTimer::timeout, this, &VoiceRoomPage::fetchRoomState);
    speakingTimer = new QTimer(this);
    speakingTimer->setInterval(40);
    connect(speakingTimer, &QTimer::timeout, this, &VoiceRoomPage::speakingTick);
}

void VoiceRoomPage::buildListPane()
{
    auto* pane = new QWidget(this);
    auto* layout = new QVBoxLayout(pane);
    layout->setContentsMargins(16, 12, 16, 10);
    layout->setSpacing(8);

    auto* header = new QHBoxLayout;
    auto* title = new QLabel(u"语音房间"_s, pane);
    title->setObjectName(u"sectionTitle"_s);
    header->addWidget(title);
    header->addStretch(1);
    refreshButton = headerButton(u"刷新"_s, u"btnSecondary"_s, pane);
    joinButton = headerButton(u"加入房间"_s, u"btnSecondary"_s, pane);
    createButton = headerButton(u"创建房间"_s, u"btnPrimary"_s, pane);
    header->addWidget(refreshButton);
    header->addWidget(joinButton);
    header->addWidget(createButton);
    layout->addLayout(header);

    roomScroll = new QScrollArea(pane);
    roomScroll->setWidgetResizable(true);
    roomScroll->setStyleSheet(
        u"QScrollArea { background:transparent; border:none; }"
        "QScrollBar:vertical { background:transparent; width:8px; }"
        "QScrollBar::handle:vertical { background:#2c3040; border-radius:4px; min-height:30px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height:0; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background:transparent; }"_s);
    roomListHost = new QWidget(roomScroll);
    roomListHost->setStyleSheet(u"background:transparent;"_s);
    roomGrid = new QGridLayout(roomListHost);
    roomGrid->setContentsMargins(2, 4, 2, 4);
    roomGrid->setVerticalSpacing(10);
    roomGrid->setAlignment(Qt::AlignTop);
    roomScroll->setWidget(roomListHost);
    layout->addWidget(roomScroll, 1);

    emptyLabel = new QLabel(u"还没有房间\n\n点「创建房间」开一个\n或拿到房号后点「加入房间」"_s, pane);
    emptyLabel->setAlignment(Qt::AlignCenter);
    emptyLabel->setStyleSheet(u"color:#8a92a6; font-size:15px; background:transparent;"_s);
    emptyLabel->hide();
    layout->addWidget(emptyLabel, 1);

    noticeLabel = new QLabel(pane);
    noticeLabel->setObjectName(u"giftHint"_s);
    noticeLabel->setWordWrap(true);
    noticeLabel->setTextFormat(Qt::PlainText);
    layout->addWidget(noticeLabel);

    connect(refreshButton, &QPushButton::clicked, this, &VoiceRoomPage::refreshRooms);
    connect(createButton, &QPushButton::clicked, this, &VoiceRoomPage::showCreateDialog);
    connect(joinButton, &QPushButton::clicked, this, [this] { showJoinDialog(QString()); });
    stack->addWidget(pane);
}

QString VoiceRoomPage::gmeOpenIdFor(const QString& who)
{
    if (who.isEmpty())
        return u"10001"_s;
    const QByteArray digest = QCryptographicHash::hash(who.toUtf8(), QCryptographicHash::Sha256);
    quint64 folded = 0;
    for (int i = 0; i < 4; ++i)
        folded ^= qFromBigEndian<quint64>(digest.constData() + i * 8);
    return QString::number(folded % 999999999999ULL + 10000ULL);
}

QString VoiceRoomPage::gmeOpenId() const
{
    return gmeOpenIdFor(account);
}

QString VoiceRoomPage::voiceNick() const
{
    const QString name = GameProfileCache::instance()->currentCharName();
    return name.isEmpty() ? account : name;
}

void VoiceRoomPage::notice(const QString& text)
{
    noticeLabel->setText(text);
}

QString VoiceRoomPage::roomPath(const QString& roomId, const QString& tail)
{
    return u"/api/voice/rooms/"_s + QString::fromLatin1(QUrl::toPercentEncoding(roomId)) + u'/' + tail;
}

void VoiceRoomPage::post(
    const QString& path, const QJsonObject& body, std::function<void(bool, int, const QByteArray&)> callback)
{
    KestalHttp::voicePost(
        path, QJsonDocument(withVoiceToken(body)).toJson(QJsonDocument::Compact), this, std::move(callback));
}

void VoiceRoomPage::setAccount(const QString& newAccount)
{
    account = newAccount;
    if (!inRoom)
        refreshRooms();
}

void VoiceRoomPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (account.isEmpty())
        return;
    if (inRoom) {
        showRoomPane();
        fetchRoomState();
    } else if (Clock::nowSecs() - lastListRefreshSecs > 9) {
        refreshRooms();
    }
}

void VoiceRoomPage::refreshRooms()
{
    if (account.isEmpty()) {
        notice(u"请先登录"_s);
        return;
    }
    lastListRefreshSecs = Clock::nowSecs();
    refreshButton->setEnabled(false);
    const quint64 sent = ++listRequest;
    KestalHttp::voiceGet(u"/api/voice/rooms"_s, this, [this, sent](bool ok, int status, const QByteArray& body) {
        if (sent != listRequest)
            return;
        refreshButton->setEnabled(true);
        if (!ok || status != 200) {
            notice(u"房间列表获取失败（%1）"_s.arg(status));
            return;
        }
        const QJsonArray rooms = QJsonDocument::fromJson(body).object().value(u"rooms"_s).toArray();
        while (QLayoutItem* item = roomGrid->takeAt(0)) {
            if (QWidget* w = item->widget())
                w->deleteLater();
            delete item;
        }
        int row = 0;
        for (const QJsonValue& value : rooms) {
            const QJsonObject o = value.toObject();
            auto* card = new RoomCard(roomListHost);
            card->locked = o.value(u"locked"_s).toBool(false);
            card->online = o.value(u"online"_s).toInt(0);
            card->hostNickname = json::stringMember(o, u"host_nickname"_s);
            card->name = json::stringMember(o, u"name"_s);
            card->roomId = json::stringMember(o, u"room_id"_s);
            // The dialog waits for the player outside the card's own click:
            // a list answer meanwhile deletes the card.
            card->onClick = [this](const QString& id) {
                QMetaObject::invokeMethod(
                    this, [this, id] { showJoinDialog(id); }, Qt::QueuedConnection);
            };
            roomGrid->addWidget(card, row++, 0);
        }
        roomScroll->setVisible(!rooms.isEmpty());
        emptyLabel->setVisible(rooms.isEmpty());
        if (rooms.isEmpty())
            noticeLabel->clear();
        else if (noticeLabel->text().isEmpty())
            notice(u"共 %1 个房间"_s.arg(rooms.size()));
    });
}

void VoiceRoomPage::showCreateDialog()
{
    if (account.isEmpty()) {
        notice(u"请先登录"_s);
        return;
    }
    QLineEdit* nameEdit = nullptr;
    QLineEdit* passwordEdit = nullptr;
    QDialog* dialog = makeDialog(
        this, u"创建语音房"_s, u"房间名称（必填）"_s, u"房间密码（留空=无密码）"_s, &nameEdit, &passwordEdit);
    const bool accepted = dialog->exec() == QDialog::Accepted;
    const QString name = nameEdit->text().trimmed();
    const QString password = passwordEdit->text().trimmed();
    dialog->deleteLater();
    if (!accepted || name.isEmpty())
        return;
    const QJsonObject body { { u"account"_s, account }, { u"nickname"_s, voiceNick() }, { u"name"_s, name },
        { u"password"_s, password }, { u"gme_id"_s, gmeOpenId() } };
    post(u"/api/voice/rooms"_s, body, [this](bool ok, int status, const QByteArray& reply) {
        if (!ok || status != 200) {
            notice(u"创建失败（%1）"_s.arg(status));
            return;
        }
        if (inRoom)
            return;
        const QJsonObject o = QJsonDocument::fromJson(reply).object();
        currentRoomId = json::stringMember(o, u"room_id"_s);
        inRoom = true;
        mockRoom = false;
        ensureRoomPane();
        chatCursor = 0;
        chatList->clear();
        applyRoomState(o.value(u"room"_s).toObject());
        for (const QJsonValue& message : o.value(u"chat"_s).toArray())
            appendChat(message.toObject(), false);
        showRoomPane();
        statePollTimer->start();
        speakingTimer->start();
        gmeEnter();
    });
}

void VoiceRoomPage::showJoinDialog(const QString& prefill)
{
    if (account.isEmpty()) {
        notice(u"请先登录"_s);
        return;
    }
    QLineEdit* idEdit = nullptr;
    QLineEdit* passwordEdit = nullptr;
    QDialog* dialog = makeDialog(
        this, u"加入语音房"_s, u"房间号（6位数字）"_s, u"房间密码（无密码房留空）"_s, &idEdit, &passwordEdit);
    if (!prefill.isEmpty())
        idEdit->setText(prefill);
    const bool accepted = dialog->exec() == QDialog::Accepted;
    const QString roomId = idEdit->text().trimmed();
    const QString password = passwordEdit->text().trimmed();
    dialog->deleteLater();
    if (!accepted || roomId.isEmpty())
        return;
    const QJsonObject body { { u"account"_s, account }, { u"nickname"_s, voiceNick() }, { u"password"_s, password },
        { u"gme_id"_s, gmeOpenId() } };
    post(roomPath(roomId, u"join"_s), body, [this, roomId](bool ok, int status, const QByteArray& reply) {
        if (ok && status == 403) {
            const QString detail = json::stringMember(QJsonDocument::fromJson(reply).object(), u"detail"_s);
            notice(detail.isEmpty() ? u"房间密码错误"_s : detail);
            return;
        }
        if (ok && status == 404) {
            notice(u"房间不存在或已解散"_s);
            return;
        }
        if (!ok || status != 200) {
            notice(u"加入失败（%1）"_s.arg(status));
            return;
        }
        if (inRoom)
            return;
        currentRoomId = roomId;
        inRoom = true;
        mockRoom = false;
        mySeat = -1;
        ensureRoomPane();
        chatCursor = 0;
        chatList->clear();
        micGate();
        showRoomPane();
        statePollTimer->start();
        speakingTimer->start();
        fetchRoomState();
        gmeEnter();
    });
}

void VoiceRoomPage::showRoomPane()
{
    stack->setCurrentIndex(1);
    // Where a short screen makes the main window scroll, the room's header,
    // microphone button and status line come into view together. The page
    // keeps its place when its pane changes; once more after the window's
    // pending layout, which may still move it.
    const auto intoView = [this] {
        if (isVisible())
            screenfit::bringIntoView(this);
    };
    intoView();
    QTimer::singleShot(0, this, intoView);
}

void VoiceRoomPage::gmeEnter()
{
    GmeClient* g = GmeClient::instance();
    if (g->inRoom) {
        voiceEntering = false;
        voiceUnavailable(u"请先退出另一处语音"_s);
        return;
    }
    if (!g->ctx && !g->processOnly && !g->setup(gmeOpenId())) {
        voiceUnavailable(u"语音组件初始化失败（列表功能不受影响）"_s, true);
        return;
    }
    if (g->openId != gmeOpenId()) {
        voiceEntering = false;
        voiceUnavailable(u"语音被另一身份占用，请重启软件后再试"_s);
        return;
    }
    voiceEntering = true;
    const QString channel = u"qzvv_"_s + currentRoomId;
    const QJsonObject body { { u"room_id"_s, channel }, { u"account"_s, account } };
    // Before the request: a reply that cannot be signed comes back at once.
    setVoiceStatus(u"正在连接语音…"_s);
    post(u"/api/voice/auth-buffer"_s, body, [this, channel](bool ok, int status, const QByteArray& reply) {
        if (!voiceEntering || !inRoom || u"qzvv_"_s + currentRoomId != channel)
            return;
        GmeClient* g = GmeClient::instance();
        if (g->entering) {
            voiceEntering = false;
            if (g->inRoom)
                voiceUnavailable(u"语音连接被占用，请退出其他语音后重试"_s);
            else
                setVoiceStatus(u"正在连接语音…"_s);
            return;
        }
        if (g->inRoom) {
            voiceEntering = false;
            voiceUnavailable(u"语音连接被占用，请退出其他语音后重试"_s);
            return;
        }
        QByteArray ticket;
        if (ok && status == 200) {
            const QString s = json::stringMember(QJsonDocument::fromJson(reply).object(), u"authbuffer"_s);
            if (s.startsWith(u"eyJ"_s) && s.count(u'.') == 2)
                ticket = s.toLatin1();
            else
                ticket = QByteArray::fromBase64(s.toLatin1());
        }
        bool local = true;
        if (!ticket.isEmpty()) {
            if (g->enterRoomWithAuth(channel, ticket)) {
                setVoiceStatus(u"正在连接语音…"_s);
                return;
            }
            const bool jwt = ticket.startsWith("eyJ");
            qDebug().noquote() << "[voice] auth-buffer ticket rejected, lkTicket=" << (jwt ? "true" : "false");
            local = !jwt;
        } else {
            qDebug().noquote() << "[voice] auth-buffer unavailable, status" << status
                               << "- fallback to local authbuffer";
        }
        if (local && g->enterRoom(channel)) {
            setVoiceStatus(u"正在连接语音…"_s);
            return;
        }
        voiceEntering = false;
        voiceUnavailable(u"语音连接失败，请退出房间重进"_s);
    });
}

void VoiceRoomPage::gmeLeave()
{
    GmeClient::instance()->exitRoom();
}

void VoiceRoomPage::leaveRoom()
{
    if (!currentRoomId.isEmpty() && !account.isEmpty()) {
        // The list that backToList asks for may be answered before the site
        // has taken the leave, still counting the player in the room: once
        // the leave is answered, the list is asked for again.
        post(roomPath(currentRoomId, u"leave"_s), { { u"account"_s, account }, { u"nickname"_s, voiceNick() } },
            [this](bool, int, const QByteArray&) {
                if (!inRoom)
                    refreshRooms();
            });
    }
    backToList(QString());
}

void VoiceRoomPage::forceLeaveRoom()
{
    if (!inRoom && currentRoomId.isEmpty())
        return;
    post(roomPath(currentRoomId, u"leave"_s), { { u"account"_s, account } }, [](bool, int, const QByteArray&) {});
    backToList(QString());
}

void VoiceRoomPage::leaveForSessionEnd()
{
    if (!inRoom && currentRoomId.isEmpty())
        return;
    qInfo().noquote() << u"[voice] 系统会话结束, 离开语音房间"_s << currentRoomId;
    // Owned by the callback too: it may run after this returns.
    auto answered = std::make_shared<bool>(false);
    QEventLoop wait;
    QPointer<QEventLoop> waiting(&wait);
    post(roomPath(currentRoomId, u"leave"_s), { { u"account"_s, account } },
        [answered, waiting](bool, int, const QByteArray&) {
            *answered = true;
            if (waiting)
                waiting->quit();
        });
    backToList(QString());
    if (!*answered) {
        QTimer::singleShot(
            g_sessionEndWaitForTestMs > 0 ? g_sessionEndWaitForTestMs : kSessionEndWaitMs, &wait, &QEventLoop::quit);
        wait.exec(QEventLoop::ExcludeUserInputEvents);
    }
    if (!*answered)
        qWarning().noquote() << u"[voice] 会话结束前离开房间未得到回应"_s;
}

void VoiceRoomPage::setSessionEndWaitForTest(int ms)
{
    g_sessionEndWaitForTestMs = ms > 0 ? ms : 0;
}

void VoiceRoomPage::backToList(const QString& message)
{
    inRoom = false;
    currentRoomId.clear();
    mySeat = -1;
    micOn = false;
    voiceEntering = false;
    voiceLost = false;
    voiceDown.clear();
    statePollTimer->stop();
    speakingTimer->stop();
    gmeLeave();

    listenerNicks.clear();
    listenerAccounts.clear();
    listenerIds.clear();
    speakingListeners.clear();
    lastSpokeMs.clear();
    listenerSweepMs = 0;
    hostAccount.clear();
    chatCursor = 0;
    ownEchoSeqs.clear();
    for (QString& id : seatIds)
        id.clear();
    if (micButton)
        resetRoomPane();

    stack->setCurrentIndex(0);
    screenfit::backToTop(this);
    if (!message.isEmpty())
        notice(message);
    refreshRooms();
}

void VoiceRoomPage::resetRoomPane()
{
    showMicButton();
    for (SeatCell* cell : seatCells) {
        cell->occupied = false;
        cell->isSelf = false;
        cell->isHost = false;
        cell->muted = false;
        cell->speaking = false;
        cell->hasCustomAvatar = false;
        cell->nickname.clear();
        cell->account.clear();
        cell->charName.clear();
        cell->avatar = QPixmap();
        cell->update();
    }
    listenerButton->setText(u"旁听 · 0 人 ▾"_s);
    chatList->clear();
    bannerLabel->hide();
}
