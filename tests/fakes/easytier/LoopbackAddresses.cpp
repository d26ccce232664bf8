#include "LoopbackAddresses.h"

#include "MeshProtocol.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QStandardPaths>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <iostream>
#include <string>
#include <sys/file.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

QString ownNetns()
{
    char target[128] = {};
    const ssize_t n = ::readlink("/proc/self/ns/net", target, sizeof target - 1);
    return n > 0 ? QString::fromLatin1(target, n) : QString();
}

// One folder per namespace for the holder files and the lock.
QString folder()
{
    QString inode = ownNetns();
    inode.remove(QRegularExpression(u"[^0-9]"_s));
    const QString path = QDir::tempPath() + u"/easytier-lo-"_s + inode;
    QDir().mkpath(path);
    return path;
}

// Serialises the holders of one namespace while they look and change; the
// lock goes with the descriptor.
int lockFolder()
{
    const int fd = ::open(QFile::encodeName(folder() + u"/lock"_s).constData(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::flock(fd, LOCK_EX);
    return fd;
}

void unlockFolder(int fd)
{
    if (fd >= 0)
        ::close(fd);
}

bool runIp(const QString& verb, const QString& address, QString* error)
{
    QString ip = QStandardPaths::findExecutable(u"ip"_s);
    if (ip.isEmpty())
        ip = QStandardPaths::findExecutable(u"ip"_s, { u"/usr/sbin"_s, u"/sbin"_s, u"/usr/bin"_s, u"/bin"_s });
    QProcess p;
    p.start(ip, { u"-4"_s, u"addr"_s, verb, address + u"/32"_s, u"dev"_s, u"lo"_s });
    if (!p.waitForFinished(5000)) {
        *error = u"ip did not finish: "_s + p.errorString();
        return false;
    }
    const QString err = QString::fromLocal8Bit(p.readAllStandardError()).trimmed();
    // Another holder put it there already.
    if (p.exitCode() == 0 || (verb == u"add"_s && err.contains(u"already assigned"_s)))
        return true;
    *error = err;
    return false;
}

bool alive(qint64 pid)
{
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

// The node that a keeper looks after: its process id.
constexpr char kKeeperOf[] = "FAKE_EASYTIER_LOOPBACK_KEEPER_OF";

// Drops `pid`'s hold on `address`, and the address itself unless another
// live node still holds it.
void releaseFor(const QString& address, qint64 pid)
{
    const int lock = lockFolder();
    const auto unlock = qScopeGuard([lock] { unlockFolder(lock); });
    QDir dir(folder());
    dir.remove(address + u'.' + QString::number(pid));
    for (const QString& name : dir.entryList({ address + u".*"_s }, QDir::Files)) {
        if (alive(name.mid(address.size() + 1).toLongLong()))
            return;
        dir.remove(name); // a holder that was killed
    }
    QString error;
    runIp(u"del"_s, address, &error);
}

} // namespace

LoopbackAddresses::LoopbackAddresses() = default;

LoopbackAddresses::~LoopbackAddresses()
{
    if (!keeper)
        return;
    keeper->closeWriteChannel();
    keeper->waitForFinished(10000);
}

bool LoopbackAddresses::allowed()
{
    const QByteArray made = qgetenv(fakemesh::kPrivateNetns);
    return !made.isEmpty() && QString::fromLatin1(made) == ownNetns();
}

bool LoopbackAddresses::tellKeeper(const QByteArray& line, QString* error)
{
    if (!keeper) {
        keeper = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kKeeperOf), QString::number(::getpid()));
        keeper->setProcessEnvironment(env);
        keeper->setStandardOutputFile(QProcess::nullDevice());
        keeper->setStandardErrorFile(QProcess::nullDevice());
        keeper->start(QCoreApplication::applicationFilePath(), {});
        if (!keeper->waitForStarted(10000)) {
            *error = u"keeper did not start: "_s + keeper->errorString();
            keeper.reset();
            return false;
        }
    }
    // In the pipe before anything else happens: the node may be killed at any moment.
    keeper->write(line);
    while (keeper->bytesToWrite() > 0)
        if (!keeper->waitForBytesWritten(10000))
            break;
    return true;
}

bool LoopbackAddresses::hold(const QString& address, QString* error)
{
    if (!allowed()) {
        *error = u"not inside a private network namespace"_s;
        return false;
    }
    // The keeper knows of the address before it is on the device.
    if (!tellKeeper("hold " + address.toLatin1() + '\n', error))
        return false;
    const int lock = lockFolder();
    const auto unlock = qScopeGuard([lock] { unlockFolder(lock); });
    QFile mark(folder() + u'/' + address + u'.' + QString::number(::getpid()));
    if (!mark.open(QIODevice::WriteOnly)) {
        *error = mark.errorString();
        return false;
    }
    return runIp(u"add"_s, address, error);
}

void LoopbackAddresses::release(const QString& address)
{
    if (!allowed())
        return;
    releaseFor(address, ::getpid());
    QString error;
    tellKeeper("drop " + address.toLatin1() + '\n', &error);
}

int LoopbackAddresses::holders(const QString& address)
{
    const int lock = lockFolder();
    const auto unlock = qScopeGuard([lock] { unlockFolder(lock); });
    return int(QDir(folder()).entryList({ address + u".*"_s }, QDir::Files).size());
}

int LoopbackAddresses::runKeeperIfAsked()
{
    if (!qEnvironmentVariableIsSet(kKeeperOf))
        return -1;
    const qint64 node = qEnvironmentVariableIntValue(kKeeperOf);
    // The node's own stop signal is not the keeper's.
    std::signal(SIGTERM, SIG_IGN);
    QSet<QString> held;
    // The input ends when the node has ended, however it ended.
    for (std::string text; std::getline(std::cin, text);) {
        const QByteArray line = QByteArray::fromStdString(text).trimmed();
        const QString address = QString::fromLatin1(line.mid(5));
        if (line.startsWith("hold "))
            held.insert(address);
        else if (line.startsWith("drop "))
            held.remove(address);
    }
    for (const QString& address : std::as_const(held))
        releaseFor(address, node);
    return 0;
}
