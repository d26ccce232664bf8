// ClubRoomWindow: construction, the room-state poll with its guards and
// backoffs, each frame's handling, the match-end verdict and the small
// operations of the owner.
#include "social/ClubRoomWindow.h"

#include "base/Clock.h"
#include "hub/HubRequest.h"
#include "lan/GameSession.h"
#include "social/ChatView.h"
#include "voice/GmeClient.h"
#include "widgets/DialogEnd.h"

#include <QComboBox>
#include <QDebug>
#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QToolButton>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

constexpr int kRoomPollMs = 3000;
constexpr int kBackoffTicks = 5;
const QString kConnecting = u"连接中"_s;
const QString kConnected = u"已连接"_s;

} // namespace

ClubRoomWindow::ClubRoomWindow(QWidget* parent, GameSession* session, SessionClient* client)
    : QWidget(parent)
    , session(session)
    , client(client)
{
    buildUi();
    wireVoice();
    pollTimer = new QTimer(this);
    pollTimer->setObjectName(u"roomPollTimer"_s);
    pollTimer->setInterval(Clock::interval(kRoomPollMs));
    connect(pollTimer, &QTimer::timeout, this, &ClubRoomWindow::pollRoomState);
}

ClubRoomWindow::~ClubRoomWindow()
{
    attached.endAll();
    if (m_voiceActive)
        GmeClient::instance()->exitRoom();
}

bool ClubRoomWindow::connected() const
{
    return session && session->state() == GameSession::Connected;
}

QString ClubRoomWindow::sessionId() const
{
    return session ? session->creds.sessionId : QString();
}

QString ClubRoomWindow::memberToken() const
{
    return session ? session->creds.memberToken : QString();
}

void ClubRoomWindow::setSession()
{
    ++generation;
    chatCursor = 0;
    chat->resetForSession();
    members->clear();
    membersHeader->setText(u"成员"_s);
    announcement.clear();
    annBar->hide();
    matchHostGeneration = 0;
    matchEpoch = 0;
    hostGeneration = 0;
    repollPending = false;
    repollFailures = 0;
    failureCount = 0;
    backoffTicks = 0;
    notFoundCount = 0;
    over = false;
    // The toggles' handlers leave the voice channel while it is still ours;
    // a join still under way with both toggles off is left here.
    setToggle(micBtn, false);
    setToggle(soundBtn, false);
    if (m_voiceActive) {
        m_voiceActive = false;
        GmeClient::instance()->exitRoom();
    }
    ownVoiceId.clear();
    hostVoiceId.clear();
    autoJoinDone = false;
    micStates.clear();
    roomNo->clear();
    chat->setSupported(true);
    pollTimer->start();
    connectionText = kConnecting;
    setRoomStateText(kConnecting);
}

void ClubRoomWindow::setRoomGame(const QString& gameId)
{
    roomGameId = gameId;
    applyRoomGameToCombo();
}

void ClubRoomWindow::setGameCatalog(const QList<GameAdapter>& adapters)
{
    {
        const QSignalBlocker block(combo);
        combo->clear();
        for (const GameAdapter& a : adapters)
            combo->addItem(a.title, a.gameId);
    }
    applyRoomGameToCombo();
}

void ClubRoomWindow::applyRoomGameToCombo()
{
    {
        const QSignalBlocker block(combo);
        for (int i = 0; i < combo->count(); ++i) {
            if (combo->itemData(i).toString() == roomGameId) {
                combo->setCurrentIndex(i);
                break;
            }
        }
    }
    combo->setEnabled(hostTools && combo->count() > 0);
}

void ClubRoomWindow::setHostToolsVisible(bool on)
{
    hostTools = on;
    annEdit->setVisible(on && annBar->isVisibleTo(this));
    noteBtn->setVisible(on);
    // The hub may hand the room on while it is open: the game choice is a
    // host's tool like the others.
    combo->setEnabled(on && combo->count() > 0);
}

void ClubRoomWindow::setMatchEnterEnabled(bool on)
{
    enterBtn->setEnabled(on);
    enterBtn->setToolTip(on ? QString() : u"房主还没开局"_s);
}

void ClubRoomWindow::setRoomStateText(const QString& text)
{
    stateLabel->setProperty("notice", false);
    stateLabel->style()->unpolish(stateLabel);
    stateLabel->style()->polish(stateLabel);
    stateLabel->setText(text);
}

void ClubRoomWindow::showSystemNotice(const QString& text, int ms)
{
    setRoomStateText(text);
    if (ms > 6000) {
        stateLabel->setProperty("notice", true);
        stateLabel->style()->unpolish(stateLabel);
        stateLabel->style()->polish(stateLabel);
    }
    // Once the notice has had its time, the line tells how the room stands.
    QTimer::singleShot(ms, this, [this, text] {
        if (stateLabel->text() == text)
            setRoomStateText(connectionText);
    });
}

void ClubRoomWindow::closeDialogs()
{
    attached.endAll();
    dialogs::endUnder(this);
}

void ClubRoomWindow::pollRoomState()
{
    if (!connected() || over)
        return;
    if (backoffTicks > 0) {
        --backoffTicks;
        return;
    }
    if (!repollPending && (repollFailures == 1 || repollFailures == 2)) {
        issueRepoll();
        return;
    }
    if (sessionId().isEmpty() || memberToken().isEmpty())
        return;
    const quint64 sequence = ++requestSequence;
    client->getRoomState(sessionId(), memberToken(), chatCursor,
        [self = QPointer<ClubRoomWindow>(this), gen = generation, sequence](
            bool ok, int status, const SessionClient::RoomState& state, const QString&) {
            if (self)
                self->handleStateFrame(ok, status, state, false, gen, sequence);
        });
}

void ClubRoomWindow::issueRepoll()
{
    repollPending = true;
    client->getRoomState(sessionId(), memberToken(), chatCursor,
        [self = QPointer<ClubRoomWindow>(this), gen = generation, sequence = requestSequence](
            bool ok, int status, const SessionClient::RoomState& state, const QString&) {
            if (self)
                self->handleStateFrame(ok, status, state, true, gen, sequence);
        });
}

void ClubRoomWindow::handleStateFrame(bool ok, int status, const SessionClient::RoomState& state, bool isRepoll,
    quint64 replyGeneration, quint64 sequence)
{
    if (replyGeneration != generation || over)
        return;
    if (!isRepoll) {
        if (lastAppliedSequence >= sequence)
            return;
        if (!ok) {
            if (status == 429) {
                backoffTicks = kBackoffTicks;
            } else if (status == 401) {
                // The game session wins lost memberships back.
            } else if (status == 404) {
                if (++notFoundCount > 1) {
                    // The room is over, and says so once: nothing more is
                    // asked for it, and no answer still under way counts.
                    over = true;
                    pollTimer->stop();
                    // Held weakly: the owner's answer to closed() may
                    // delete the window.
                    const QPointer<ClubRoomWindow> self(this);
                    emit closed();
                    if (self)
                        emit sessionGone();
                }
            } else if (++failureCount >= 5) {
                setRoomStateText(
                    status == hubreq::kReplyTooLarge ? hubreq::tooLargeText() : u"网络不稳定，消息可能延迟"_s);
            }
            return;
        }
        applyFrame(state, sequence);
        return;
    }

    repollPending = false;
    if (ok && status != 429 && status != 404 && status != 401) {
        repollFailures = 0;
        // A newer normal poll already showed the match running again.
        if (lastAppliedSequence > sequence && matchEpoch != 0)
            return;
        if (state.matchStartedAt != 0)
            return;
        const bool transferred = matchHostGeneration < std::max(state.hostGeneration, hostGeneration);
        qDebug().noquote() << u"[ClubRoomWindow] 补拍路径局终弹窗"_s;
        emit matchEndVerdict(transferred);
        showMatchEndDialog(transferred);
        return;
    }
    if (status == 429)
        backoffTicks = kBackoffTicks;
    if (++repollFailures <= 2)
        return;
    repollFailures = 0;
    showSystemNotice(u"对局状态暂时没同步到，稍后会再同步"_s, 6000);
}

void ClubRoomWindow::applyFrame(const SessionClient::RoomState& state, quint64 sequence)
{
    lastAppliedSequence = sequence;
    failureCount = 0;
    notFoundCount = 0;
    updateRoomNo();
    if (!state.gameId.isEmpty() && state.gameId != roomGameId) {
        roomGameId = state.gameId;
        applyRoomGameToCombo();
        emit gameChangedByHost(state.gameId);
    }
    // A good frame: the room is connected, and its line says so unless a
    // notice holds it.
    connectionText = kConnected;
    if (stateLabel->text().isEmpty() || stateLabel->text() == kConnecting)
        setRoomStateText(kConnected);
    emit matchEpochSeen(state.matchStartedAt);
    if (state.hasAnnouncement && !state.announcement.isEmpty()) {
        annBar->show();
        setAnnouncementText(state.announcement);
        annEdit->setVisible(hostTools);
    } else {
        annBar->hide();
    }
    if (state.hasMembers) {
        fillMembers(state.members);
    } else if (members->count() == 0) {
        auto* row = new QListWidgetItem(u"暂时看不到成员列表"_s, members);
        row->setFlags(row->flags() & ~Qt::ItemIsEnabled);
    }
    chat->setSupported(state.hasChat);
    if (state.hasChat) {
        if (state.chatCursor >= chat->lastSeq()) {
            chat->appendItems(state.chat);
            chatCursor = state.chatCursor;
        } else {
            // The hub's cursor went back: fetch the chat from the start.
            chat->resetForSession();
            chatCursor = 0;
        }
    }
    if (state.matchStartedAt != 0)
        matchHostGeneration = state.hostGeneration;
    matchEpoch = state.matchStartedAt;
    hostGeneration = state.hostGeneration;
    // The hub hands the room on when its host goes: who hosts, and how many
    // are in, is what the hub last said.
    if (state.hasMembers) {
        const auto own = std::find_if(
            state.members.cbegin(), state.members.cend(), [](const SessionClient::RoomMember& m) { return m.you; });
        const bool listed = own != state.members.cend();
        emit rosterSeen(int(state.members.size()), listed, listed && own->isHost);
    }
}

bool ClubRoomWindow::listsMember(int uid, bool* isHost) const
{
    for (int i = 0; i < members->count(); ++i) {
        const QListWidgetItem* row = members->item(i);
        if (uid < 1 || row->data(256).toInt() != uid)
            continue;
        if (isHost)
            *isHost = row->data(260).toBool();
        return true;
    }
    return false;
}

void ClubRoomWindow::evaluateAndShowMatchEnd()
{
    if (matchEndDialogOpen)
        return;
    if (matchEpoch == 0) {
        const bool transferred = hostGeneration > matchHostGeneration;
        emit matchEndVerdict(transferred);
        showMatchEndDialog(transferred);
        return;
    }
    if (repollPending)
        return;
    repollFailures = 0;
    issueRepoll();
}

void ClubRoomWindow::showMatchEndDialog(bool transferred)
{
    auto* box = new QMessageBox(this);
    box->setIcon(QMessageBox::Information);
    box->setTextFormat(Qt::PlainText);
    if (transferred) {
        box->setWindowTitle(u"房主已退出房间"_s);
        box->setText(
            u"房主退出了游戏，你已断开对局。\n\n房间已转给还在的朋友；想继续一起玩，可等朋友重新开局，或离开房间加入别人新开的局。"_s);
    } else {
        box->setWindowTitle(u"对局已结束"_s);
        box->setText(u"本局已结束\n房主还在房间里，等房主重新开局就能再进"_s);
    }
    QPushButton* okButton = box->addButton(u"知道啦"_s, QMessageBox::AcceptRole);
    box->setDefaultButton(okButton);
    matchEndDialogOpen = true;
    connect(box, &QDialog::finished, this, [this] { matchEndDialogOpen = false; });
    dialogs::showModal(box);
}
