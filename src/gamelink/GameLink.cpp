// The enter-game sequence, the launch and the watch over launched games.
#include "GameLink.h"

#include "GameRelay.h"

#include "base/AppClosing.h"
#include "base/AppConfig.h"
#include "base/ClientPath.h"
#include "base/Deployment.h"
#include "base/HandOver.h"
#include "base/StartHold.h"
#include "gamefiles/FileSync.h"
#include "gamelink/GateDirect.h"
#include "gamelink/PluginMonitor.h"
#include "gamelink/WowLauncher.h"
#include "platform/Processes.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

constexpr int kQuitWaitMs = 2000;
// A game opens two connections, and one thread carries them with room to
// spare: at 10 and 50 connections a second thread did not move more than one
// (bench/relay/results.txt).
constexpr int kRelayThreads = 1;

std::atomic_int g_relayThreads { 0 };

int relayThreads()
{
    const int chosen = g_relayThreads.load();
    return chosen > 0 ? chosen : kRelayThreads;
}

bool isWowImage(const std::string& imagePath)
{
    const QString lower = QString::fromStdString(imagePath).toLower();
    return lower.endsWith(u"/wow.exe"_s) || lower.endsWith(u"\\wow.exe"_s);
}

} // namespace

GameLink* GameLink::instance()
{
    static GameLink* link = new GameLink;
    return link;
}

namespace {

// The relay's threads end before the application object goes, also where no
// event loop ran to its end (and so no aboutToQuit came).
void stopRelayAtExit()
{
    GameLink::instance()->stopRelay();
}

} // namespace

GameLink::GameLink(QObject* parent)
    : QObject(parent)
    , procTimer(new QTimer(this))
{
    procTimer->setInterval(2000);
    connect(procTimer, &QTimer::timeout, this, &GameLink::checkGameProcesses);
    relay = new GameRelay({ [this] {
                               std::lock_guard lock(gateMutex);
                               return upstreamHost;
                           },
                              [this] { rotateAfterUnreachable(); } },
        relayThreads());
    if (QCoreApplication* app = QCoreApplication::instance()) {
        connect(app, &QCoreApplication::aboutToQuit, this, &GameLink::prepareForQuit);
        qAddPostRoutine(stopRelayAtExit);
    }
    connect(AppClosing::instance(), &AppClosing::begun, this, &GameLink::cancelEnter);
}

bool GameLink::setRelayThreadsForTest(int threads)
{
    if (!Deployment::isDevBuild())
        return false;
    g_relayThreads.store(std::max(0, threads));
    return true;
}

void GameLink::enterGame(const QString& path)
{
    // The automation mode's timer, for one, may still fire.
    if (AppClosing::underway())
        return;
    if (FileSync::instance()->running.load()) {
        emit enterFailed(u"游戏文件更新中，请稍候..."_s);
        return;
    }
    if (entering.exchange(true))
        return;
    const CancelFlag cancel = std::make_shared<std::atomic_bool>(false);
    enterCancel = cancel;
    workers.fetch_add(1);
    std::thread([this, path, cancel] {
        {
            const GateDirect::WaitCancel cutShort(cancel.get());
            runEnter(path, cancel);
        }
        workers.fetch_sub(1);
    }).detach();
}

void GameLink::cancelEnter()
{
    if (enterCancel)
        enterCancel->store(true);
}

void GameLink::endCancelled()
{
    handover::post(this, [this] { endQuietly(); });
}

void GameLink::endQuietly()
{
    // No failure to show: the player asked for it. A window that stays (a
    // sign-out) ends its progress display; one that is going hears nothing.
    entering.store(false);
    if (!AppClosing::underway())
        emit statusChanged(QString());
}

void GameLink::postStatus(const QString& text)
{
    handover::post(this, [this, text] { emit statusChanged(text); });
}

bool GameLink::runOnGuiBlocking(const std::function<void()>& fn)
{
    return handover::callAndWait(this, fn, [this] { return quitting.load(); });
}

void GameLink::runEnter(const QString& path, const CancelFlag& cancel)
{
    // Checked before every step that starts something: while a close or a
    // sign-out is asked, the step waits for the answer; once the player has
    // confirmed the close, nothing new may start. A quitting application
    // ends the worker without any further signal.
    const auto stopHere = [this, &cancel] {
        StartHold::waitWhileActive([this, &cancel] { return cancel->load() || quitting.load(); });
        if (quitting.load())
            return true;
        if (!cancel->load())
            return false;
        endCancelled();
        return true;
    };

    // Step 1: the configuration as it is on disk now.
    if (!AppConfig::load().directEnable) {
        failAsync(u"游戏线路维护中，请稍后再试"_s);
        return;
    }

    // Step 2: the gateway.
    postStatus(u"正在发现网关..."_s);
    GateDirect* gate = GateDirect::instance();
    const GateDirect::Result chosen = gate->assure(30000);
    if (stopHere())
        return;
    if (!chosen.ok) {
        failAsync(u"无法连接服务器，请检查网络后重试"_s);
        return;
    }

    // Steps 3 and 4: the relay's gateway order, then its listeners.
    setUpstreams(gate->candidates(), chosen.host);
    postStatus(u"正在注册白名单..."_s);
    if (stopHere())
        return;
    const bool proxies = startProxies(cancel.get());
    if (stopHere())
        return;
    if (!proxies) {
        failAsync(u"本地端口 3724/8085 被占用，代理启动失败"_s);
        return;
    }

    // Step 5.
    startHeartbeat();

    // Step 6: the executable. A folder is never taken for the program.
    QString last;
    if (path.isEmpty() && !runOnGuiBlocking([this, &last] { last = gamePath; }))
        return;
    // With nothing given the stored choice still decides: a chosen client
    // that has gone is reported, never replaced by one found elsewhere.
    QString given = path.isEmpty() ? last : path;
    if (given.isEmpty())
        given = WowLauncher::currentClient(ClientPath::stored()).exe;
    const QString exe = WowLauncher::chooseExecutable(given, QString());
    if (stopHere())
        return;
    if (exe.isEmpty()) {
        failAsync(u"未找到 Wow.exe，请点「浏览」选择游戏客户端目录"_s);
        return;
    }
    // A client found by the search becomes the chosen one: the home page
    // shows it, and the file sync, the cache clear and the add-ons act on
    // the client that was started.
    if (given.isEmpty())
        ClientPath::store(exe);

    // Steps 7 and 8: the client folder.
    postStatus(u"正在写入连接配置..."_s);
    if (!writeRealmlist(exe)) {
        failAsync(u"写入服务器配置失败（%1），客户端目录可能被占用或只读"_s.arg(writeError));
        return;
    }
    if (stopHere())
        return;
    quickMpqCheck(exe);
    if (stopHere())
        return;
    writeNoTBC(exe);
    if (stopHere())
        return;

    // Step 9.
    postStatus(u"正在启动游戏..."_s);
    handover::post(this, [this, exe, cancel] { launchGame(exe, cancel); });
}

void GameLink::setUpstreams(const QStringList& order, const QString& chosen)
{
    std::lock_guard lock(gateMutex);
    upstreams = order;
    if (!upstreams.contains(chosen))
        upstreams.prepend(chosen);
    upstreamHost = chosen;
    hbHost = chosen;
}

QString GameLink::currentUpstream() const
{
    std::lock_guard lock(gateMutex);
    return upstreamHost;
}

QStringList GameLink::upstreamOrder() const
{
    std::lock_guard lock(gateMutex);
    return upstreams;
}

QString GameLink::heartbeatHost() const
{
    std::lock_guard lock(gateMutex);
    return hbHost;
}

bool GameLink::startProxies(const std::atomic_bool* cancel)
{
    if (AppClosing::underway())
        return false;
    return relay->listen(cancel);
}

qsizetype GameLink::openPairs() const
{
    return relay->openPairs();
}

void GameLink::stopRelay()
{
    relay->shutdown();
}

// A gateway that could not be reached moves to the end of the order, so the
// game's next connection tries the next one; only while the order still
// starts with the current host, so a failover's choice stays put.
void GameLink::rotateAfterUnreachable()
{
    std::lock_guard lock(gateMutex);
    if (upstreams.size() < 2 || upstreams.first() != upstreamHost)
        return;
    upstreams.append(upstreams.takeFirst());
    upstreamHost = upstreams.first();
    hbHost = upstreamHost;
    qDebug() << "[GameLink] 上游建连失败热切, 剩余顺序:" << upstreams;
}

void GameLink::launchGame(const QString& exe, const CancelFlag& cancel)
{
    // The close, or the sign-out, was confirmed after the launch was posted.
    if (cancel->load() || AppClosing::underway()) {
        endQuietly();
        return;
    }
    // A close or a sign-out is being asked: the game waits for the answer.
    if (StartHold::defer(this, [this, exe, cancel] { launchGame(exe, cancel); }))
        return;
    const QFileInfo info(exe);
    // The game must not hold the launcher's output channels open.
    QProcess process;
    process.setProgram(info.absoluteFilePath());
    process.setWorkingDirectory(info.absolutePath());
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    qint64 pid = 0;
    if (!process.startDetached(&pid)) {
        failAsync(u"启动游戏失败，请检查客户端是否完整"_s);
        return;
    }
    gamePath = exe;
    gamePids.append(pid);
    if (!procTimer->isActive())
        procTimer->start();
    entering.store(false);
    emit statusChanged(u"游戏已启动，请在游戏内输入账号密码登录"_s);
    // Created before the signal goes out, so the monitor sees this launch.
    PluginMonitor::instance();
    emit gameLaunched();
}

void GameLink::failAsync(const QString& why)
{
    handover::post(this, [this, why] {
        entering.store(false);
        // A box now would hold the close up until the player answers it.
        if (AppClosing::underway())
            return;
        emit statusChanged(QString());
        emit enterFailed(why);
    });
}

void GameLink::checkGameProcesses()
{
    namespace platform = kestal::platform;
    for (qsizetype i = gamePids.size() - 1; i >= 0; --i) {
        const auto pid = std::uint32_t(gamePids.at(i));
        if (!platform::isProcessRunning(pid)) {
            gamePids.removeAt(i);
            continue;
        }
        const std::optional<std::string> image = platform::processImagePath(pid);
        // An unreadable image keeps the id; another program's image means the
        // id was reused after the game ended.
        if (image && !isWowImage(*image))
            gamePids.removeAt(i);
    }
    if (gamePids.isEmpty()) {
        procTimer->stop();
        gamePath.clear();
        emit allGamesClosed();
    }
}

void GameLink::killGames()
{
    namespace platform = kestal::platform;
    for (const qint64 id : std::as_const(gamePids)) {
        const auto pid = std::uint32_t(id);
        const std::optional<std::string> image = platform::processImagePath(pid);
        if (!image || !isWowImage(*image))
            continue;
        platform::terminateProcess(pid, false);
    }
}

void GameLink::prepareForQuit()
{
    quitting.store(true);
    GateDirect::abortWaits();
    stopHeartbeat();
    stopRelay();
    // The enter worker is detached and the heartbeat thread deletes itself:
    // give both a bounded moment to leave their last wait before the
    // application's objects go.
    for (int waited = 0; (workers.load() > 0 || hbThreads.load() > 0) && waited < kQuitWaitMs; waited += 20)
        QThread::msleep(20);
}
