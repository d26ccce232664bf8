// MainWindow: starting the session's game and following its match.
#include "MainWindow.h"

#include "base/StartHold.h"
#include "lan/GameLauncher.h"
#include "lan/GameSession.h"
#include "social/ClubRoomWindow.h"
#include "stats/MatchStatsController.h"

#include <QHostAddress>
#include <QPushButton>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace {

const QString kLoopback = u"127.0.0.1"_s;

// The host's address comes from the hub's match state, which another member
// reported; only a plain IPv4 literal reaches a probe or a command line.
QString ipv4Only(const QString& text)
{
    QHostAddress address;
    if (!address.setAddress(text) || address.protocol() != QAbstractSocket::IPv4Protocol)
        return {};
    if (address.toString() != text)
        return {};
    return text;
}

} // namespace

QString MainWindow::playerName() const
{
    const QString name = gameSession->creds.selfName;
    return name.isEmpty() ? accountName : name;
}

void MainWindow::syncRoomEnterState()
{
    if (!roomWindow || !gameSession)
        return;
    if (!matchEnterable)
        roomWindow->setMatchEnterEnabled(false);
    else if (gameSession->isHost())
        roomWindow->setMatchEnterEnabled(true);
    else
        roomWindow->setMatchEnterEnabled(!probeHost.isEmpty());
}

void MainWindow::setMatchEnterable(bool enterable)
{
    matchEnterable = enterable;
    syncRoomEnterState();
}

void MainWindow::setA2sHost(const QString& host)
{
    probeHost = host;
    syncRoomEnterState();
}

void MainWindow::resetMatchState()
{
    for (QTimer* timer : { probeTimer, hostWatchTimer, gameProcTimer }) {
        if (timer)
            timer->stop();
    }
    probeAttemptsLeft = 0;
    probeHost.clear();
    syncRoomEnterState();
    hostGameLaunched = joinGameLaunched = matchEnterable = false;
    if (roomWindow)
        roomWindow->setMatchEnterEnabled(false);
    gameProcSeen = hostLaunchBlocked = launching = false;
    missedHostProbes = 0;
    launchGameId.clear();
    launchMap.clear();
    launchSettings.clear();
    launchInstall = GameInstall();
    matchHostIp.clear();
    if (hostButton)
        updateMainControls();
}

void MainWindow::tryLaunchHostGame(const QString& hostIp)
{
    if (hostGameLaunched || hostLaunchBlocked || launching)
        return;
    // While a close or a sign-out is asked, the game waits for the answer;
    // a sign-out leaves the session, and the rules below then find none.
    if (StartHold::defer(this, [this, hostIp] { tryLaunchHostGame(hostIp); }))
        return;
    if (gameSession->state() != GameSession::Connected || !gameSession->isHost() || !gameSession->creds.hasGameConfig)
        return;
    const GameAdapter* adapter = findLaunchable(adapters, launchGameId);
    if (!adapter)
        return;
    const LaunchProfile profile = adapter->launch;
    const bool portGame = profile.defaultPort >= 1;
    if (launchInstall.exePath.isEmpty() || (portGame && launchMap.isEmpty()))
        return;

    matchHostIp = hostIp;
    matchStats->onMatchStarting();
    QString error;
    const std::optional<bool> started = startHostGame(profile, &error);
    if (!started)
        return;
    if (*started) {
        hostGameLaunched = true;
        updateMainControls();
        if (portGame)
            scheduleA2sProbe(kLoopback, 75, true);
        else
            finishHostMatchStart();
        startGameProcWatch();
        return;
    }
    hostLaunchBlocked = true;
    matchEnterable = true;
    syncRoomEnterState();
    updateMainControls();
    showStateNotice(error.isEmpty() ? u"游戏没能启动，可点「进入对局」重试"_s : error);
}

std::optional<bool> MainWindow::startHostGame(const LaunchProfile& profile, QString* error)
{
    const QString hostName = u"Vantor-CS-%1"_s.arg(gameSession->creds.sessionId.left(6));
    QStringList args = GameLauncher::buildHostArgs(profile, launchMap, launchSettings, hostName, playerName());
    if (profile.defaultPort >= 1) {
        if (args.isEmpty())
            return std::nullopt;
        matchStats->injectLogAddress(&args);
    }
    launching = true;
    const bool ok = GameLauncher::launchGame(launchInstall, args, this, error);
    launching = false;
    return ok;
}

void MainWindow::scheduleA2sProbe(const QString& host, int attempts, bool forHost)
{
    probeHost = host;
    syncRoomEnterState();
    probeAttemptsLeft = attempts;
    probeForHost = forHost;
    if (!probeTimer) {
        probeTimer = new QTimer(this);
        probeTimer->setInterval(600);
        connect(probeTimer, &QTimer::timeout, this, &MainWindow::onA2sTick);
    }
    probeTimer->start();
}

void MainWindow::onA2sTick()
{
    if (probeAttemptsLeft < 1 || probeHost.isEmpty()) {
        probeTimer->stop();
        return;
    }
    --probeAttemptsLeft;
    const GameAdapter* adapter = findLaunchable(adapters, launchGameId);
    const int port = adapter ? adapter->launch.defaultPort : 27015;
    const bool answered = GameLauncher::probeServer(probeHost, port, 400);
    if (!answered) {
        if (probeAttemptsLeft > 0)
            return;
        probeTimer->stop();
        if (probeForHost) {
            matchEnterable = true;
            syncRoomEnterState();
            updateMainControls();
            showStateNotice(u"游戏已拉起；没弹出来的话点「进入对局」"_s);
        }
        return;
    }
    if (probeForHost) {
        finishHostMatchStart();
        return;
    }
    probeTimer->stop();
    probeAttemptsLeft = 0;
    launchJoinerGame();
}

void MainWindow::finishHostMatchStart()
{
    if (probeTimer)
        probeTimer->stop();
    probeAttemptsLeft = 0;
    missedHostProbes = 0;
    if (!hostWatchTimer) {
        hostWatchTimer = new QTimer(this);
        hostWatchTimer->setInterval(10000);
        connect(hostWatchTimer, &QTimer::timeout, this, &MainWindow::onHostWatchTick);
    }
    const GameAdapter* adapter = findLaunchable(adapters, launchGameId);
    if (!adapter || adapter->launch.defaultPort >= 1)
        hostWatchTimer->start();
    gameSession->reportMatchStarted(matchHostIp);
}

void MainWindow::hostLaunchEnded()
{
    hostGameLaunched = false;
    hostLaunchBlocked = true;
    matchEnterable = true;
    syncRoomEnterState();
    updateMainControls();
    matchStats->onMatchAborted();
    gameSession->postMatchEnd();
    if (roomWindow)
        roomWindow->showSystemNotice(u"对局已结束，可重新开局"_s, 6000);
    showStateNotice(u"对局已结束，想再玩点「进入对局」重开"_s);
}

void MainWindow::onHostWatchTick()
{
    if (!hostGameLaunched)
        return;
    const GameAdapter* adapter = findLaunchable(adapters, launchGameId);
    const int port = adapter ? adapter->launch.defaultPort : 27015;
    if (GameLauncher::probeServer(kLoopback, port, 2000)) {
        missedHostProbes = 0;
        return;
    }
    if (++missedHostProbes < 3)
        return;
    hostWatchTimer->stop();
    hostLaunchEnded();
}

void MainWindow::startGameProcWatch()
{
    if (!gameProcTimer) {
        gameProcTimer = new QTimer(this);
        gameProcTimer->setInterval(5000);
        connect(gameProcTimer, &QTimer::timeout, this, &MainWindow::onGameProcTick);
    }
    gameProcSeen = false;
    gameProcTimer->start();
}

void MainWindow::onGameProcTick()
{
    if (gameSession->state() != GameSession::Connected || !gameSession->isHost() || launchInstall.exePath.isEmpty()) {
        gameProcTimer->stop();
        return;
    }
    if (launching)
        return;
    if (GameLauncher::isGameProcessAlive(launchInstall.exePath)) {
        gameProcSeen = true;
        return;
    }
    if (!gameProcSeen)
        return;
    for (QTimer* timer : { gameProcTimer, probeTimer, hostWatchTimer }) {
        if (timer)
            timer->stop();
    }
    gameProcSeen = false;
    hostLaunchEnded();
}

void MainWindow::launchJoinerGame()
{
    if (StartHold::defer(this, [this] {
            if (gameSession->state() == GameSession::Connected)
                launchJoinerGame();
        }))
        return;
    if (probeTimer)
        probeTimer->stop();
    probeAttemptsLeft = 0;
    const GameAdapter* adapter = findLaunchable(adapters, launchGameId);
    if (joinGameLaunched || launching || probeHost.isEmpty() || !adapter || launchInstall.exePath.isEmpty())
        return;
    const LaunchProfile profile = adapter->launch;
    const QString address = u"%1:%2"_s.arg(probeHost, QString::number(profile.defaultPort));
    const QStringList args = GameLauncher::buildJoinArgs(profile, address, playerName());
    if (args.isEmpty() && profile.defaultPort >= 1)
        return;
    launching = true;
    QString error;
    const bool ok = GameLauncher::launchGame(launchInstall, args, this, &error);
    launching = false;
    joinGameLaunched = ok;
    matchEnterable = true;
    syncRoomEnterState();
    updateMainControls();
    if (!ok)
        showStateNotice(error.isEmpty() ? u"游戏没能启动，可点「进入对局」重试"_s : error);
}

void MainWindow::onMatchStarted(const QString& reportedHostIp)
{
    const QString hostIp = ipv4Only(reportedHostIp);
    if (joinGameLaunched || !gameSession || gameSession->isHost() || hostIp.isEmpty())
        return;
    if (roomWindow && roomWindow->matchEndDialogOpen) {
        // The user enters by hand once the dialog is done.
        matchEnterable = true;
        probeHost = hostIp;
        syncRoomEnterState();
        updateMainControls();
        return;
    }
    showStateNotice(u"房主开局了，正在进入对局…（进游戏点屏幕下方选阵营）"_s);
    const GameAdapter* adapter = findLaunchable(adapters, launchGameId);
    if (adapter && adapter->launch.defaultPort < 1) {
        probeHost = hostIp;
        syncRoomEnterState();
        launchJoinerGame();
        return;
    }
    scheduleA2sProbe(hostIp, 13, false);
}

void MainWindow::onMatchRestarted(const QString& hostIp)
{
    if (gameSession->state() != GameSession::Connected || gameSession->isHost())
        return;
    if (!joinGameLaunched) {
        if (probeTimer)
            probeTimer->stop();
        probeHost.clear();
        syncRoomEnterState();
        onMatchStarted(hostIp);
        return;
    }
    showStateNotice(u"房主重开了对局，若游戏没自动重连请点「进入对局」"_s);
    if (roomWindow)
        roomWindow->showSystemNotice(u"房主重开了对局"_s, 6000);
}

void MainWindow::onMatchEnded()
{
    if (gameSession->state() != GameSession::Connected || gameSession->isHost()
        || (roomWindow && roomWindow->matchEndDialogOpen))
        return;
    if (probeTimer)
        probeTimer->stop();
    probeAttemptsLeft = 0;
    probeHost.clear();
    syncRoomEnterState();
    joinGameLaunched = false;
    matchEnterable = false;
    if (roomWindow)
        roomWindow->setMatchEnterEnabled(false);
    updateMainControls();
    showStateNotice(u"对局状态稍后自动同步"_s);
    if (roomWindow)
        roomWindow->evaluateAndShowMatchEnd();
}

void MainWindow::onMatchStartReported(bool ok)
{
    if (gameSession->state() != GameSession::Connected)
        return;
    showStateNotice(ok ? u"对局进行中；进游戏后点屏幕下方选阵营即可开打"_s : u"游戏已开始，大厅状态稍后自动同步"_s);
}

void MainWindow::onMatchEndVerdict(bool hostLeft)
{
    if (gameSession->state() != GameSession::Connected || gameSession->isHost())
        return;
    showStateNotice(hostLeft ? u"房主已退出房间；房间已转给还在的朋友"_s : u"对局已结束"_s);
}

void MainWindow::enterMatchClicked()
{
    if (gameSession->state() != GameSession::Connected)
        return;
    gameSession->cancelPendingMatchEnd();
    if (!gameSession->isHost()) {
        if (probeHost.isEmpty()) {
            showStateNotice(u"房主还没开局，开局后这里就能进了"_s);
            return;
        }
        joinGameLaunched = false;
        const GameAdapter* adapter = findLaunchable(adapters, launchGameId);
        if (adapter && launchInstall.exePath.isEmpty()) {
            // The game the host switched to, installed since, or asked for
            // now that the player wants in, over the room and with it.
            launchInstall = GameLauncher::findInstall(*adapter);
            if (launchInstall.exePath.isEmpty() && roomWindow) {
                const QString sessionId = gameSession->creds.sessionId;
                const QString gameId = launchGameId;
                GameLauncher::askInstall(
                    *adapter, roomWindow, [this](QWidget* dialog) { keepWithRoom(dialog); },
                    [this, sessionId, gameId](const GameInstall& install) {
                        if (install.exePath.isEmpty() || gameSession->state() != GameSession::Connected
                            || gameSession->creds.sessionId != sessionId || launchGameId != gameId)
                            return;
                        launchInstall = install;
                        launchJoinerGame();
                    });
                return;
            }
        }
        launchJoinerGame();
        return;
    }
    const GameAdapter* adapter = findLaunchable(adapters, launchGameId);
    if (!adapter)
        return;
    const LaunchProfile profile = adapter->launch;
    const bool portGame = profile.defaultPort >= 1;
    if (launchInstall.exePath.isEmpty() || (portGame && launchMap.isEmpty()))
        return;
    if (portGame)
        matchStats->onMatchStarting();
    QString error;
    const std::optional<bool> started = startHostGame(profile, &error);
    if (!started)
        return;
    if (!*started) {
        if (!error.isEmpty())
            showStateNotice(error);
        return;
    }
    missedHostProbes = 0;
    hostGameLaunched = true;
    hostLaunchBlocked = false;
    startGameProcWatch();
    if (portGame)
        scheduleA2sProbe(kLoopback, 75, true);
    else
        finishHostMatchStart();
}
