// The enter-game sequence, the launch and the watch over launched games.
#include "GameLink.h"

#include "base/AppConfig.h"
#include "gamefiles/FileSync.h"
#include "gamelink/GateDirect.h"
#include "gamelink/PluginMonitor.h"
#include "gamelink/WowLauncher.h"
#include "platform/Processes.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>
#include <QMetaObject>
#include <QProcess>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

constexpr int kQuitWaitMs = 2000;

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

GameLink::GameLink(QObject* parent)
    : QObject(parent)
    , procTimer(new QTimer(this))
{
    procTimer->setInterval(2000);
    connect(procTimer, &QTimer::timeout, this, &GameLink::checkGameProcesses);
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &GameLink::prepareForQuit);
}

void GameLink::enterGame(const QString& path)
{
    if (FileSync::instance()->running.load()) {
        emit enterFailed(u"游戏文件更新中，请稍候..."_s);
        return;
    }
    if (entering.exchange(true))
        return;
    workers.fetch_add(1);
    std::thread([this, path] {
        runEnter(path);
        workers.fetch_sub(1);
    }).detach();
}

void GameLink::postStatus(const QString& text)
{
    QMetaObject::invokeMethod(
        this, [this, text] { emit statusChanged(text); }, Qt::QueuedConnection);
}

bool GameLink::runOnGuiBlocking(const std::function<void()>& fn)
{
    struct State {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
        bool cancelled = false;
    };
    auto state = std::make_shared<State>();
    // fn refers to the worker's locals: it runs under the state's lock, and
    // never once the worker has given up waiting.
    QMetaObject::invokeMethod(
        this,
        [state, fn] {
            {
                std::lock_guard lock(state->mutex);
                if (state->cancelled)
                    return;
                fn();
                state->done = true;
            }
            state->cv.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(state->mutex);
    while (!state->done) {
        if (quitting.load()) {
            state->cancelled = true;
            return false;
        }
        state->cv.wait_for(lock, std::chrono::milliseconds(50));
    }
    return true;
}

void GameLink::runEnter(const QString& path)
{
    // Step 1: the configuration as it is on disk now.
    if (!AppConfig::load().directEnable) {
        failAsync(u"游戏线路维护中，请稍后再试"_s);
        return;
    }

    // Step 2: the gateway.
    postStatus(u"正在发现网关..."_s);
    GateDirect* gate = GateDirect::instance();
    const GateDirect::Result chosen = gate->assure(30000);
    if (!chosen.ok) {
        failAsync(u"无法连接服务器，请检查网络后重试"_s);
        return;
    }

    // Steps 3 and 4: the relay's gateway order, then its listeners.
    const QStringList order = gate->candidates();
    if (!runOnGuiBlocking([this, &order, &chosen] { setUpstreams(order, chosen.host); }))
        return;
    postStatus(u"正在注册白名单..."_s);
    bool proxies = false;
    if (!runOnGuiBlocking([this, &proxies] { proxies = startProxies(); }))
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
    const QString exe = WowLauncher::chooseExecutable(path, last);
    if (exe.isEmpty()) {
        failAsync(u"未找到 Wow.exe，请点「浏览」选择游戏客户端目录"_s);
        return;
    }

    // Steps 7 and 8: the client folder.
    postStatus(u"正在写入连接配置..."_s);
    if (!writeRealmlist(exe)) {
        failAsync(u"写入服务器配置失败（%1），客户端目录可能被占用或只读"_s.arg(writeError));
        return;
    }
    if (quitting.load())
        return;
    quickMpqCheck(exe);
    if (quitting.load())
        return;
    writeNoTBC(exe);

    // Step 9.
    postStatus(u"正在启动游戏..."_s);
    QMetaObject::invokeMethod(
        this, [this, exe] { launchGame(exe); }, Qt::QueuedConnection);
}

void GameLink::setUpstreams(const QStringList& order, const QString& chosen)
{
    upstreams = order;
    if (!upstreams.contains(chosen))
        upstreams.prepend(chosen);
    upstreamHost = chosen;
    hbHost = chosen;
}

void GameLink::launchGame(const QString& exe)
{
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
    QMetaObject::invokeMethod(
        this,
        [this, why] {
            entering.store(false);
            emit statusChanged(QString());
            emit enterFailed(why);
        },
        Qt::QueuedConnection);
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
    // The enter worker is detached and the heartbeat thread deletes itself:
    // give both a bounded moment to leave their last wait before the
    // application's objects go.
    for (int waited = 0; (workers.load() > 0 || hbThreads.load() > 0) && waited < kQuitWaitMs; waited += 20)
        QThread::msleep(20);
}
