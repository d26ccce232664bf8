// The rename that never copies and never replaces, and the flush to disk.
#include "platform/FileCommit.h"

#include <QDir>
#include <QFile>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace kestal::platform;

namespace {

std::string utf8(const QString& s)
{
    return s.toUtf8().toStdString();
}

bool write(const QString& path, const QByteArray& content)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(content) == content.size();
}

QByteArray read(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

} // namespace

class TestFileCommit : public QObject {
    Q_OBJECT

private slots:
    void renames_data()
    {
        QTest::addColumn<bool>("targetExists");
        QTest::addColumn<bool>("sourceExists");
        QTest::addColumn<QString>("targetName");
        QTest::addColumn<bool>("ok");
        QTest::newRow("new name") << false << true << QStringLiteral("Wow.exe") << true;
        QTest::newRow("chinese name") << false << true << QStringLiteral("补丁.MPQ") << true;
        QTest::newRow("target exists") << true << true << QStringLiteral("Wow.exe") << false;
        QTest::newRow("source missing") << false << false << QStringLiteral("Wow.exe") << false;
        // The name the system would see ends at the NUL: "Wow.exe".
        QTest::newRow("NUL in target") << false << true << QStringLiteral("Wow.exe") + QChar(0) + QStringLiteral(".x")
                                       << false;
    }

    // Either the rename happened whole, or both names hold what they held.
    void renames()
    {
        QFETCH(bool, targetExists);
        QFETCH(bool, sourceExists);
        QFETCH(QString, targetName);
        QFETCH(bool, ok);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString from = dir.filePath(QStringLiteral("x.part"));
        const QString to = dir.filePath(targetName);
        const QString truncated = dir.filePath(QStringLiteral("Wow.exe"));
        if (sourceExists)
            QVERIFY(write(from, "new"));
        if (targetExists)
            QVERIFY(write(to, "old"));

        QCOMPARE(renameWithoutCopy(utf8(from), utf8(to)), ok);
        if (ok) {
            QVERIFY(!QFile::exists(from));
            QCOMPARE(read(to), QByteArray("new"));
        } else {
            QCOMPARE(read(from), sourceExists ? QByteArray("new") : QByteArray("<missing>"));
            QCOMPARE(read(truncated), targetExists ? QByteArray("old") : QByteArray("<missing>"));
        }
    }

    void renamesFolders()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("a/inner")));
        QVERIFY(renameWithoutCopy(utf8(dir.filePath(QStringLiteral("a"))), utf8(dir.filePath(QStringLiteral("b")))));
        QVERIFY(QFileInfo(dir.filePath(QStringLiteral("b/inner"))).isDir());
    }

    // Where a rename is impossible, Qt would copy; this never does.
    void neverCopiesAcrossFileSystems()
    {
        QTemporaryDir here;
        QVERIFY(here.isValid());
        QTemporaryDir there(QStringLiteral("/dev/shm/kestal-commit-XXXXXX"));
        if (!there.isValid() || QStorageInfo(there.path()).device() == QStorageInfo(here.path()).device())
            QSKIP("no second file system (/dev/shm) here");
        const QString from = here.filePath(QStringLiteral("big.part"));
        const QString to = there.filePath(QStringLiteral("big.MPQ"));
        QVERIFY(write(from, QByteArray(1 << 20, 'x')));
        QVERIFY(!renameWithoutCopy(utf8(from), utf8(to)));
        QVERIFY(!QFile::exists(to));
        QCOMPARE(QFileInfo(from).size(), qint64(1 << 20));
        // Qt's rename, for contrast, gets there by copying.
        QVERIFY(QFile::rename(from, to));
    }

    void flushes()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("x.part"));
        QVERIFY(write(path, "payload"));
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner)); // a read-only file flushes too
        QVERIFY(flushToDisk(utf8(path)));
        QCOMPARE(read(path), QByteArray("payload"));
        QVERIFY(!flushToDisk(utf8(dir.filePath(QStringLiteral("missing")))));
        QVERIFY(!flushToDisk(std::string()));
    }
};

QTEST_GUILESS_MAIN(TestFileCommit)
#include "tst_FileCommit.moc"
