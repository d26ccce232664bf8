#include "PluginMonitor.h"

#include "base/Clock.h"
#include "gamelink/GameLink.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace {

constexpr int kStrikesToAct = 2;

const QString kAddonDir = u"/Interface/AddOns/DeDOZAvodovad"_s;

} // namespace

PluginMonitor* PluginMonitor::instance()
{
    static PluginMonitor* monitor = new PluginMonitor;
    return monitor;
}

PluginMonitor::PluginMonitor(QObject* parent)
    : QObject(parent)
    , timer(this)
{
    connect(&timer, &QTimer::timeout, this, &PluginMonitor::checkNow);
    GameLink* link = GameLink::instance();
    connect(link, &GameLink::gameLaunched, this, &PluginMonitor::onGameLaunched);
    connect(link, &GameLink::allGamesClosed, this, &PluginMonitor::stopWatch);
}

void PluginMonitor::onGameLaunched()
{
    const QString exe = GameLink::instance()->lastGamePath();
    if (exe.isEmpty())
        return;
    startWatch(QFileInfo(exe).absolutePath());
}

void PluginMonitor::startWatch(const QString& clientDir)
{
    gameDir = QFileInfo(clientDir).absoluteFilePath();
    strikes = 0;
    stopped = false;
    launchedAtMs = Clock::nowMSecs();
    timer.start(Clock::interval(intervalMs));
}

void PluginMonitor::stopWatch()
{
    timer.stop();
    gameDir.clear();
    strikes = 0;
    stopped = false;
}

bool PluginMonitor::notbcDisabledSomewhere() const
{
    const QString wtf = gameDir + u"/WTF"_s;
    if (gameDir.isEmpty() || !QFileInfo(wtf).isDir())
        return false;
    QDirIterator it(wtf, { u"AddOns.txt"_s }, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        while (!file.atEnd()) {
            const QByteArray key = file.readLine().trimmed().toLower();
            if (key.startsWith("dedozavodovad:") && key.contains("disabled"))
                return true;
        }
    }
    return false;
}

PluginMonitor::CheckResult PluginMonitor::check() const
{
    const QString dir = gameDir + kAddonDir;
    const QString lua = dir + u"/DeDOZAvodovad.lua"_s;
    const QString toc = dir + u"/DeDOZAvodovad.toc"_s;
    if (!QFileInfo(dir).isDir())
        return { false, u"插件目录被删除"_s };
    if (!QFileInfo::exists(lua))
        return { false, u"DeDOZAvodovad.lua被删除"_s };
    if (!QFileInfo::exists(toc))
        return { false, u"DeDOZAvodovad.toc被删除"_s };
    if (notbcDisabledSomewhere())
        return { false, u"插件已被禁用(AddOns.txt)"_s };
    // A file that exists but cannot be read (the game may hold it) passes.
    if (QFile f(lua); f.open(QIODevice::ReadOnly) && f.readAll() != GameLink::expectedNoTbcLua())
        return { false, u"插件文件被篡改(lua)"_s };
    if (QFile f(toc); f.open(QIODevice::ReadOnly) && f.readAll() != GameLink::expectedNoTbcToc())
        return { false, u"插件文件被篡改(toc)"_s };
    return { true, QString() };
}

void PluginMonitor::checkNow()
{
    if (stopped || gameDir.isEmpty())
        return;
    lastReason.clear();
    const CheckResult result = check();
    if (result.first) {
        strikes = 0;
        return;
    }
    lastReason = result.second;
    if (Clock::nowMSecs() - launchedAtMs < Clock::interval(int(graceSeconds * 1000)))
        return;
    ++strikes;
    qDebug().noquote() << u"[PluginMon] 检测失败(%1/%2):"_s.arg(strikes).arg(kStrikesToAct) << lastReason;
    if (strikes >= kStrikesToAct)
        handleViolation(lastReason);
}

void PluginMonitor::handleViolation(const QString& reason)
{
    GameLink* link = GameLink::instance();
    const bool running = runningProbe ? runningProbe() : !link->trackedGamePids().isEmpty();
    if (running) {
        stopped = true;
        timer.stop();
        link->killGames();
        qDebug().noquote() << "[PluginMon] 插件违规, 关闭游戏:" << reason;
        emit violation(reason);
        return;
    }
    qDebug().noquote() << "[PluginMon] 游戏未运行, 静默重装插件治愈:" << reason;
    link->writeNoTBC(gameDir + u"/Wow.exe"_s);
    strikes = 0;
}

QString PluginMonitor::noticeTitle()
{
    return u"插件监控"_s;
}

QString PluginMonitor::noticeText(const QString& reason)
{
    return u"检测到游戏插件（DeDOZAvodovad）被删除、禁用或篡改：\n%1\n\n正在关闭游戏。请勿删除或禁用游戏插件，重新进入游戏会自动修复。"_s
        .arg(reason);
}
