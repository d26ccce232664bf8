// Generates a folder of managed files, warms the page cache, then times the
// synchroniser's MD5 against md5sum over the same files, and the size-only
// pass of a version-cache hit over 10 000 small files. Prints raw figures.
#include "gamefiles/FileSync.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstdio>

namespace {

void writeRandom(const QString& path, qint64 size)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return;
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (qint64 done = 0; done < size;) {
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
        const qint64 n = qMin<qint64>(block.size(), size - done);
        f.write(block.constData(), n);
        done += n;
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const qint64 totalMb = argc > 1 ? QByteArray(argv[1]).toLongLong() : 400;
    const int count = argc > 2 ? QByteArray(argv[2]).toInt() : 200;
    QTemporaryDir dir;
    const qint64 each = totalMb * 1024 * 1024 / count;
    QStringList files;
    for (int i = 0; i < count; ++i) {
        const QString path = dir.filePath(QStringLiteral("f%1.bin").arg(i));
        writeRandom(path, each);
        files << path;
    }
    // Warm the cache: both contenders then read from memory.
    for (const QString& f : files)
        FileSync::fileMd5(f);

    const double mb = double(each) * count / (1024.0 * 1024.0);
    QElapsedTimer t;
    t.start();
    for (const QString& f : files)
        FileSync::fileMd5(f);
    const double ours = t.nsecsElapsed() / 1e9;

    QProcess md5sum;
    md5sum.setWorkingDirectory(dir.path());
    md5sum.setStandardOutputFile(QProcess::nullDevice());
    t.restart();
    md5sum.start(QStringLiteral("md5sum"), files);
    md5sum.waitForFinished(-1);
    const double theirs = t.nsecsElapsed() / 1e9;

    std::printf("files=%d size_each=%lld total_MB=%.1f\n", count, each, mb);
    std::printf("FileSync::fileMd5: %.3f s  %.1f files/s  %.1f MB/s\n", ours, count / ours, mb / ours);
    std::printf("md5sum:            %.3f s  %.1f files/s  %.1f MB/s\n", theirs, count / theirs, mb / theirs);

    // Version-cache hit: the plan only asks whether each file exists with the
    // manifest's size.
    QDir small(dir.filePath(QStringLiteral("small")));
    small.mkpath(QStringLiteral("."));
    QStringList smallFiles;
    for (int i = 0; i < 10000; ++i) {
        const QString path = small.filePath(QStringLiteral("s%1.txt").arg(i));
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.write("x");
        smallFiles << path;
    }
    t.restart();
    int current = 0;
    for (const QString& f : smallFiles) {
        const QFileInfo info(f);
        current += info.exists() && info.isFile() && info.size() == 1 ? 1 : 0;
    }
    const double stat = t.nsecsElapsed() / 1e9;
    std::printf("cache-hit size pass: %d files in %.3f s (%.0f files/s)\n", current, stat, current / stat);
    return 0;
}
