// ClubRoomWindow: the header with the voice toggles, the session's voice
// channel through the voice engine, and the member list with its badges.
#include "social/ClubRoomWindow.h"

#include "base/Clock.h"
#include "lan/GameSession.h"
#include "voice/GmeClient.h"
#include "widgets/AvatarLabel.h"
#include "widgets/ListRows.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

constexpr int kBadgeMs = 300;
constexpr int kAvatarSize = 28;
constexpr int kUidRole = 256;
constexpr int kYouRole = 257;
constexpr int kNameRole = 258;
constexpr int kAvatarRole = 259;
constexpr int kHostRole = 260;
// What a row's icon was drawn from: a row made again from the same keeps its
// icon, since every new icon leaves its own scaled copies in Qt's pixmap
// cache when drawn, which grew the cache with every poll of the room.
constexpr int kIconKeyRole = 261;

QString iconKey(int avatar, int state, int level, double dpr)
{
    return QStringLiteral("%1/%2/%3/%4").arg(avatar).arg(state).arg(level).arg(dpr);
}

QPixmap renderMicBadge(QPixmap pixmap, int state, int level)
{
    if (state < 0 || pixmap.isNull())
        return pixmap;
    // Logical size: the avatar may carry a device pixel ratio.
    const double dpr = pixmap.devicePixelRatio();
    const int w = int(pixmap.width() / dpr);
    const int h = int(pixmap.height() / dpr);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);
    const auto disc = [&](int inset, const QColor& colour) {
        p.setBrush(colour);
        p.drawEllipse(QRect(QPoint(w - inset, h - inset), QPoint(w - 2, h - 2)));
    };
    const auto slash = [&](const QColor& colour) {
        p.setPen(QPen(colour, 2, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        p.drawLine(QPoint(w - 10, h - 5), QPoint(w - 5, h - 10));
    };
    if (state == 1) {
        const int clamped = std::clamp(level, 0, 100);
        const int alpha = int((clamped * 0.45 / 100 + 0.55) * 255);
        disc(11, QColor(76, 217, 100, alpha));
    } else if (state == 2) {
        disc(13, QColor(200, 60, 60, 235));
        slash(QColor(255, 200, 200, 255));
    } else {
        disc(13, QColor(70, 70, 70, 230));
        slash(QColor(210, 210, 210));
    }
    return pixmap;
}

QPushButton* voiceToggle(const QString& text, const QString& tip, QWidget* parent)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(u"btnVoice"_s);
    b->setCheckable(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setToolTip(tip);
    return b;
}

const QString kVoiceUnavailable = u"语音组件初始化失败，重启软件再试"_s;

// The session's channel is entered in the voice SDK with an auth buffer made
// here; the voice program takes only rooms the server issued a ticket for,
// and this channel has none. Set once a set-up found no SDK to enter with:
// that lasts until the launcher starts again, for every room after.
bool g_roomVoiceMissing = false;

} // namespace

QFrame* ClubRoomWindow::buildHeader(QWidget* parent)
{
    auto* header = new QFrame(parent);
    header->setObjectName(u"roomHeader"_s);
    header->setFixedHeight(84);
    auto* rows = new QVBoxLayout(header);
    rows->setContentsMargins(4, 8, 4, 6);
    rows->setSpacing(4);

    auto* top = new QHBoxLayout;
    top->setContentsMargins(4, 0, 4, 0);
    top->setSpacing(10);
    auto* logo = new QLabel(u"房间"_s, header);
    logo->setObjectName(u"logo"_s);
    roomNo = new QLabel(header);
    roomNo->setObjectName(u"roomNoChip"_s);
    roomNo->setTextFormat(Qt::PlainText);
    roomNo->setCursor(Qt::PointingHandCursor);
    roomNo->setToolTip(u"点击复制房号，发给朋友就能加入"_s);
    roomNo->installEventFilter(this);
    stateLabel = new QLabel(header);
    stateLabel->setObjectName(u"logoSub"_s);
    stateLabel->setTextFormat(Qt::PlainText);
    top->addWidget(logo);
    top->addWidget(roomNo);
    top->addStretch();
    top->addWidget(stateLabel);

    auto* bottom = new QHBoxLayout;
    bottom->setContentsMargins(4, 0, 4, 0);
    bottom->setSpacing(8);
    combo = new QComboBox(header);
    combo->setObjectName(u"roomGameCombo"_s);
    combo->setEnabled(false);
    // The catalogue and the room's game arrive after the window is first
    // shown; a width fixed then would cut the game's name.
    combo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    micBtn = voiceToggle(u"麦克风 关"_s, u"点开就能说话，房间里的朋友都能听到"_s, header);
    soundBtn = voiceToggle(u"声音 关"_s, u"嫌吵就关掉听；麦克风和声音都关就退出语音"_s, header);
    auto* sep = new QFrame(header);
    sep->setObjectName(u"voiceSep"_s);
    sep->setFixedSize(1, 24);
    noteBtn = new QPushButton(u"改备注"_s, header);
    noteBtn->hide();
    enterBtn = new QPushButton(u"进入对局"_s, header);
    enterBtn->setObjectName(u"btnPrimary"_s);
    inviteBtn = new QPushButton(u"邀请好友"_s, header);
    leaveBtn = new QPushButton(u"离开房间"_s, header);
    leaveBtn->setObjectName(u"btnSecondary"_s);
    bottom->addWidget(combo);
    bottom->addWidget(micBtn);
    bottom->addWidget(soundBtn);
    bottom->addWidget(sep);
    bottom->addStretch();
    bottom->addWidget(noteBtn);
    bottom->addWidget(enterBtn);
    bottom->addWidget(inviteBtn);
    bottom->addWidget(leaveBtn);

    rows->addLayout(top);
    rows->addLayout(bottom);

    connect(enterBtn, &QPushButton::clicked, this, &ClubRoomWindow::startMatchRequested);
    connect(inviteBtn, &QPushButton::clicked, this, &ClubRoomWindow::inviteRequested);
    connect(noteBtn, &QPushButton::clicked, this, &ClubRoomWindow::editNote);
    connect(leaveBtn, &QPushButton::clicked, this, &ClubRoomWindow::confirmLeaveRoom);
    connect(combo, &QComboBox::currentIndexChanged, this, [this] {
        const QString id = combo->currentData(kUidRole).toString();
        if (hostTools && !id.isEmpty() && id != roomGameId)
            emit gameSwitchRequested(id);
    });
    connect(micBtn, &QPushButton::toggled, this, [this](bool on) {
        micBtn->setText(on ? u"麦克风 开"_s : u"麦克风 关"_s);
        toggleMic(on);
    });
    connect(soundBtn, &QPushButton::toggled, this, [this](bool on) {
        soundBtn->setText(on ? u"声音 开"_s : u"声音 关"_s);
        toggleSound(on);
    });

    badgeTimer = new QTimer(this);
    badgeTimer->setInterval(Clock::interval(kBadgeMs));
    connect(badgeTimer, &QTimer::timeout, this, [this] {
        if (m_voiceActive && GmeClient::instance()->micWanted)
            updateMicBadge(ownVoiceId);
    });
    badgeTimer->start();
    // Known before the first member list: an earlier room's set-up, or the
    // voice page's, found no SDK.
    const GmeClient* g = GmeClient::instance();
    if (g_roomVoiceMissing || (!g->ctx && g->processOnly))
        showVoiceUnavailable();
    return header;
}

void ClubRoomWindow::updateRoomNo()
{
    if (sessionId().isEmpty())
        return;
    const QString text = u"房号 %1"_s.arg(sessionId());
    if (roomNo->text() != text)
        roomNo->setText(text);
}

QString ClubRoomWindow::voiceRoomId() const
{
    return u"vtq_room_"_s + sessionId();
}

void ClubRoomWindow::wireVoice()
{
    GmeClient* g = GmeClient::instance();
    connect(g, &GmeClient::joinResult, this, &ClubRoomWindow::onJoinResult);
    connect(g, &GmeClient::event, this, &ClubRoomWindow::onVoiceEvent);
    connect(g, &GmeClient::forbidChanged, this, &ClubRoomWindow::onForbidChanged);
    // The toggle follows what the engine did: a microphone that did not open
    // is off again, with the reason.
    connect(g, &GmeClient::micFailed, this, [this](const QString& reason) {
        if (!m_voiceActive || !micBtn->isChecked())
            return;
        setToggle(micBtn, false);
        showSystemNotice(reason, 15000);
        updateMicBadge(ownVoiceId);
    });
    members->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(members, &QListWidget::customContextMenuRequested, this, &ClubRoomWindow::showHostMenu);
    wireMemberCard();
}

void ClubRoomWindow::wireMemberCard()
{
    connect(members, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        emit memberCardRequested(item->data(kUidRole).toInt(), item->data(kNameRole).toString(),
            item->data(kAvatarRole).toInt(), item->data(kHostRole).toBool(), item->data(kYouRole).toBool());
    });
}

void ClubRoomWindow::setToggle(QPushButton* toggle, bool on)
{
    toggle->setChecked(on);
}

bool ClubRoomWindow::ensureVoiceChannel()
{
    if (m_voiceActive)
        return true;
    GmeClient* g = GmeClient::instance();
    const auto refuse = [this](bool bothOff, const QString& text, int ms) {
        setToggle(micBtn, false);
        if (bothOff)
            setToggle(soundBtn, false);
        showSystemNotice(text, ms);
        return false;
    };
    if (g->inRoom)
        return refuse(false, u"正在语音房开麦中，请先退出语音房"_s, 6000);
    if (g->entering) {
        showSystemNotice(u"正在连接语音，稍候…"_s, 6000);
        return false;
    }
    if (ownVoiceId.isEmpty())
        return refuse(true, u"成员信息还没同步好，稍等再开语音"_s, 6000);
    if (!roomVoiceEngine()) {
        refuse(true, kVoiceUnavailable, 15000);
        showVoiceUnavailable();
        return false;
    }
    if (!g->openId.isEmpty() && g->openId != ownVoiceId)
        return refuse(true, u"语音被另一身份占用，请重启软件后再试"_s, 15000);
    if (!g->enterRoom(voiceRoomId()))
        return refuse(true, u"语音没连上，再点一次试试"_s, 15000);
    m_voiceActive = true;
    return true;
}

bool ClubRoomWindow::roomVoiceEngine()
{
    GmeClient* g = GmeClient::instance();
    // With the voice program alone set up, a join would be refused every
    // time: only the SDK enters this channel.
    const bool usable = (g->ctx || g->processOnly || g->setup(ownVoiceId)) && g->ctx;
    if (!usable)
        g_roomVoiceMissing = true;
    return usable;
}

void ClubRoomWindow::showVoiceUnavailable()
{
    // Nothing said here would be heard until the launcher starts again: the
    // toggles stay off, and say why after any notice has gone. Short: the
    // header's row has no room to spare beside the host's buttons; the
    // tooltip and the notice say the whole of it.
    micBtn->setText(u"语音不可用"_s);
    for (QPushButton* toggle : { micBtn, soundBtn }) {
        toggle->setEnabled(false);
        toggle->setToolTip(kVoiceUnavailable);
    }
}

void ClubRoomWindow::autoJoinVoice()
{
    if (autoJoinDone || m_voiceActive)
        return;
    autoJoinDone = true;
    GmeClient* g = GmeClient::instance();
    if (ownVoiceId.isEmpty() || !session || g->entering || g->inRoom)
        return;
    // Silent, as every automatic join; the toggles alone tell that there is
    // nothing to switch on.
    if (!roomVoiceEngine()) {
        showVoiceUnavailable();
        return;
    }
    if (g->enterRoom(voiceRoomId()))
        m_voiceActive = true;
}

void ClubRoomWindow::toggleMic(bool on)
{
    GmeClient* g = GmeClient::instance();
    if (on && g->micForbidden) {
        setToggle(micBtn, false);
        showSystemNotice(u"房主禁言了你的麦克风，暂时不能说话"_s, 15000);
        return;
    }
    if (on) {
        // The engine is touched only for a channel this window owns.
        if (!ensureVoiceChannel())
            return;
        g->setMic(true);
    } else if (m_voiceActive) {
        g->setMic(false);
        maybeExitVoice();
    }
    updateMicBadge(ownVoiceId);
}

void ClubRoomWindow::toggleSound(bool on)
{
    GmeClient* g = GmeClient::instance();
    if (on) {
        if (!ensureVoiceChannel())
            return;
        g->setSpeaker(true);
        return;
    }
    if (m_voiceActive) {
        g->setSpeaker(false);
        g->setMic(false);
    }
    setToggle(micBtn, false);
    if (m_voiceActive) {
        m_voiceActive = false;
        g->exitRoom();
    }
    updateMicBadge(ownVoiceId);
}

void ClubRoomWindow::maybeExitVoice()
{
    if (micBtn->isChecked() || soundBtn->isChecked() || !m_voiceActive)
        return;
    m_voiceActive = false;
    GmeClient::instance()->exitRoom();
}

void ClubRoomWindow::onJoinResult(bool ok, const QString& desc)
{
    if (!m_voiceActive)
        return;
    GmeClient* g = GmeClient::instance();
    if (ok) {
        setToggle(soundBtn, true);
        const bool wanted = micBtn->isChecked();
        g->setMic(wanted);
        // A microphone that did not open has said why instead.
        if (!wanted || g->micFailure.isEmpty())
            showSystemNotice(wanted ? u"语音已接通，说话大家能听见"_s : u"语音已接通，能听到房间里的声音"_s, 6000);
        updateMicBadge(ownVoiceId);
        return;
    }
    m_voiceActive = false;
    setToggle(micBtn, false);
    setToggle(soundBtn, false);
    QString reason;
    if (desc.contains(u"\"result\":1001"_s))
        reason = u"操作太快了，稍等再点一次"_s;
    else if (desc.contains(u"\"result\":7007"_s))
        reason = u"还挂在上一间语音房，稍等几秒再点"_s;
    else if (desc.contains(u"\"result\":7004"_s))
        reason = u"语音服务鉴权失败，稍后再试"_s;
    else if (!desc.isEmpty())
        reason = desc.left(60);
    else
        reason = u"未知错误"_s;
    showSystemNotice(u"语音连接失败：%1"_s.arg(reason), 15000);
    updateMicBadge(ownVoiceId);
}

void ClubRoomWindow::onVoiceEvent(int type, const QString& json)
{
    if (type != 4 || !m_voiceActive)
        return;
    const QJsonObject o = QJsonDocument::fromJson(json.toUtf8()).object();
    const int id = o.value(u"event_id"_s).toInt(-1);
    if ((id != 5 && id != 6) || !o.value(u"user_list"_s).isArray())
        return;
    for (const QJsonValue& v : o.value(u"user_list"_s).toArray()) {
        const QString key = v.isString() ? v.toString() : v.toVariant().toString();
        micStates[key] = id == 5 ? 1 : 0;
        updateMicBadge(key);
    }
}

void ClubRoomWindow::onForbidChanged(const QString& openId, bool on, const QString& senderId)
{
    if (!m_voiceActive)
        return;
    // Any member of a voice room can send a forbid; only the room's host is
    // believed.
    if (hostVoiceId.isEmpty() || senderId != hostVoiceId)
        return;
    micStates[openId] = on ? 2 : 0;
    if (openId == ownVoiceId) {
        if (on) {
            setToggle(micBtn, false);
            showSystemNotice(u"房主禁言了你的麦克风，暂时不能说话"_s, 15000);
        } else {
            showSystemNotice(u"房主解除了禁言，现在可以说话了"_s, 6000);
        }
    }
    updateMicBadge(openId);
}

void ClubRoomWindow::showHostMenu(const QPoint& pos)
{
    QListWidgetItem* item = members->itemAt(pos);
    if (!item || !hostTools || item->data(kYouRole).toBool() || item->data(kUidRole).toInt() < 1)
        return;
    const QString uid = QString::number(item->data(kUidRole).toInt());
    const int state = micStates.value(uid, 0);
    // Shown without an event loop of its own: the room may go while the menu
    // is open (a hub expiry, the session's end), and nothing may then return
    // into its member list. The menu goes with the window.
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* action = menu->addAction(state == 2 ? u"解除禁言（允许他说话）"_s : u"禁言（不让他说话）"_s);
    connect(action, &QAction::triggered, this, [this, uid, state] {
        GmeClient* g = GmeClient::instance();
        if (!g->inRoom) {
            showSystemNotice(u"语音还没连上，禁言没生效"_s, 6000);
            return;
        }
        if (!g->forbidMember(uid, state != 2))
            showSystemNotice(u"禁言操作没成功，稍后再试"_s, 15000);
    });
    menu->popup(members->mapToGlobal(pos));
}

int ClubRoomWindow::badgeState(bool own, const QString& voiceId) const
{
    if (!m_voiceActive)
        return -1;
    if (!own)
        return micStates.value(voiceId, 0);
    const GmeClient* g = GmeClient::instance();
    if (g->micForbidden)
        return 2;
    return g->micWanted ? 1 : 0;
}

void ClubRoomWindow::fillMembers(const QList<SessionClient::RoomMember>& list)
{
    // The stand-in row for a list the hub left out is no member.
    if (members->count() > 0 && !members->item(0)->data(kUidRole).isValid())
        delete members->takeItem(0);
    // Icons by what they were drawn from, the rows' own and those drawn now:
    // members with the same avatar and badge share one picture.
    QHash<QString, QIcon> icons;
    for (int i = 0; i < members->count(); ++i) {
        const QListWidgetItem* row = members->item(i);
        const QString key = row->data(kIconKeyRole).toString();
        if (!icons.contains(key))
            icons.insert(key, row->icon());
    }
    hostVoiceId.clear();
    const double dpr = devicePixelRatioF();
    // Rows are kept and changed where the member changed: a poll every three
    // seconds of a room as it was must not make thousands of rows again.
    listrows::sync(members, int(list.size()), [&](QListWidgetItem* row, int i) {
        const SessionClient::RoomMember& m = list.at(i);
        QString text = m.name.isEmpty() ? u"玩家"_s : m.name;
        if (m.isHost)
            text += u"  ·  房主"_s;
        const QString voiceId = QString::number(m.uid);
        if (m.isHost && m.uid >= 1 && hostVoiceId.isEmpty())
            hostVoiceId = voiceId;
        const int state = badgeState(m.you, voiceId);
        const int level = m.you ? GmeClient::instance()->micLevel() : 0;
        const QString key = iconKey(m.avatar, state, level, dpr);
        if (row->data(kIconKeyRole).toString() != key) {
            QIcon icon = icons.value(key);
            if (icon.isNull()) {
                icon = QIcon(renderMicBadge(AvatarLabel::renderPixmap(m.avatar, kAvatarSize, dpr), state, level));
                icons.insert(key, icon);
            }
            row->setIcon(icon);
            row->setData(kIconKeyRole, key);
        }
        row->setText(text);
        row->setData(kUidRole, m.uid);
        row->setData(kYouRole, m.you);
        row->setData(kNameRole, m.name);
        row->setData(kAvatarRole, m.avatar);
        row->setData(kHostRole, m.isHost);
        if (m.you && m.uid >= 1) {
            ownVoiceId = voiceId;
            autoJoinVoice();
        }
    });
    membersHeader->setText(u"成员 (%1)"_s.arg(list.size()));
}

void ClubRoomWindow::updateMicBadge(const QString& voiceId)
{
    bool ok = false;
    const int uid = voiceId.toInt(&ok, 10);
    const int wanted = ok ? uid : 0;
    for (int i = 0; i < members->count(); ++i) {
        QListWidgetItem* row = members->item(i);
        // The placeholder row stands for no member.
        if (!row->data(kUidRole).isValid() || row->data(kUidRole).toInt() != wanted)
            continue;
        const bool own = row->data(kYouRole).toBool();
        const int state = badgeState(own, voiceId);
        const int level = own ? GmeClient::instance()->micLevel() : 0;
        const int avatar = row->data(kAvatarRole).toInt();
        const QString key = iconKey(avatar, state, level, devicePixelRatioF());
        if (row->data(kIconKeyRole).toString() == key)
            return;
        row->setIcon(
            QIcon(renderMicBadge(AvatarLabel::renderPixmap(avatar, kAvatarSize, devicePixelRatioF()), state, level)));
        row->setData(kIconKeyRole, key);
        return;
    }
}
