#include "ClientFileWriter.h"

#include "base/Deployment.h"

#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSaveFile>

namespace {

QMutex g_hookMutex;
ClientFileWriter::FaultHook g_hook;

} // namespace

bool ClientFileWriter::setFaultHookForTest(FaultHook hook)
{
    if (!Deployment::isDevBuild())
        return false;
    QMutexLocker lock(&g_hookMutex);
    g_hook = std::move(hook);
    return true;
}

bool ClientFileWriter::fault(const QString& path, Op op)
{
    QMutexLocker lock(&g_hookMutex);
    return g_hook && g_hook(path, op);
}

bool ClientFileWriter::writeWhole(const QString& path, const QByteArray& bytes)
{
    if (fault(path, Op::Open))
        return false;
    QSaveFile file(path);
    if (fault(path, Op::Stage) || !file.open(QIODevice::WriteOnly)) {
        // A client folder the player cannot create files in may still hold
        // files they can write; a direct write is the only way then.
        return QFileInfo(path).isFile() && writeInPlace(path, bytes);
    }
    const QByteArray data = fault(path, Op::Write) ? bytes.left(bytes.size() / 2) : bytes;
    if (file.write(data) != bytes.size() || fault(path, Op::Commit)) {
        file.cancelWriting();
        file.commit();
        return false;
    }
    return file.commit();
}

bool ClientFileWriter::writeInPlace(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    // Opened without truncation: after a failed write the old content goes
    // back, so the file is not left cut short.
    const QByteArray old = file.readAll();
    const QByteArray data = fault(path, Op::Write) ? bytes.left(bytes.size() / 2) : bytes;
    if (file.error() == QFileDevice::NoError && file.seek(0) && file.write(data) == bytes.size()
        && file.resize(bytes.size()) && file.flush())
        return true;
    file.seek(0);
    file.write(old);
    file.resize(old.size());
    return false;
}

bool ClientFileWriter::readIfPresent(const QString& path, QByteArray* content)
{
    content->clear();
    if (!QFileInfo::exists(path))
        return true;
    QFile file(path);
    if (fault(path, Op::Read) || !file.open(QIODevice::ReadOnly))
        return false;
    *content = file.readAll();
    return file.error() == QFileDevice::NoError;
}
