#include "VoiceRoomPage.h"

#include <QCryptographicHash>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <QtEndian>

using namespace Qt::StringLiterals;

namespace {

constexpr int kSeatCount = 12;
constexpr int kSeatColumns = 4;
constexpr int kChatCap = 80;

// The page's own look; colours follow the application theme's tokens.
const QString kPageStyle = uR"(
#voiceRoomPane { background: transparent; }
#voiceRoomTitle { color: #e8e6e3; font-size: 20px; font-weight: 600; }
#voiceRoomSub { color: #9aa0ae; font-size: 13px; }
#voiceSeat { background: rgba(23, 26, 36, 200); border: 1px solid #2c3040; border-radius: 10px; }
#voiceSeat[occupied="true"] { border-color: #343a4e; }
#voiceSeat[speaking="true"] { border-color: #d9a94a; background: rgba(217, 169, 74, 0.10); }
#voiceSeatRing { color: #8a92a6; background: #0e1017; border: 1px solid #343a4e; border-radius: 20px;
    font-size: 16px; }
#voiceSeat[occupied="true"] #voiceSeatRing { color: #f4cf7a; border-color: #5f5028; }
#voiceSeat[speaking="true"] #voiceSeatRing { border: 2px solid #f0c46a; }
#voiceSeatName { color: #e8e6e3; font-size: 13px; }
#voiceSeat[occupied="false"] #voiceSeatName { color: #5a5f6e; }
#voiceSeatBadge { color: #171a24; background: #d9a94a; border-radius: 6px; padding: 0 5px; font-size: 11px; }
#voiceListenerBar { color: #9aa0ae; font-size: 13px; }
#voiceChat { background: #161923; border: 1px solid #2c3040; border-radius: 10px; color: #e8e6e3;
    padding: 6px; font-size: 13px; }
#voiceStatus { color: #8a92a6; font-size: 13px; }
#voiceEmptyTitle { color: #e8e6e3; font-size: 20px; }
#voiceEmptyHint { color: #8a92a6; font-size: 14px; }
)"_s;

} // namespace

QString VoiceRoomPage::gmeOpenIdFor(const QString& account)
{
    if (account.isEmpty())
        return u"10001"_s;
    const QByteArray digest = QCryptographicHash::hash(account.toUtf8(), QCryptographicHash::Sha256);
    quint64 folded = 0;
    for (int i = 0; i < 4; ++i)
        folded ^= qFromBigEndian<quint64>(digest.constData() + i * 8);
    return QString::number(folded % 999999999999ULL + 10000ULL);
}

VoiceRoomPage::VoiceRoomPage(const QString& hubBaseUrl, QWidget* parent)
    : QWidget(parent)
{
    Q_UNUSED(hubBaseUrl);
    setObjectName(u"voiceRoomPage"_s);
    setStyleSheet(kPageStyle);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    stack = new QStackedWidget(this);
    layout->addWidget(stack);
    stack->addWidget(buildListPane());

    statePollTimer = new QTimer(this);
    statePollTimer->setInterval(5000);
    speakingTimer = new QTimer(this);
    speakingTimer->setInterval(40);
    connect(speakingTimer, &QTimer::timeout, this, &VoiceRoomPage::speakingTick);
}

QWidget* VoiceRoomPage::buildListPane()
{
    auto* pane = new QWidget(this);
    auto* layout = new QVBoxLayout(pane);
    layout->addStretch(1);
    auto* title = new QLabel(u"语音房间"_s, pane);
    title->setObjectName(u"voiceEmptyTitle"_s);
    title->setAlignment(Qt::AlignCenter);
    auto* hint = new QLabel(u"语音房间列表暂未开放"_s, pane);
    hint->setObjectName(u"voiceEmptyHint"_s);
    hint->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
    layout->addSpacing(8);
    layout->addWidget(hint);
    layout->addStretch(1);
    return pane;
}

void VoiceRoomPage::ensureRoomPane()
{
    // Twelve seats, the chat and their styling are the heaviest part of the
    // main window, and nobody sees them before a room opens.
    if (!chatList)
        buildRoomPane();
}

void VoiceRoomPage::buildRoomPane()
{
    auto* pane = new QWidget(this);
    pane->setObjectName(u"voiceRoomPane"_s);
    auto* outer = new QVBoxLayout(pane);
    outer->setContentsMargins(8, 12, 8, 8);
    outer->setSpacing(10);

    roomTitleLabel = new QLabel(pane);
    roomTitleLabel->setObjectName(u"voiceRoomTitle"_s);
    roomSubLabel = new QLabel(pane);
    roomSubLabel->setObjectName(u"voiceRoomSub"_s);
    outer->addWidget(roomTitleLabel);
    outer->addWidget(roomSubLabel);

    auto* body = new QHBoxLayout;
    body->setSpacing(14);
    auto* left = new QVBoxLayout;
    left->setSpacing(10);
    auto* grid = new QGridLayout;
    grid->setSpacing(8);
    for (int i = 0; i < kSeatCount; ++i) {
        Seat seat;
        seat.cell = new QFrame(pane);
        seat.cell->setObjectName(u"voiceSeat"_s);
        seat.cell->setMinimumHeight(58);
        auto* cellLayout = new QHBoxLayout(seat.cell);
        cellLayout->setContentsMargins(8, 6, 8, 6);
        cellLayout->setSpacing(8);
        seat.ring = new QLabel(seat.cell);
        seat.ring->setObjectName(u"voiceSeatRing"_s);
        seat.ring->setFixedSize(40, 40);
        seat.ring->setAlignment(Qt::AlignCenter);
        auto* textColumn = new QVBoxLayout;
        textColumn->setContentsMargins(0, 0, 0, 0);
        textColumn->setSpacing(2);
        seat.name = new QLabel(seat.cell);
        seat.name->setObjectName(u"voiceSeatName"_s);
        seat.badge = new QLabel(seat.cell);
        seat.badge->setObjectName(u"voiceSeatBadge"_s);
        textColumn->addStretch(1);
        textColumn->addWidget(seat.name);
        textColumn->addWidget(seat.badge, 0, Qt::AlignLeft);
        textColumn->addStretch(1);
        cellLayout->addWidget(seat.ring);
        cellLayout->addLayout(textColumn, 1);
        grid->addWidget(seat.cell, i / kSeatColumns, i % kSeatColumns);
        seats.append(seat);
    }
    left->addLayout(grid);
    listenerBar = new QLabel(pane);
    listenerBar->setObjectName(u"voiceListenerBar"_s);
    left->addWidget(listenerBar);
    left->addStretch(1);
    body->addLayout(left, 3);

    chatList = new QListWidget(pane);
    chatList->setObjectName(u"voiceChat"_s);
    chatList->setWordWrap(true);
    chatList->setFocusPolicy(Qt::NoFocus);
    chatList->setSelectionMode(QAbstractItemView::NoSelection);
    body->addWidget(chatList, 2);
    outer->addLayout(body, 1);

    auto* bottom = new QHBoxLayout;
    micButton = new QPushButton(u"开麦发言"_s, pane);
    micButton->setObjectName(u"btnPrimary"_s);
    micButton->setCursor(Qt::PointingHandCursor);
    micButton->setEnabled(false);
    voiceStatusLabel = new QLabel(pane);
    voiceStatusLabel->setObjectName(u"voiceStatus"_s);
    bottom->addWidget(micButton);
    bottom->addSpacing(12);
    bottom->addWidget(voiceStatusLabel, 1);
    outer->addLayout(bottom);

    for (int i = 0; i < kSeatCount; ++i)
        clearSeat(i);
    stack->addWidget(pane);
}

void VoiceRoomPage::setAccount(const QString& newAccount)
{
    account = newAccount;
}

void VoiceRoomPage::forceLeaveRoom()
{
    if (!inRoom)
        return;
    backToList();
}

void VoiceRoomPage::backToList()
{
    inRoom = false;
    mockRoom = false;
    micOn = false;
    mySeat = -1;
    mySeatGmeId.clear();
    currentRoomId.clear();
    hostAccount.clear();
    chatCursor = 0;
    if (chatList)
        chatList->clear();
    listenerIds.clear();
    listenerNames.clear();
    speakingListeners.clear();
    statePollTimer->stop();
    speakingTimer->stop();
    for (int i = 0; i < seats.size(); ++i)
        clearSeat(i);
    stack->setCurrentIndex(0);
}

void VoiceRoomPage::clearSeat(int index)
{
    Seat& seat = seats[index];
    seat.gmeId.clear();
    seat.nickname.clear();
    seat.occupied = seat.own = seat.host = seat.speaking = false;
    paintSeat(index);
}

void VoiceRoomPage::fillSeat(int index, const QString& nickname, bool host, const QString& gmeId, bool own)
{
    Seat& seat = seats[index];
    seat.nickname = nickname;
    seat.host = host;
    seat.gmeId = gmeId;
    seat.own = own;
    seat.occupied = true;
    paintSeat(index);
}

void VoiceRoomPage::paintSeat(int index)
{
    const Seat& seat = seats[index];
    seat.ring->setText(seat.occupied ? seat.nickname.left(1) : u"＋"_s);
    seat.name->setText(seat.occupied ? seat.nickname : u"%1 号麦"_s.arg(index + 1));
    const QString badge = seat.host ? u"房主"_s : (seat.own ? u"我"_s : QString());
    seat.badge->setText(badge);
    seat.badge->setVisible(!badge.isEmpty());
    seat.cell->setProperty("occupied", seat.occupied);
    seat.cell->setProperty("speaking", seat.speaking);
    seat.cell->style()->unpolish(seat.cell);
    seat.cell->style()->polish(seat.cell);
    for (QWidget* child : { static_cast<QWidget*>(seat.ring), static_cast<QWidget*>(seat.name) }) {
        child->style()->unpolish(child);
        child->style()->polish(child);
    }
}

void VoiceRoomPage::refreshListenerBar()
{
    QStringList talking;
    for (const QString& id : std::as_const(speakingListeners))
        talking << listenerNames.value(id, listenerIds.value(id));
    QString text = u"听众 %1 人"_s.arg(listenerIds.size());
    if (!talking.isEmpty())
        text += u" · 正在说话：%1"_s.arg(talking.join(u"、"_s));
    listenerBar->setText(text);
}

void VoiceRoomPage::appendChat(
    qint64 seq, const QString& kind, const QString& fromAccount, const QString& nickname, const QString& text)
{
    if (seq <= chatCursor)
        return;
    chatCursor = seq;
    auto* item = new QListWidgetItem;
    if (kind == u"msg"_s) {
        const bool mine = fromAccount == account;
        item->setText(u"%1：%2"_s.arg(nickname, text));
        item->setForeground(mine ? QColor(0xf4, 0xcf, 0x7a) : QColor(0xe8, 0xe6, 0xe3));
    } else {
        item->setText(u"· %1"_s.arg(text));
        item->setForeground(QColor(0x8a, 0x92, 0xa6));
    }
    chatList->addItem(item);
    while (chatList->count() > kChatCap)
        delete chatList->takeItem(0);
    chatList->scrollToBottom();
}

void VoiceRoomPage::speakingTick()
{
    ++pulseTick;
    if (!mockRoom)
        return;
    for (int i = 0; i < seats.size(); ++i) {
        Seat& seat = seats[i];
        const bool speaking = seat.occupied && (seat.gmeId == u"900001"_s || seat.gmeId == u"900003"_s);
        if (speaking != seat.speaking) {
            seat.speaking = speaking;
            paintSeat(i);
        }
    }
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
    roomSubLabel->setText(u"房主 老张 · 4 人在线 · 内测展示"_s);

    for (int i = 0; i < seats.size(); ++i)
        clearSeat(i);
    fillSeat(0, u"老张"_s, true, u"900001"_s, false);
    fillSeat(2, u"王姨"_s, false, u"900002"_s, false);
    fillSeat(3, u"ui-shot"_s, false, u"900003"_s, true);
    fillSeat(7, u"李叔"_s, false, u"900004"_s, false);

    mySeatGmeId = u"900003"_s;
    micButton->setEnabled(true);
    micButton->setText(u"开麦发言"_s);
    voiceStatusLabel->setText(u"内测展示态（非真实房间）"_s);

    listenerIds.clear();
    listenerNames.clear();
    speakingListeners.clear();
    const QString guestId = gmeOpenIdFor(u"guest001"_s);
    listenerIds.insert(guestId, u"guest001"_s);
    listenerNames.insert(guestId, u"隔壁老王"_s);
    speakingListeners.insert(guestId);
    refreshListenerBar();

    chatCursor = 0;
    chatList->clear();
    appendChat(1, u"sys"_s, QString(), QString(), u"老张 开播了，欢迎光临"_s);
    appendChat(2, u"join"_s, QString(), QString(), u"王姨 进来了"_s);
    appendChat(3, u"msg"_s, u"zhang01"_s, u"老张"_s, u"晚上好，今晚聊聊怀旧服"_s);
    appendChat(4, u"msg"_s, u"ui-shot"_s, u"ui-shot"_s, u"大家好，刚进来"_s);
    appendChat(5, u"msg"_s, u"li03"_s, u"李叔"_s, u"这界面真不错，比以前好看多了"_s);
    appendChat(6, u"seat"_s, QString(), QString(), u"王姨 上座 3 号麦"_s);

    mockRoom = true;
    stack->setCurrentIndex(1);
    speakingTick();
    speakingTimer->start();
}
