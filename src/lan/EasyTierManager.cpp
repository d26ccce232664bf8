#include "EasyTierManager.h"

#include "base/AppConfig.h"
#include "platform/PortOwners.h"
#include "platform/Processes.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>

#include <memory>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

const QString kIncomplete = u"联机组件不完整，请联系给您装软件的人"_s;
// The part of kIncomplete that sends the player to whoever installed the program.
const QString kAskInstaller = u"请联系给您装软件的人"_s;

const QRegularExpression& namePattern()
{
    // Anchored on the whole text: "$" alone would also accept a trailing line feed.
    static const QRegularExpression re(QRegularExpression::anchoredPattern(u"[A-Za-z0-9._-]{1,128}"_s));
    return re;
}

const QRegularExpression& relayPattern()
{
    static const QRegularExpression re(
        QRegularExpression::anchoredPattern(u"(tcp|udp)[46]?://[A-Za-z0-9._:/-]{1,128}"_s));
    return re;
}

// How much output without a line end is held back before it is written anyway.
constexpr qsizetype kMaxHeldBytes = 64 * 1024;

// EasyTier's releases print the route table in more than one style: rows
// between "|" or between the box-drawing "│"; rule lines of dashes, a
// markdown alignment row ("| :--- | :--- |"), or box-drawing corners, tees
// and lines. A rule line is made of these characters alone, with at least one
// dash among them.
bool isRuleLine(const QString& line)
{
    static const QString kRuleChars = u"|-:+=─│┌┐└┘├┤┬┴┼╭╮╰╯═╞╡╪"_s;
    static const QString kDashes = u"-─═"_s;
    bool dash = false;
    for (const QChar c : line) {
        if (c.isSpace())
            continue;
        if (!kRuleChars.contains(c))
            return false;
        dash = dash || kDashes.contains(c);
    }
    return dash;
}

} // namespace

EasyTierManager::EasyTierManager(QObject* parent, quint16 rpcPort)
    : QObject(parent)
    , rpcPort(rpcPort)
{
}

EasyTierManager::~EasyTierManager()
{
    stop();
}

bool EasyTierManager::validName(const QString& value)
{
    return namePattern().match(value).hasMatch();
}

bool EasyTierManager::validRelay(const QString& value)
{
    return relayPattern().match(value).hasMatch();
}

bool EasyTierManager::sendsToInstaller(const QString& text)
{
    return text.contains(kAskInstaller);
}

bool EasyTierManager::isRunning() const
{
    return process && process->state() != QProcess::NotRunning;
}

QStringList EasyTierManager::buildArguments(const Params& p)
{
    QStringList args { u"--network-name=%1"_s.arg(p.networkName), u"--network-secret=%1"_s.arg(p.networkSecret),
        u"-p"_s, p.relayUrl, u"--hostname=%1"_s.arg(p.hostname), u"--rpc-portal=127.0.0.1:%1"_s.arg(p.rpcPort) };
    if (!p.devName.isEmpty())
        args << u"--dev-name=%1"_s.arg(p.devName);
    if (p.enableUdpBroadcastRelay)
        args << u"--enable-udp-broadcast-relay"_s;
    args << u"--no-listener"_s << u"--tcp-whitelist"_s << u"3724"_s << u"8085"_s << u"3005"_s
         << u"--rpc-portal-whitelist"_s << u"127.0.0.1"_s;
    args << (p.ipv4.isEmpty() ? u"--dhcp"_s : u"--ipv4=%1"_s.arg(p.ipv4));
    return args;
}

QString EasyTierManager::openLogFile(const QString& instanceTag)
{
    QDir logs(AppConfig::appDir() + u"/logs"_s);
    logs.mkpath(u"."_s);
    const QStringList old = logs.entryList({ u"easytier-*.log"_s }, QDir::Files, QDir::Name);
    for (qsizetype i = 0; i + 3 < old.size(); ++i)
        logs.remove(old[i]);
    QString name = u"easytier-"_s;
    if (!instanceTag.isEmpty())
        name += instanceTag + u'-';
    name += QDateTime::currentDateTime().toString(u"yyyyMMdd-HHmmss"_s) + u".log"_s;
    return logs.filePath(name);
}

QString EasyTierManager::start(const Params& params, const QString& corePath, const QString& cliPath)
{
    if (isRunning()) {
        if (!starting)
            emit started();
        return QString();
    }
    if (!QFileInfo::exists(corePath)) {
        qDebug().noquote() << "[EasyTierManager] easytier-core 不存在:" << corePath;
        return kIncomplete;
    }
    if (!QFileInfo::exists(cliPath)) {
        qDebug().noquote() << "[EasyTierManager] easytier-cli 不存在:" << cliPath;
        return kIncomplete;
    }
    if (!validName(params.networkName) || !validName(params.networkSecret) || !validRelay(params.relayUrl)) {
        qDebug().noquote() << "[EasyTierManager] 网络凭证未通过校验, 本次启动作废:"
                           << u"name_len=%1 secret_len=%2 relay_len=%3"_s.arg(params.networkName.size())
                                  .arg(params.networkSecret.size())
                                  .arg(params.relayUrl.size());
        starting = false;
        startFailed = true;
        return u"联机参数异常，请重新进入组网"_s;
    }

    this->cliPath = cliPath;
    stopping = false;
    starting = true;
    startFailed = false;
    rpcPort = params.rpcPort;

    const QString logPath = openLogFile(params.instanceTag);
    const QStringList args = buildArguments(params);

    if (process) {
        process->disconnect(this);
        process->deleteLater();
        process = nullptr;
    }
    delete logFile;
    logFile = nullptr;

    cleanupOrphanCore(corePath);

    process = new QProcess(this);
    process->setObjectName(params.instanceTag.isEmpty() ? u"easytier-core"_s : params.instanceTag);
    process->setProgram(corePath);
    process->setArguments(args);
    process->setProcessChannelMode(QProcess::MergedChannels);
    logFile = new QFile(logPath, this);
    logFile->open(QIODevice::Append);
    secret = params.networkSecret.toUtf8();
    pending.clear();

    connect(process, &QProcess::readyReadStandardOutput, this, [this] { appendLog(false); });
    connect(process, &QProcess::started, this, [this] {
        starting = false;
        emit started();
    });
    connect(process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        starting = false;
        startFailed = true;
        qDebug().noquote() << "[EasyTierManager] easytier-core 无法运行（FailedToStart）";
        emit crashed(kIncomplete);
    });
    connect(process, &QProcess::finished, this,
        [this](int exitCode, QProcess::ExitStatus status) { onFinished(exitCode, int(status)); });

    process->start(QIODevice::ReadWrite);
    // Whether the program could be run at all is known only once it ran; a
    // node that cannot start must be reported before start returns.
    if (process->state() == QProcess::Starting)
        process->waitForStarted(5000);
    return startFailed ? u"联机组件启动失败"_s : QString();
}

void EasyTierManager::appendLog(bool flushAll)
{
    if (process)
        pending += process->readAllStandardOutput();
    qsizetype cut = flushAll ? pending.size() : pending.lastIndexOf('\n') + 1;
    if (cut == 0 && pending.size() > kMaxHeldBytes)
        cut = pending.size() - secret.size(); // a secret may still be arriving at the end
    if (cut <= 0)
        return;
    QByteArray chunk = pending.left(cut);
    pending.remove(0, cut);
    if (!secret.isEmpty())
        chunk.replace(secret, "***");
    if (logFile && logFile->isOpen()) {
        logFile->write(chunk);
        logFile->flush();
    }
}

void EasyTierManager::onFinished(int exitCode, int exitStatus)
{
    appendLog(true);
    if (stopping)
        return;
    qDebug().noquote() << "[EasyTierManager] easytier-core 异常退出: code=" << exitCode
                       << "crash=" << (exitStatus == QProcess::CrashExit ? "true" : "false");
    emit crashed(u"联机组件意外退出"_s);
}

void EasyTierManager::stop()
{
    if (!process)
        return;
    stopping = true;
    if (process->state() != QProcess::NotRunning) {
        process->terminate();
        if (!process->waitForFinished(300)) {
            process->kill();
            process->waitForFinished(1000);
        }
    }
    appendLog(true);
    process->disconnect(this);
    process->deleteLater();
    process = nullptr;
    delete logFile;
    logFile = nullptr;
}

void EasyTierManager::cleanupOrphanCore(const QString& corePath)
{
    namespace platform = kestal::platform;
    const std::string needle = u"127.0.0.1:%1"_s.arg(rpcPort).toStdString();
    const QString coreName = QFileInfo(corePath).fileName();
    for (const std::uint32_t pid : platform::listeningProcesses(needle, 4000ms)) {
        const QString image = QString::fromStdString(platform::processImageName(pid, 3000ms));
        // A process of another program that holds the port is never ended.
        if (image.isEmpty() || image.compare(coreName, Qt::CaseInsensitive) != 0)
            continue;
        if (!platform::terminateProcess(pid, true)) {
            qWarning().noquote() << "[EasyTierManager] 孤儿清理失败(权限不足?), port=" << rpcPort << "pid=" << pid
                                 << "taskkill exit=" << 1;
            continue;
        }
        QDeadlineTimer deadline(2000);
        while (platform::isProcessRunning(pid) && !deadline.hasExpired())
            QThread::msleep(20);
        if (platform::isProcessRunning(pid)) {
            qWarning().noquote() << "[EasyTierManager] 孤儿清理超时未决, port=" << rpcPort << "pid=" << pid;
            continue;
        }
        qDebug().noquote() << "[EasyTierManager] 已清理占端口" << rpcPort << "的孤儿 easytier-core, pid=" << pid;
    }
}

QList<EasyTierManager::Route> EasyTierManager::readRoutes(const QString& output)
{
    QList<Route> rows;
    for (const QString& line : output.split(u'\n', Qt::SkipEmptyParts)) {
        const QChar bar = line.front();
        if ((bar != u'|' && bar != u'│') || line.startsWith(u"|-"_s) || isRuleLine(line))
            continue;
        const QStringList pieces = line.split(bar);
        if (pieces.size() < 6)
            continue;
        Route row;
        row.ipv4 = pieces[1].trimmed();
        if (row.ipv4 == u"ipv4"_s)
            continue;
        row.hostname = pieces[2].trimmed();
        row.local = pieces[5].trimmed() == u"Local"_s;
        rows << row;
    }
    return rows;
}

int EasyTierManager::parseRoutes(const QString& output, QString* localIp)
{
    localIp->clear();
    const QList<Route> rows = readRoutes(output);
    int peers = 0;
    for (const Route& row : rows) {
        if (row.local) {
            // A node that has no address yet shows "-"; handing that on would
            // report "-" to the hub as the host's address.
            if (row.ipv4 != u"-"_s)
                *localIp = row.ipv4.section(u'/', 0, 0);
        } else if (row.hostname != u"vtq-probe"_s && !row.ipv4.isEmpty() && row.ipv4 != u"-"_s) {
            ++peers;
        }
    }
    return rows.isEmpty() ? -1 : peers;
}

void EasyTierManager::checkPeers(std::function<void(int peers, const QString& localIp)> callback)
{
    if (cliPath.isEmpty() || !QFileInfo::exists(cliPath)) {
        callback(-1, QString());
        return;
    }
    auto* cli = new QProcess(this);
    auto answered = std::make_shared<bool>(false);
    QTimer::singleShot(10000, Qt::CoarseTimer, cli, [cli, answered, callback] {
        if (*answered)
            return;
        *answered = true;
        if (cli->state() != QProcess::NotRunning)
            cli->kill();
        callback(-1, QString());
        cli->deleteLater();
    });
    connect(cli, &QProcess::finished, this, [cli, answered, callback] {
        if (*answered)
            return;
        *answered = true;
        const QString out = QString::fromUtf8(cli->readAllStandardOutput());
        QString localIp;
        const int peers = parseRoutes(out, &localIp);
        callback(peers, localIp);
        cli->deleteLater();
    });
    cli->start(cliPath, { u"-p"_s, u"127.0.0.1:%1"_s.arg(rpcPort), u"route"_s });
}
