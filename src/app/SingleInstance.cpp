#include "app/SingleInstance.h"

#include "platform/LocalServerName.h"
#include "platform/Processes.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>
#include <QWidget>

namespace platform = kestal::platform;

namespace {

// How long an answered connection is kept for an asker that never hangs up.
constexpr int kAnswerLineMs = 5000;

void pause(int ms)
{
    if (ms > 0)
        QThread::msleep(ulong(ms));
}

QString normalisedFolder(const QString& filePath)
{
    return QDir::cleanPath(QFileInfo(QDir::fromNativeSeparators(filePath)).absolutePath());
}

bool sameText(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

bool waitForExit(std::uint32_t pid, int ms)
{
    QDeadlineTimer deadline(ms);
    while (platform::isProcessRunning(pid)) {
        if (deadline.hasExpired())
            return false;
        pause(20);
    }
    return true;
}

} // namespace

SingleInstanceGuard::SingleInstanceGuard(
    const QElapsedTimer* startedAt, std::function<QWidget*()> currentWindow, QObject* parent)
    : QObject(parent)
    , m_startedAt(startedAt)
    , m_currentWindow(std::move(currentWindow))
    , m_listWindows(&platform::topLevelWindowsOf)
{
}

SingleInstanceGuard::~SingleInstanceGuard() = default;

QString SingleInstanceGuard::serverNameFor(const QString& key)
{
    return QString::fromStdString(platform::localServerName(key.toStdString()));
}

bool SingleInstanceGuard::isListening() const
{
    return m_server && m_server->isListening();
}

bool SingleInstanceGuard::acquireSingleInstance()
{
    m_serverName = serverNameFor(m_key);
    if (m_serverName.isEmpty()) {
        qWarning("single-instance guard: no folder of this user's alone for its socket, running without it");
        return false;
    }
    if (probe())
        return true;
    if (tryListen() || tryListen())
        return false;
    if (probe())
        return true;
    if (tryListen())
        return false;
    if (probe())
        return true;
    endSameFolderCopies();
    if (tryListen())
        return false;
    return probe();
}

bool SingleInstanceGuard::tryListen()
{
    QLocalServer::removeServer(m_serverName);
    if (!m_server) {
        m_server = new QLocalServer(this);
        // Only this user may ask us for our process id or to come forward.
        m_server->setSocketOptions(QLocalServer::UserAccessOption);
        connect(m_server, &QLocalServer::newConnection, this, &SingleInstanceGuard::answerPendingConnections);
    }
    return m_server->listen(m_serverName);
}

std::optional<SingleInstanceGuard::Answer> SingleInstanceGuard::parseAnswer(const QByteArray& line)
{
    if (!line.startsWith("ok "))
        return std::nullopt;
    const QList<QByteArray> parts = line.mid(3).simplified().split(' ');
    Answer answer;
    bool ok = false;
    const uint pid = parts.value(0).toUInt(&ok, 10);
    answer.pid = ok ? pid : 0;
    if (parts.size() > 1) {
        const qint64 uptime = parts.at(1).toLongLong(&ok, 10);
        if (ok && uptime >= 0)
            answer.uptimeMs = uptime;
    }
    return answer;
}

bool SingleInstanceGuard::probe()
{
    QLocalSocket socket;
    socket.connectToServer(m_serverName, QIODevice::ReadWrite);
    if (!socket.waitForConnected(m_timings.connectMs))
        return false;
    // Only a launcher of this user is heeded: whoever else holds the name
    // could otherwise send us away or have a process of ours ended. Not
    // alive, so the name is taken from it.
    if (!platform::localPeerIsThisUser(socket.socketDescriptor())) {
        qWarning("single-instance guard: %s is not served by this user, its answer is not heeded",
            qUtf8Printable(m_serverName));
        socket.abort();
        return false;
    }
    socket.write("raise\n");
    socket.waitForBytesWritten(m_timings.writeMs);

    // The answer may arrive in pieces: only a whole line is judged. A running
    // launcher answers at once, so the answer is often read in while the
    // request is still being sent; waitForReadyRead() waits only for more,
    // so take what is already there first.
    QByteArray received = socket.readAll();
    QDeadlineTimer deadline(m_timings.answerMs);
    while (!received.contains('\n')) {
        const int left = int(deadline.remainingTime());
        if (left <= 0 || !socket.waitForReadyRead(left))
            break;
        received += socket.readAll();
    }
    received += socket.readAll();
    socket.disconnectFromServer();
    const qsizetype end = received.indexOf('\n');
    if (end < 0)
        return true; // answers but says nothing usable: leave it alone
    const std::optional<Answer> answer = parseAnswer(received.left(end));
    if (!answer || answer->pid == 0)
        return true;

    pause(m_timings.firstCheckPauseMs);
    if (hasUsableWindow(answer->pid))
        return true;
    if (answer->uptimeMs >= 0 && answer->uptimeMs < m_timings.youngUptimeMs) {
        pause(m_timings.secondCheckPauseMs);
        if (answer->uptimeMs < m_timings.aliveUptimeMs || hasUsableWindow(answer->pid))
            return true;
    }
    // Whoever answers on the name could report any process id: end only a
    // copy of this very launcher, and leave everything else alone.
    if (!isOurLauncher(answer->pid))
        return true;
    endBrokenInstance(answer->pid);
    return false;
}

bool SingleInstanceGuard::isUsableWindow(const platform::TopLevelWindow& w, std::uint32_t pid)
{
    if (!w.visible || w.toolWindow || w.hung)
        return false;
    return !w.hasOwner || (w.ownerPid == pid && !w.ownerVisible);
}

bool SingleInstanceGuard::hasUsableWindow(std::uint32_t pid) const
{
    const auto windows = m_listWindows(pid);
    if (!windows)
        return true; // cannot look: never a reason to end anything
    for (const platform::TopLevelWindow& w : *windows) {
        if (isUsableWindow(w, pid))
            return true;
    }
    return false;
}

bool SingleInstanceGuard::isOurLauncher(std::uint32_t pid) const
{
    const std::optional<std::string> image = platform::processImagePath(pid);
    if (!image || image->empty())
        return false;
    const QString path = QString::fromStdString(*image);
    const QFileInfo own(QCoreApplication::applicationFilePath());
    return sameText(QFileInfo(QDir::fromNativeSeparators(path)).fileName(), own.fileName())
        && sameText(normalisedFolder(path), QDir::cleanPath(own.absolutePath()));
}

void SingleInstanceGuard::endBrokenInstance(std::uint32_t pid)
{
    // The whole tree, as "taskkill /F /T" would.
    platform::terminateProcess(pid, true);
    for (int i = 0; i < m_timings.exitPolls; ++i) {
        if (!platform::isProcessRunning(pid)) {
            pause(m_timings.afterEndPauseMs);
            break;
        }
        pause(m_timings.exitPollMs);
    }
    QLocalServer::removeServer(m_serverName);
}

void SingleInstanceGuard::endSameFolderCopies()
{
    const QFileInfo own(QCoreApplication::applicationFilePath());
    const QString ownFolder = QDir::cleanPath(own.absolutePath());
    const std::uint32_t self = platform::currentProcessId();
    for (const platform::ProcessInfo& p : platform::listProcesses()) {
        if (p.pid == self || !sameText(QString::fromStdString(p.exeName), own.fileName()))
            continue;
        const std::optional<std::string> image = platform::processImagePath(p.pid);
        if (!image || image->empty() || !sameText(normalisedFolder(QString::fromStdString(*image)), ownFolder))
            continue;
        if (platform::terminateProcess(p.pid, false))
            waitForExit(p.pid, m_timings.copyWaitMs);
    }
    pause(m_timings.afterCopiesPauseMs);
}

void SingleInstanceGuard::answerPendingConnections()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        const qint64 uptime = m_startedAt && m_startedAt->isValid() ? m_startedAt->elapsed() : 0;
        socket->write(QStringLiteral("ok %1 %2\n").arg(QCoreApplication::applicationPid()).arg(uptime).toUtf8());
        socket->flush();
        // Hanging up at once can close the line while the asker is still
        // sending its request, and its socket then drops the answer it had
        // already read: keep the line until the asker hangs up.
        connect(socket, &QLocalSocket::readyRead, socket, [socket] { socket->readAll(); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        QTimer::singleShot(kAnswerLineMs, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
        if (QWidget* window = m_currentWindow ? m_currentWindow() : nullptr) {
            window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
            window->show();
            window->raise();
            window->activateWindow();
        }
    }
}
