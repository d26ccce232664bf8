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
    gameProcSeen = hostLaunchBlocked = false;
    launchQuestion = nullptr;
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
    if (hostGameLaunched || hostLaunchBlocked || launchQuestion)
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
    startHostGame(profile, nullptr, [this, portGame](bool started, const QString& error) {
        if (started) {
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
    });
}

void MainWindow::startHostGame(
    const LaunchProfile& profile, QWidget* over, const std::function<void(bool, const QString&)>& started)
{
    const QString hostName = u"Vantor-CS-%1"_s.arg(gameSession->creds.sessionId.left(6));
    QStringList args = GameLauncher::buildHostArgs(profile, launchMap, launchSettings, hostName, playerName());
    if (profile.defaultPort >= 1) {
        if (args.isEmpty())
            return;
        matchStats->injectLogAddress(&args);
    }
    startSessionGame(args, over, started);
}

QWidget* MainWindow::askingOver(QWidget* over)
{
    if (over)
        return over;
    return roomWindow ? static_cast<QWidget*>(roomWindow) : this;
}

void MainWindow::startSessionGame(
    const QStringList& args, QWidget* over, const std::function<void(bool, const QString&)>& started)
{
    // One question at a time: the launch asked for meanwhile is the one it
    // waits for.
    if (launchQuestion)
        return;
    const GameInstall install = launchInstall;
    const auto start = [install, args, started] {
        QString error;
        const bool ok = GameLauncher::launchGame(install, args, &error);
        started(ok, error);
    };
    if (!GameLauncher::gameStillOpen(install)) {
        start();
        return;
    }
    // Asked without an event loop of its own and kept with the room: the
    // session may end while the player closes his game, and nothing may then
    // start or be told for it.
    const QString sessionId = gameSession->creds.sessionId;
    const QString gameId = launchGameId;
    GameLauncher::askGameClosed(
        install, askingOver(over),
        [this](QWidget* box) {
            launchQuestion = box;
            keepWithRoom(box);
        },
        [this, sessionId, gameId, install, start, started](bool closed) {
            launchQuestion = nullptr;
            if (gameSession->state() != GameSession::Connected || gameSession->creds.sessionId != sessionId
                || launchGameId != gameId || launchInstall.exePath != install.exePath)
                return;
            if (closed)
                start();
            else
                started(false, u"游戏窗口还开着，先关掉再进"_s);
        });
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
    if (launchQuestion)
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

void MainWindow::launchJoinerGame(QWidget* over)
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
    if (joinGameLaunched || launchQuestion || probeHost.isEmpty() || !adapter || launchInstall.exePath.isEmpty())
        return;
    const LaunchProfile profile = adapter->launch;
    const QString address = u"%1:%2"_s.arg(probeHost, QString::number(profile.defaultPort));
    const QStringList args = GameLauncher::buildJoinArgs(profile, address, playerName());
    if (args.isEmpty() && profile.defaultPort >= 1)
        return;
    startSessionGame(args, over, [this](bool ok, const QString& error) {
        joinGameLaunched = ok;
        matchEnterable = true;
        syncRoomEnterState();
        updateMainControls();
        if (!ok)
            showStateNotice(error.isEmpty() ? u"游戏没能启动，可点「进入对局」重试"_s : error);
    });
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

void MainWindow::enterMatchClicked(QWidget* over)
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
        launchJoinerGame(over);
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
    startHostGame(profile, over, [this, portGame](bool started, const QString& error) {
        if (!started) {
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
    });
}
