// The room pane of the voice page: header, twelve seats, listener bar,
// microphone button and status line; the room-state poll and how a state is
// applied; taking and leaving a seat; the banner and the page background.
#include "VoiceRoomPage.h"

#include "GameAvatarCache.h"
#include "GmeClient.h"
#include "SeatCell.h"
#include "base/Json.h"
#include "community/GameProfileCache.h"

#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QInputMethodEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPointer>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

QWidget* buildChatPanel(QWidget* parent, QListWidget** list, QLineEdit** input, QPushButton** send)
{
    auto* panel = new QWidget(parent);
    panel->setObjectName(u"vrChatPanel"_s);
    panel->setAttribute(Qt::WA_StyledBackground);
    // At most 280 wide; narrower where the window is, so the seats keep
    // their row of four.
    panel->setMinimumWidth(220);
    panel->setMaximumWidth(280);
    panel->setStyleSheet(
        u"QWidget#vrChatPanel { background:rgba(20,25,34,205); border:1px solid #2c3040; border-radius:8px; }"
        "QListWidget { background:transparent; border:none; color:#e8e2d0; }"
        "QListWidget::item { padding:3px 2px; border:none; }"
        "QLineEdit { background:#141922; color:#e8e2d0; border:1px solid #2c3040; border-radius:6px; "
        "padding:0 10px; selection-background-color:#3a4b6e; }"
        "QPushButton#btnSecondary { padding:0 10px; }"_s);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(8);
    *list = new QListWidget(panel);
    (*list)->setWordWrap(true);
    (*list)->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    (*list)->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    (*list)->setSelectionMode(QAbstractItemView::NoSelection);
    (*list)->setFocusPolicy(Qt::NoFocus);
    // The list gives up height first where the window is short.
    (*list)->setMinimumHeight(40);
    layout->addWidget(*list, 1);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    *input = new QLineEdit(panel);
    (*input)->setPlaceholderText(u"说点什么…"_s);
    (*input)->setFixedHeight(34);
    QPalette palette = (*input)->palette();
    palette.setColor(QPalette::PlaceholderText, QColor(0x86929c));
    (*input)->setPalette(palette);
    *send = new QPushButton(u"发送"_s, panel);
    (*send)->setObjectName(u"btnSecondary"_s);
    (*send)->setCursor(Qt::PointingHandCursor);
    (*send)->setFixedSize(76, 34);
    row->addWidget(*input, 1);
    row->addWidget(*send);
    layout->addLayout(row);
    return panel;
}

} // namespace

void VoiceRoomPage::ensureRoomPane()
{
    if (!micButton)
        buildRoomPane();
}

void VoiceRoomPage::buildRoomPane()
{
    auto* pane = new QWidget(this);
    pane->setAttribute(Qt::WA_TranslucentBackground);
    auto* layout = new QVBoxLayout(pane);
    layout->setContentsMargins(16, 8, 16, 8);
    layout->setSpacing(8);

    auto* header = new QHBoxLayout;
    roomTitleLabel = new QLabel(pane);
    roomTitleLabel->setObjectName(u"sectionTitle"_s);
    roomTitleLabel->setTextFormat(Qt::PlainText);
    roomSubtitleLabel = new QLabel(pane);
    roomSubtitleLabel->setObjectName(u"logoSub"_s);
    roomSubtitleLabel->setTextFormat(Qt::PlainText);
    leaveButton = new QPushButton(u"离开房间"_s, pane);
    leaveButton->setObjectName(u"btnSecondary"_s);
    leaveButton->setCursor(Qt::PointingHandCursor);
    leaveButton->setFixedHeight(34);
    header->addWidget(roomTitleLabel);
    header->addSpacing(10);
    header->addWidget(roomSubtitleLabel, 1);
    header->addWidget(leaveButton);
    layout->addLayout(header);
    connect(leaveButton, &QPushButton::clicked, this, &VoiceRoomPage::leaveRoom);

    auto* middle = new QHBoxLayout;
    middle->setSpacing(12);
    auto* seatArea = new QWidget(pane);
    seatArea->setAttribute(Qt::WA_TranslucentBackground);
    auto* areaGrid = new QGridLayout(seatArea);
    areaGrid->setContentsMargins(0, 4, 0, 4);
    // Three rows of fixed 84 x 100 seats are taller than the pane of the
    // smallest main window; there the seats scroll instead of overlapping.
    auto* seatScroll = new QScrollArea(seatArea);
    seatScroll->setWidgetResizable(true);
    seatScroll->setFrameShape(QFrame::NoFrame);
    seatScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    seatScroll->setStyleSheet(
        u"QScrollArea { background:transparent; border:none; }"
        "QScrollBar:vertical { background:transparent; width:8px; }"
        "QScrollBar::handle:vertical { background:#2c3040; border-radius:4px; min-height:30px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height:0; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background:transparent; }"_s);
    auto* seatHost = new QWidget(seatScroll);
    seatHost->setStyleSheet(u"background:transparent;"_s);
    auto* seatColumn = new QVBoxLayout(seatHost);
    seatColumn->setContentsMargins(0, 0, 0, 0);
    auto* seatRow = new QHBoxLayout;
    auto* seatGrid = new QGridLayout;
    seatGrid->setSpacing(4);
    for (int i = 0; i < int(seatCells.size()); ++i) {
        auto* cell = new SeatCell(seatHost);
        cell->index = i;
        cell->onClick = [this](int seat) { seatClicked(seat); };
        seatGrid->addWidget(cell, i / 4, i % 4);
        seatCells[i] = cell;
    }
    seatRow->addStretch(1);
    seatRow->addLayout(seatGrid);
    seatRow->addStretch(1);
    seatColumn->addStretch(1);
    seatColumn->addLayout(seatRow);
    seatColumn->addStretch(1);
    seatScroll->setWidget(seatHost);
    // The seats scroll up and down only: a row of four is never cut.
    seatScroll->setMinimumWidth(seatHost->minimumSizeHint().width() + 8);
    areaGrid->addWidget(seatScroll, 0, 0);
    bannerLabel = new QLabel(seatArea);
    bannerLabel->setTextFormat(Qt::PlainText);
    bannerLabel->setAlignment(Qt::AlignCenter);
    bannerLabel->setStyleSheet(u"background:rgba(13,15,22,200); color:#f4cf7a; border:1px solid #d9a94a; "
                               "border-radius:13px; padding:2px 16px; font-size:14px;"_s);
    bannerLabel->hide();
    areaGrid->addWidget(bannerLabel, 0, 0, Qt::AlignTop | Qt::AlignHCenter);
    middle->addWidget(seatArea, 1);
    middle->addWidget(buildChatPanel(pane, &chatList, &chatInput, &sendButton));
    layout->addLayout(middle, 1);

    connect(sendButton, &QPushButton::clicked, this, &VoiceRoomPage::sendChat);
    connect(chatInput, &QLineEdit::returnPressed, this, [this] {
        if (!imeComposing)
            sendChat();
    });
    // The chat input, not the page, receives the input method's events.
    chatInput->installEventFilter(this);

    // The listeners share the microphone's row: the seats and the chat
    // keep the height, which a short screen has little of.
    auto* bottom = new QHBoxLayout;
    micButton = new QPushButton(u"上座后可发言"_s, pane);
    micButton->setObjectName(u"micBtn"_s);
    micButton->setCursor(Qt::PointingHandCursor);
    micButton->setFixedHeight(40);
    micButton->setEnabled(false);
    voiceStatusLabel = new QLabel(pane);
    voiceStatusLabel->setObjectName(u"giftHint"_s);
    voiceStatusLabel->setWordWrap(true);
    voiceStatusLabel->setTextFormat(Qt::PlainText);
    listenerButton = new QPushButton(u"旁听 · 0 人 ▾"_s, pane);
    listenerButton->setFlat(true);
    listenerButton->setFixedHeight(30);
    listenerButton->setCursor(Qt::PointingHandCursor);
    listenerButton->setStyleSheet(u"QPushButton { background:transparent; color:#d8d2c0; border:none; "
                                  "border-radius:5px; text-align:left; padding:0 12px; }"_s);
    connect(listenerButton, &QPushButton::clicked, this, &VoiceRoomPage::showListenerMenu);
    bottom->addWidget(micButton);
    bottom->addWidget(voiceStatusLabel, 1);
    bottom->addWidget(listenerButton);
    layout->addLayout(bottom);
    connect(micButton, &QPushButton::clicked, this, &VoiceRoomPage::onMicButton);

    stack->addWidget(pane);
}

void VoiceRoomPage::seatClicked(int seat)
{
    const SeatCell* cell = seatCells[seat];
    if (!account.isEmpty() && account == hostAccount && cell->occupied && cell->account != account) {
        hostMenu(seat);
        return;
    }
    takeSeat(seat);
}

void VoiceRoomPage::fetchRoomState()
{
    if (!inRoom || currentRoomId.isEmpty() || account.isEmpty())
        return;
    const QJsonObject body { { u"account"_s, account }, { u"nickname"_s, voiceNick() },
        { u"chat_since"_s, chatCursor } };
    // An answer about a room the player has left since, if it comes after he
    // entered another, is about that room no longer: its seats or its end
    // are not the next room's.
    const QString room = currentRoomId;
    post(roomPath(room, u"state"_s), body, [this, room](bool ok, int status, const QByteArray& reply) {
        if (!inRoom || currentRoomId != room)
            return;
        if (ok && status == 200) {
            stateFailures = 0;
            const QJsonObject o = QJsonDocument::fromJson(reply).object();
            applyRoomState(o.value(u"room"_s).toObject());
            for (const QJsonValue& message : o.value(u"chat"_s).toArray())
                appendChat(message.toObject(), false);
            return;
        }
        if (ok && status == 404) {
            backToList(u"房间已解散"_s);
            return;
        }
        if (ok && status == 403) {
            backToList(u"你已被房主请出房间，30 分钟内无法再进入"_s);
            return;
        }
        ++stateFailures;
        if (stateFailures >= 2 && !voiceLost)
            setVoiceStatus(u"网络不稳，正在重连房间…"_s);
    });
}

void VoiceRoomPage::applyRoomState(const QJsonObject& room)
{
    if (room.isEmpty())
        return;
    const QString host = json::stringMember(room, u"host"_s);
    const bool iAmHost = host == account;
    hostAccount = host;
    roomTitleLabel->setText(
        u"房间 %1 · %2"_s.arg(json::stringMember(room, u"room_id"_s), json::stringMember(room, u"name"_s)));
    roomSubtitleLabel->setText(u"房主 %1 · %2 人在线%3"_s.arg(json::stringMember(room, u"host_nickname"_s),
        QString::number(room.value(u"online"_s).toInt(0)), iAmHost ? u" · 你是房主"_s : QString()));

    const QJsonArray seats = room.value(u"seats"_s).toArray();
    bool holdSeat = false;
    const QPointer<VoiceRoomPage> self(this);
    for (int i = 0; i < int(seatCells.size()); ++i) {
        const QJsonObject o = i < seats.size() ? seats.at(i).toObject() : QJsonObject();
        SeatCell* cell = seatCells[i];
        const bool occupied = !o.isEmpty();
        seatIds[i] = occupied ? json::stringMember(o, u"gme_id"_s) : QString();
        const QString seatAccount = json::stringMember(o, u"account"_s);
        if (occupied) {
            if (seatAccount == account) {
                holdSeat = true;
                if (mySeat != i) {
                    mySeat = i;
                    micGate();
                }
                if (!json::stringMember(o, u"gme_id"_s).isEmpty())
                    mySeatGmeId = json::stringMember(o, u"gme_id"_s);
                cell->isSelf = true;
            } else {
                cell->isSelf = false;
            }
            cell->muted = o.value(u"muted"_s).toBool(false);
            cell->isHost = seatAccount == host;
            cell->nickname = json::stringMember(o, u"nickname"_s);
        } else {
            cell->muted = false;
            cell->isSelf = false;
            cell->isHost = false;
            cell->nickname.clear();
        }
        cell->occupied = occupied;
        cell->update();
        if (!occupied || seatAccount.isEmpty()) {
            cell->account.clear();
            cell->charName.clear();
            cell->avatar = QPixmap();
            cell->hasCustomAvatar = false;
            continue;
        }
        cell->account = seatAccount;
        cell->avatar = voiceAvatars()->peek(seatAccount);
        cell->hasCustomAvatar = !cell->avatar.isNull();
        voiceAvatars()->fetch(seatAccount, [self, i, seatAccount](const QPixmap& picture) {
            if (!self)
                return;
            SeatCell* c = self->seatCells[i];
            if (c->account != seatAccount)
                return;
            c->hasCustomAvatar = !picture.isNull();
            c->avatar = picture;
            c->update();
        });
        GameProfileCache::instance()->fetchTop(
            seatAccount, [self, i, seatAccount](bool found, const GameProfileCache::Char& top) {
                if (!self || !found || top.name.isEmpty())
                    return;
                SeatCell* c = self->seatCells[i];
                if (c->account != seatAccount)
                    return;
                GameProfileCache::Char chosen = top;
                GameProfileCache::Char current;
                if (seatAccount == self->account && GameProfileCache::instance()->currentChar(current))
                    chosen = current;
                if (c->charName != chosen.name) {
                    c->charName = chosen.name;
                    c->update();
                }
                if (!c->hasCustomAvatar) {
                    c->avatar = GameProfileCache::racePixmap(chosen.race, chosen.gender);
                    c->update();
                }
            });
    }
    if (!holdSeat && mySeat >= 0) {
        mySeat = -1;
        micGate();
    }

    listenerNicks.clear();
    listenerAccounts.clear();
    listenerIds.clear();
    for (const QJsonValue& value : room.value(u"listeners"_s).toArray()) {
        const QJsonObject o = value.toObject();
        const QString who = json::stringMember(o, u"account"_s);
        listenerNicks << json::stringMember(o, u"nickname"_s);
        listenerAccounts << who;
        if (!who.isEmpty())
            listenerIds.insert(gmeOpenIdFor(who), who);
    }
    refreshListenerBar();
}

void VoiceRoomPage::takeSeat(int seat)
{
    if (!inRoom || currentRoomId.isEmpty() || account.isEmpty())
        return;
    const QJsonObject body { { u"account"_s, account }, { u"nickname"_s, voiceNick() },
        { u"seat"_s, seat == mySeat ? -1 : seat } };
    const QString room = currentRoomId;
    post(roomPath(room, u"seat"_s), body, [this, room](bool ok, int status, const QByteArray& reply) {
        if (!inRoom || currentRoomId != room || !ok)
            return;
        const QJsonObject o = QJsonDocument::fromJson(reply).object();
        switch (status) {
        case 200:
            applyRoomState(o.value(u"room"_s).toObject());
            // A room without voice keeps saying why, seated or not.
            if (!voiceDown.isEmpty())
                setVoiceStatus(voiceDown);
            else
                setVoiceStatus(mySeat == -1 ? u"已下座，回到旁听"_s : u"已上座，可开麦发言"_s);
            break;
        case 409:
            setVoiceStatus(u"该座位已有人，换一个"_s);
            break;
        case 404:
            backToList(u"房间已解散"_s);
            break;
        case 403: {
            const QString detail = json::stringMember(o, u"detail"_s);
            setVoiceStatus(detail.isEmpty() ? u"无法操作"_s : detail);
            break;
        }
        default:
            setVoiceStatus(u"操作失败（%1）"_s.arg(status));
        }
    });
}

void VoiceRoomPage::micGate()
{
    if (mySeat == -1) {
        micOn = false;
        GmeClient::instance()->setMic(false);
        if (voiceDown.isEmpty())
            setVoiceStatus(u"你在旁听——点任意空位上座开麦"_s);
    }
    showMicButton();
}

void VoiceRoomPage::showMicButton()
{
    if (!voiceDown.isEmpty()) {
        // Nobody would hear it: the microphone cannot be switched on here.
        micButton->setEnabled(false);
        micButton->setText(voiceDownNoEngine ? u"语音组件不可用"_s : u"语音未连接"_s);
        micButton->setToolTip(voiceDown);
        return;
    }
    micButton->setToolTip(QString());
    micButton->setEnabled(mySeat != -1);
    if (mySeat == -1)
        micButton->setText(u"上座后可发言"_s);
    else
        micButton->setText(micOn ? u"静音自己"_s : u"开麦发言"_s);
}

void VoiceRoomPage::onMicButton()
{
    if (mySeat == -1 || !voiceDown.isEmpty())
        return;
    micOn = !micOn;
    const bool asked = micOn;
    GmeClient* g = GmeClient::instance();
    g->setMic(micOn);
    if (g->micForbidden) {
        micOn = false;
        micButton->setText(u"开麦发言"_s);
        setVoiceStatus(u"房主禁言了你的麦克风"_s);
        return;
    }
    // Refused at once: onMicFailed has said why.
    if (asked && !g->micFailure.isEmpty())
        return;
    micOn = g->micWanted;
    micButton->setText(micOn ? u"静音自己"_s : u"开麦发言"_s);
    setVoiceStatus(micOn ? u"已开麦，座内所有人能听到你"_s : u"已静音"_s);
}

void VoiceRoomPage::refreshListenerBar()
{
    QString text = u"旁听 · %1 人 ▾"_s.arg(listenerNicks.size());
    if (!speakingListeners.isEmpty()) {
        QStringList talking;
        for (int i = 0; i < listenerNicks.size() && i < listenerAccounts.size(); ++i) {
            if (!listenerAccounts[i].isEmpty() && speakingListeners.contains(listenerAccounts[i]))
                talking << listenerNicks[i];
        }
        if (!talking.isEmpty())
            text += u"　●"_s + talking.join(u" ●"_s);
    }
    listenerButton->setText(text);
}

void VoiceRoomPage::bannerShow(const QString& text)
{
    bannerLabel->setText(text);
    bannerLabel->adjustSize();
    auto* effect = new QGraphicsOpacityEffect(bannerLabel);
    effect->setOpacity(0.0);
    bannerLabel->setGraphicsEffect(effect);
    bannerLabel->show();
    bannerLabel->raise();
    auto* fadeIn = new QPropertyAnimation(effect, "opacity", effect);
    fadeIn->setDuration(150);
    fadeIn->setStartValue(0.0);
    fadeIn->setEndValue(1.0);
    fadeIn->start(QAbstractAnimation::DeleteWhenStopped);
    QTimer::singleShot(2600, bannerLabel, [label = bannerLabel] {
        if (!label->isVisible())
            return;
        auto* current = qobject_cast<QGraphicsOpacityEffect*>(label->graphicsEffect());
        if (!current) {
            label->hide();
            return;
        }
        auto* fadeOut = new QPropertyAnimation(current, "opacity", current);
        fadeOut->setDuration(240);
        fadeOut->setStartValue(current->opacity());
        fadeOut->setEndValue(0.0);
        connect(fadeOut, &QPropertyAnimation::finished, label, &QLabel::hide);
        fadeOut->start(QAbstractAnimation::DeleteWhenStopped);
    });
}

void VoiceRoomPage::bakeBg()
{
    const int w = width();
    const int h = height();
    if (w <= 0 || h <= 0)
        return;
    static const QPixmap texture(u":/assets/tex/voice_bg.png"_s);
    QPixmap baked(w, h);
    baked.fill(QColor(0x141922));
    if (!texture.isNull()) {
        const double factor = std::max(double(w) / texture.width(), double(h) / texture.height());
        const QPixmap scaled = texture.scaled(int(std::lround(texture.width() * factor)),
            int(std::lround(texture.height() * factor)), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        QPainter p(&baked);
        p.setOpacity(0.3);
        p.drawPixmap((w - scaled.width()) / 2, (h - scaled.height()) / 2, scaled);
    }
    background = baked;
}

void VoiceRoomPage::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), QColor(0x141922));
    if (background.isNull())
        bakeBg();
    if (background.size() == size())
        p.drawPixmap(0, 0, background);
}

void VoiceRoomPage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    update();
    if (!bgResizeTimer) {
        bgResizeTimer = new QTimer(this);
        bgResizeTimer->setSingleShot(true);
        bgResizeTimer->setInterval(120);
        connect(bgResizeTimer, &QTimer::timeout, this, [this] {
            background = QPixmap();
            update();
        });
    }
    bgResizeTimer->start();
}

void VoiceRoomPage::inputMethodEvent(QInputMethodEvent* event)
{
    imeComposing = !event->preeditString().isEmpty();
    QWidget::inputMethodEvent(event);
}

bool VoiceRoomPage::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == chatInput && event->type() == QEvent::InputMethod)
        imeComposing = !static_cast<QInputMethodEvent*>(event)->preeditString().isEmpty();
    return QWidget::eventFilter(watched, event);
}
