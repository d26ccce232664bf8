// MainWindow: the LAN-play wiring, the public session's states and the room
// window of a joined session.
#include "MainWindow.h"

#include "SessionDialogs.h"
#include "base/Clock.h"
#include "economy/GiftPanel.h"
#include "gamelink/GameLink.h"
#include "hub/WalletClient.h"
#include "lan/EasyTierManager.h"
#include "lan/GameLauncher.h"
#include "lan/GameSession.h"
#include "lan/LatencyTracker.h"
#include "lan/RoomSession.h"
#include "lan/SessionClient.h"
#include "social/ClubRoomWindow.h"
#include "stats/MatchStatsController.h"
#include "widgets/DialogEnd.h"
#include "widgets/ScreenFit.h"

#include <QDebug>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTimer>

#include <algorithm>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

// The adapters, and the room's own game after them when none describes it (a
// game the host described himself, or one this install has no file for): the
// header's game choice then names the game being played instead of standing
// empty.
QList<GameAdapter> roomCatalog(QList<GameAdapter> adapters, const QString& gameId, const QString& title)
{
    const bool known = std::any_of(
        adapters.cbegin(), adapters.cend(), [&gameId](const GameAdapter& a) { return a.gameId == gameId; });
    if (!gameId.isEmpty() && !known) {
        GameAdapter room;
        room.gameId = gameId;
        room.title = title;
        adapters.append(room);
    }
    return adapters;
}

// How long the window's own texts stay in the room's state line.
constexpr int kRoomNoticeMs = 6000;

} // namespace

void MainWindow::connectSessions()
{
    connect(roomSession, &RoomSession::authLost, this, &MainWindow::onAuthLost);
    connect(gameSession, &GameSession::authLost, this, &MainWindow::onAuthLost);
    connect(roomSession, &RoomSession::stateChanged, this, &MainWindow::onMeshStateChanged);
    // The status line tells what happened last: a game started after a
    // failed 私域组网 attempt does not stand under that attempt's red error.
    connect(GameLink::instance(), &GameLink::gameLaunched, this, [this] {
        if (roomSession->state() == RoomSession::Error)
            setStatus(u"#8a92a6"_s, QString());
    });
    connect(roomSession, &RoomSession::roomKeyAssigned, this, [this](const QString& key) { assignedMeshKey = key; });
    connect(roomSession, &RoomSession::peersChecked, this, [this](int peers, const QString& localIp) {
        if (roomSession->state() != RoomSession::Connected || !netInfo)
            return;
        if (peers < 0) {
            netInfo->clear();
            return;
        }
        QString text = u"私域组网里现在有 %1 人（含自己）"_s.arg(peers + 1);
        if (!localIp.isEmpty())
            text += u"　本机 IP %1"_s.arg(localIp);
        netInfo->setText(text);
    });
    connect(gameSession, &GameSession::stateChanged, this, &MainWindow::onMainStateChanged);
    connect(gameSession, &GameSession::sessionNotice, this, &MainWindow::showStateNotice);
    connect(stateNoticeTimer, &QTimer::timeout, this, &MainWindow::onStateNoticeTimeout);
    connect(gameSession, &GameSession::peersChecked, this, &MainWindow::onPeersChecked);
    connect(gameSession, &GameSession::matchStarted, this, &MainWindow::onMatchStarted);
    matchStats = new MatchStatsController(gameSession, gameSession->client()->baseUrl(), this);
    connect(matchStats, &MatchStatsController::matchReported, this,
        [this](bool ok, bool) { showStateNotice(ok ? u"本局战绩已记录"_s : u"本局战绩先记下了，联网后补传"_s); });
    connect(gameSession, &GameSession::matchStartReported, this, &MainWindow::onMatchStartReported);
    connect(gameSession, &GameSession::matchEnded, this, &MainWindow::onMatchEnded);
    connect(gameSession, &GameSession::matchRestarted, this, &MainWindow::onMatchRestarted);
    connect(latency, &LatencyTracker::probeFinished, this, &MainWindow::onSessionRowLatency);
    connect(latency, &LatencyTracker::cycleSettled, this, [this] {
        sortTimer->stop();
        commitSessionSort();
    });
    connect(peerCheckTimer, &QTimer::timeout, this, [this] {
        if (roomSession->state() == RoomSession::Connected)
            roomSession->requestPeerCheck();
        if (gameSession->state() != GameSession::Connected)
            return;
        gameSession->requestPeerCheck();
        if (gameSession->state() == GameSession::Connected && !gameSession->isHost()
            && !gameSession->creds.sessionId.isEmpty())
            latency->pollMainRoute(gameSession->creds.sessionId);
    });
    // While the lobby page is shown, whether it shows rows or its empty page:
    // a lobby that waited for rows to show before asking again would never
    // see the first session that opens.
    connect(lobbyRefreshTimer, &QTimer::timeout, this, [this] {
        if (lobbyStack && lobbyStack->isVisible())
            refreshSessions(true);
    });
    connect(navTabs, &QTabWidget::currentChanged, this, [this](int index) {
        if (index == 0)
            refreshSessions(true);
    });
    // The lobby and the private-room panel connect their own controls when
    // they are built.
}

void MainWindow::onPeersChecked(int peers, const QString& localIp)
{
    if (gameSession->state() != GameSession::Connected)
        return;
    // The node counts whom it reaches; once the hub has listed the room's
    // members, the count shown is the hub's, as the room shows it.
    if (hubMemberCount < 0)
        sessionMemberCount = peers < 0 ? -1 : peers + 1;
    if (sessionNetLabel && peers >= 0) {
        if (gameSession->isLost())
            sessionNetLabel->setText(u"局网仍在运行，游戏可继续"_s);
        else
            sessionNetLabel->setText(localIp.isEmpty() ? QString() : u"本机 IP %1"_s.arg(localIp));
    }
    if (gameSession->isHost() && !localIp.isEmpty() && !hostGameLaunched)
        tryLaunchHostGame(localIp);
    updateMainStateLabel(QString());
}

void MainWindow::onMainStateChanged(int state, const QString& message)
{
    switch (state) {
    case GameSession::Connected: {
        AppConfig::pushRecentRoom(gameSession->creds.sessionId);
        clearLobbyStatus();
        lastSessionAttempt = nullptr;
        if (sessionJoinedAtMs == 0)
            sessionJoinedAtMs = Clock::nowMSecs();
        peerCheckTimer->start();
        gameSession->requestPeerCheck();
        if (!gameSession->isHost())
            gameSession->startMatchPolling();
        hubMemberCount = -1;
        hubHostRole.reset();
        if (!roomWindow) {
            roomWindow = new ClubRoomWindow(this, gameSession, sessionClient);
            connect(roomWindow, &ClubRoomWindow::closed, this, [this] {
                teardownRoomWindow();
                reportPlaytime();
                updateMainStateLabel(QString());
                if (hostButton)
                    updateMainControls();
            });
            // The room's poll heard it first: the session ends now, in the
            // lobby too, not a heartbeat or two later.
            connect(roomWindow, &ClubRoomWindow::sessionGone, gameSession, &GameSession::endedOnHub);
            // These three may ask the player something (a game still open, the
            // settings of another game, where a game is installed). Queued,
            // the question never runs inside the room's own click or frame:
            // the room may go while it waits, and nothing may then return
            // into it.
            connect(
                roomWindow, &ClubRoomWindow::startMatchRequested, this, [this] { enterMatchClicked(roomWindow); },
                Qt::QueuedConnection);
            connect(roomWindow, &ClubRoomWindow::leftRoom, this,
                [this](const QString& text) { gameSession->leave(true, text); });
            connect(roomWindow, &ClubRoomWindow::matchEpochSeen, this, [this](qint64 epoch) {
                if (epoch == 0)
                    gameSession->matchEpoch = 0;
                else if (epoch > gameSession->matchEpoch)
                    gameSession->matchEpoch = epoch;
            });
            connect(roomWindow, &ClubRoomWindow::matchEndVerdict, this, &MainWindow::onMatchEndVerdict);
            connect(roomWindow, &ClubRoomWindow::gameSwitchRequested, this, &MainWindow::switchRoomGame,
                Qt::QueuedConnection);
            connect(roomWindow, &ClubRoomWindow::gameChangedByHost, this, &MainWindow::onRoomGameChanged,
                Qt::QueuedConnection);
            connect(roomWindow, &ClubRoomWindow::rosterSeen, this, &MainWindow::onRosterSeen);
            connect(roomWindow, &ClubRoomWindow::noteSaved, this, [this](const QString& note) { sessionNote = note; });
            roomStack->addWidget(roomWindow);
            connect(roomWindow, &ClubRoomWindow::inviteRequested, this, &MainWindow::showInviteDialog);
            connect(roomWindow, &ClubRoomWindow::memberCardRequested, this, &MainWindow::openMemberCard);
        }
        roomWindow->setSession();
        roomWindow->setNote(sessionNote);
        roomWindow->setHostToolsVisible(hostsSession());
        roomWindow->setGameCatalog(roomCatalog(adapters, launchGameId, gameDisplayName(launchGameId)));
        roomWindow->setRoomGame(launchGameId);
        roomStack->setCurrentWidget(roomWindow);
        showRoomStack();
        syncRoomEnterState();
        refreshSessions(false);
        break;
    }
    case GameSession::Error:
        sessionJoinedAtMs = 0;
        hubMemberCount = -1;
        hubHostRole.reset();
        if (roomWindow)
            teardownRoomWindow();
        if (sessionNetLabel)
            sessionNetLabel->clear();
        latency->dropMainRoute();
        for (QTimer* timer : { probeTimer, hostWatchTimer, gameProcTimer }) {
            if (timer)
                timer->stop();
        }
        probeAttemptsLeft = 0;
        missedHostProbes = 0;
        hostGameLaunched = hostLaunchBlocked = joinGameLaunched = matchEnterable = false;
        syncRoomEnterState();
        matchHostIp.clear();
        refreshSessions(true);
        {
            // A missing part of the program is mended by whoever installed
            // it, not by the same attempt again: no 重试 then.
            const auto attempt = lastSessionAttempt;
            const QString text = message.isEmpty() ? u"主局：已断开"_s : message;
            showLobbyError(text,
                EasyTierManager::sendsToInstaller(text)
                    ? std::function<void()>()
                    : (attempt ? attempt : std::function<void()>([this] { refreshSessions(false); })));
        }
        break;
    case GameSession::Idle:
        clearLobbyStatus();
        lastSessionAttempt = nullptr;
        sessionMemberCount = -1;
        hubMemberCount = -1;
        hubHostRole.reset();
        sessionNote.clear();
        sessionJoinedAtMs = 0;
        resetMatchState();
        gameSession->autoLaunch = false;
        if (roomWindow)
            teardownRoomWindow();
        if (sessionNetLabel)
            sessionNetLabel->clear();
        latency->dropMainRoute();
        refreshSessions(false);
        break;
    default:
        break;
    }
    if (hostButton)
        updateMainControls();
    // A failure's reason stands in the lobby's status row already; the line
    // below it says the state alone rather than the same text twice.
    updateMainStateLabel(state == GameSession::Error ? QString() : message);
    // A session that ends or fails says why in the lobby: bring it up when
    // the player had put it away, so the reason is not lost with the room.
    if ((state == GameSession::Error || state == GameSession::Idle) && loggedIn && !closingDown && lobbyWindow
        && !lobbyWindow->isVisible())
        revealLobby();
}

void MainWindow::noticeInRoom(const QString& text)
{
    if (roomWindow)
        roomWindow->showSystemNotice(text, kRoomNoticeMs);
}

bool MainWindow::hostsSession() const
{
    return hubHostRole.value_or(gameSession->isHost());
}

void MainWindow::onRosterSeen(int members, bool youListed, bool youHost)
{
    if (gameSession->state() != GameSession::Connected)
        return;
    hubMemberCount = members;
    sessionMemberCount = members;
    // A gift panel opened for a member of this room follows who is in it.
    bool numeric = false;
    const qint64 roomId = gameSession->creds.sessionId.toLongLong(&numeric, 10);
    if (giftPanel && roomWindow && numeric && giftPanel->roomId() == roomId) {
        bool targetHosts = false;
        const bool listed = roomWindow->listsMember(giftPanel->targetUid(), &targetHosts);
        giftPanel->setTargetInRoom(listed, targetHosts);
    }
    // A list without the user says nothing of the user's role.
    if (youListed && hubHostRole != youHost) {
        hubHostRole = youHost;
        if (roomWindow)
            roomWindow->setHostToolsVisible(youHost);
        if (hostButton)
            updateMainControls();
    }
    updateMainStateLabel(QString());
}

void MainWindow::teardownRoomWindow()
{
    if (!roomWindow)
        return;
    closeGiftPanel();
    // The room's own dialogs (the note, the announcement, the leave, the
    // match end), the card, the invitations and a game switch go with it,
    // as cancelled: nothing in them acts for a room that ended. None runs
    // an event loop inside the window, so it goes at once.
    ++roomWindow->generation;
    roomWindow->closeDialogs();
    roomStack->removeWidget(roomWindow);
    roomWindow->deleteLater();
    roomWindow = nullptr;
    roomStack->setCurrentIndex(0);
    if (roomStack->count() == 0)
        roomStack->hide();
}

void MainWindow::showRoomStack()
{
    // The main page has no place for the room: it is a window of its own
    // while a session is joined.
    if (!roomStack->isWindow()) {
        roomStack->setObjectName(u"lanWindow"_s);
        roomStack->setWindowFlag(Qt::Window);
        roomStack->setWindowTitle(u"房间"_s);
        // Never narrower than the header's row of controls wants, where the
        // screen holds it; fitted to the screen with its frame as it shows.
        screenfit::fitWhenShown(roomStack, QSize(760, 560).expandedTo(roomStack->sizeHint()));
    }
    roomStack->showNormal();
    roomStack->raise();
}

void MainWindow::leaveMainSession()
{
    matchStats->onLeavingSession();
    gameSession->leave(true, QString());
    if (sessionNetLabel)
        sessionNetLabel->clear();
    sessionMemberCount = -1;
    if (hostButton)
        updateMainControls();
    updateMainStateLabel(QString());
}

void MainWindow::switchRoomGame(const QString& gameId)
{
    if (gameSession->state() != GameSession::Connected || !hostsSession() || gameId.isEmpty() || gameId == launchGameId)
        return;
    const GameAdapter* found = findLaunchable(adapters, gameId);
    const std::optional<GameAdapter> adapter = found ? std::optional<GameAdapter>(*found) : std::nullopt;
    // What the player answers below counts only for the room it was asked
    // for, while it is still this window's to change.
    const QPointer<ClubRoomWindow> room = roomWindow;
    const QString sessionId = gameSession->creds.sessionId;
    const auto stillAsked = [this, room, sessionId] {
        return room && room == roomWindow && gameSession->state() == GameSession::Connected
            && gameSession->creds.sessionId == sessionId && hostsSession();
    };
    const auto keepRoomGame = [this] {
        if (roomWindow)
            roomWindow->setRoomGame(launchGameId);
    };
    const QString noteBefore = sessionNote;
    const auto send = [this, gameId, adapter, stillAsked, keepRoomGame, noteBefore](const QString& map,
                          const QMap<QString, int>& settings, const QString& note, const GameInstall& install) {
        if ((adapter && install.exePath.isEmpty()) || !stillAsked()) {
            keepRoomGame();
            return;
        }
        const QString title = adapter ? adapter->title : gameId;
        sessionClient->patchSessionGame(gameSession->creds.sessionId, gameSession->creds.memberToken, gameId, map,
            settings,
            [this, gameId, map, settings, title, install, note, noteBefore, stillAsked](
                bool ok, int status, const QString& message) {
                if (ok) {
                    launchGameId = gameId;
                    launchMap = map;
                    launchSettings = settings;
                    launchInstall = install;
                    const QString text = u"游戏已切换为《%1》，点「进入对局」开局"_s.arg(title);
                    showStateNotice(text);
                    if (roomWindow) {
                        roomWindow->setRoomGame(gameId);
                        roomWindow->showSystemNotice(text, 6000);
                    }
                    // Only a note the player changed goes out: the one shown
                    // may be older than one set elsewhere.
                    if (note != noteBefore && stillAsked())
                        sendSwitchNote(note);
                    refreshSessions(false);
                    return;
                }
                if (status == 422)
                    showStateNotice(u"这一局还在进行中，先打完再换游戏"_s);
                else
                    showStateNotice(message.isEmpty() ? u"换游戏没成功，请稍后再试"_s : message);
                if (roomWindow)
                    roomWindow->setRoomGame(launchGameId);
            });
    };
    const auto apply = [this, adapter, stillAsked, keepRoomGame, send](
                           const QString& map, const QMap<QString, int>& settings, const QString& note) {
        if (!adapter) {
            send(map, settings, note, GameInstall());
            return;
        }
        const GameInstall known = GameLauncher::findInstall(*adapter);
        if (!known.exePath.isEmpty()) {
            send(map, settings, note, known);
            return;
        }
        // Where the game is installed is asked over the room, as the
        // settings were, and goes with it.
        if (!stillAsked()) {
            keepRoomGame();
            return;
        }
        GameLauncher::askInstall(
            *adapter, roomWindow, [this](QWidget* dialog) { keepWithRoom(dialog); },
            [send, map, settings, note](const GameInstall& install) { send(map, settings, note, install); });
    };
    if (!adapter || adapter->launch.maps.isEmpty()) {
        apply(QString(), {}, sessionNote);
        return;
    }
    // Asked without an event loop of its own, over the room: the session may
    // end while the player chooses, and nothing may then return into a room
    // that went. It goes with the room as cancelled.
    closeOtherPopups(nullptr);
    auto* dialog = new MatchSetupDialog(
        u"换游戏：%1"_s.arg(adapter->title), adapter->launch, roomWindow ? static_cast<QWidget*>(roomWindow) : this);
    dialog->keepAccessOf(sessionNote);
    keepWithRoom(dialog);
    connect(dialog, &QDialog::finished, this, [dialog, stillAsked, keepRoomGame, apply](int result) {
        if (result != QDialog::Accepted || !stillAsked()) {
            keepRoomGame();
            return;
        }
        apply(dialog->selectedMap(), dialog->selectedSettings(), dialog->note());
    });
    dialogs::showModal(dialog);
}

void MainWindow::sendSwitchNote(const QString& note)
{
    const QString sentId = gameSession->creds.sessionId;
    sessionClient->patchSessionNote(sentId, gameSession->creds.memberToken, note,
        [this, note, sentId](bool ok, int status, const QString& message) {
            if (gameSession->state() != GameSession::Connected || gameSession->creds.sessionId != sentId
                || !hostsSession())
                return;
            if (status == 401) {
                onAuthLost();
                return;
            }
            if (ok) {
                sessionNote = note;
                if (roomWindow)
                    roomWindow->setNote(note);
                refreshSessions(true);
                return;
            }
            const QString text = u"改备注失败：%1"_s.arg(message.isEmpty() ? u"请稍后再试"_s : message);
            showStateNotice(text);
            if (roomWindow)
                roomWindow->showSystemNotice(text, 15000);
        });
}

void MainWindow::onRoomGameChanged(const QString& gameId)
{
    if (gameId.isEmpty() || gameId == launchGameId)
        return;
    launchGameId = gameId;
    launchMap.clear();
    launchSettings.clear();
    if (roomWindow)
        roomWindow->setGameCatalog(roomCatalog(adapters, gameId, gameDisplayName(gameId)));
    const GameAdapter* adapter = findLaunchable(adapters, gameId);
    // The host chose; a member is asked nothing for it. Where the game is,
    // he is asked when he enters the match.
    launchInstall = adapter ? GameLauncher::findInstall(*adapter) : GameInstall();
    if (adapter && launchInstall.exePath.isEmpty()) {
        const QString text = u"房主换成了《%1》，这台电脑还没装——装好后点「进入对局」"_s.arg(adapter->title);
        showStateNotice(text);
        if (roomWindow)
            roomWindow->showSystemNotice(text, 15000);
    }
}

int MainWindow::playedMinutes() const
{
    if (sessionJoinedAtMs <= 0)
        return 0;
    const qint64 minutes = (Clock::nowMSecs() - sessionJoinedAtMs) / 60000;
    return int(std::clamp<qint64>(minutes, 0, 240));
}

void MainWindow::reportPlaytime()
{
    const int minutes = playedMinutes();
    sessionJoinedAtMs = 0;
    if (!gameSession || gameSession->creds.sessionId.isEmpty() || gameSession->creds.memberToken.isEmpty())
        return;
    // The hub grants only whole minutes and refuses fewer than one.
    if (minutes < 1)
        return;
    wallet()->playtime(gameSession->creds.sessionId, gameSession->creds.memberToken, minutes,
        [this](bool ok, int granted, const QString& message) {
            if (ok && granted > 0)
                refreshWallet();
            else if (!ok)
                qDebug().noquote() << u"[wallet] 时长上报失败:"_s << message;
        });
}

void MainWindow::onSessionDoubleClicked(QListWidgetItem* item)
{
    if (!item || !(item->flags() & Qt::ItemIsEnabled) || item->data(Qt::UserRole).toString().isEmpty())
        return;
    switch (gameSession->state()) {
    case GameSession::Joining:
        showStateNotice(u"正在进局，请稍候…"_s);
        break;
    case GameSession::Connected:
        showStateNotice(u"先点「离开主局」再换局"_s);
        break;
    default:
        sessionList->setCurrentItem(item);
        joinSelectedSession();
        break;
    }
}
