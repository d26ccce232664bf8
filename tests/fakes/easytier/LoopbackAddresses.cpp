#include "LoopbackAddresses.h"

#include "MeshProtocol.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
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

} // namespace

bool LoopbackAddresses::allowed()
{
    const QByteArray made = qgetenv(fakemesh::kPrivateNetns);
    return !made.isEmpty() && QString::fromLatin1(made) == ownNetns();
}

bool LoopbackAddresses::hold(const QString& address, QString* error)
{
    if (!allowed()) {
        *error = u"not inside a private network namespace"_s;
        return false;
    }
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
    const int lock = lockFolder();
    const auto unlock = qScopeGuard([lock] { unlockFolder(lock); });
    QDir dir(folder());
    dir.remove(address + u'.' + QString::number(::getpid()));
    for (const QString& name : dir.entryList({ address + u".*"_s }, QDir::Files)) {
        if (alive(name.mid(address.size() + 1).toLongLong()))
            return;
        dir.remove(name); // a holder that was killed
    }
    QString error;
    runIp(u"del"_s, address, &error);
}
