// The lock file whose holder the system vouches for: whether it is taken
// depends on whether a live holder keeps it, never on the process id it
// names; letting go removes it.
#include "platform/FileLock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <memory>
#include <thread>

using namespace kestal::platform;

namespace {

std::string utf8(const QString& s)
{
    return s.toUtf8().toStdString();
}

QByteArray read(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// This program again, as "--hold <path>": takes the lock, says "held" and
// waits to be killed.
int hold(const char* path)
{
    FileLock lock(path);
    if (lock.tryTake("holder\n") != FileLock::Result::Taken)
        return 3;
    std::printf("held\n");
    std::fflush(stdout);
    for (;;)
        std::this_thread::sleep_for(std::chrono::seconds(1));
}

} // namespace

class TestFileLock : public QObject {
    Q_OBJECT

private slots:
    void taken_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<int>("result");
        const int taken = int(FileLock::Result::Taken);
        const int held = int(FileLock::Result::Held);
        QTest::newRow("no file") << QString() << taken;
        QTest::newRow("empty, its maker killed before its note") << QStringLiteral("empty") << taken;
        QTest::newRow("naming this very process") << QStringLiteral("this process") << taken;
        QTest::newRow("held by another lock of this process") << QStringLiteral("held here") << held;
        QTest::newRow("held by another process") << QStringLiteral("held there") << held;
        QTest::newRow("its holder killed") << QStringLiteral("killed there") << taken;
        QTest::newRow("a link in its place") << QStringLiteral("link") << int(FileLock::Result::Failed);
    }

    void taken()
    {
        QFETCH(QString, before);
        QFETCH(int, result);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("stage-abc.lock"));
        std::unique_ptr<FileLock> here;
        QProcess there;
        if (before == QLatin1String("empty")) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
        } else if (before == QLatin1String("this process")) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray::number(QCoreApplication::applicationPid()) + "\ntst_platform_FileLock\nhost\n");
        } else if (before == QLatin1String("held here")) {
            here = std::make_unique<FileLock>(utf8(path));
            QCOMPARE(here->tryTake("first"), FileLock::Result::Taken);
        } else if (before.endsWith(QLatin1String("there"))) {
            there.start(QCoreApplication::applicationFilePath(), { QStringLiteral("--hold"), path });
            QVERIFY(there.waitForReadyRead(10000));
            QCOMPARE(there.readLine().trimmed(), QByteArray("held"));
            if (before.startsWith(QLatin1String("killed"))) {
                there.kill();
                QVERIFY(there.waitForFinished(10000));
            }
        } else if (before == QLatin1String("link")) {
            QVERIFY(QFile::link(dir.filePath(QStringLiteral("elsewhere")), path));
        }
        FileLock lock(utf8(path));
        QCOMPARE(int(lock.tryTake("taker\n")), result);
        QCOMPARE(lock.isTaken(), result == int(FileLock::Result::Taken));
        if (lock.isTaken())
            QCOMPARE(read(path), QByteArray("taker\n"));
        if (there.state() != QProcess::NotRunning) {
            there.kill();
            there.waitForFinished(10000);
        }
    }

    // Letting go removes the file while still holding it; a taker that
    // opened it just before locks a file no longer at the name and takes
    // the name anew.
    void lettingGoRemovesTheFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("kestal_addon_x.zip.lock"));
        auto first = std::make_unique<FileLock>(utf8(path));
        QCOMPARE(first->tryTake("first"), FileLock::Result::Taken);
        FileLock second(utf8(path));
        QCOMPARE(second.tryTake("second"), FileLock::Result::Held);
        first.reset();
        QVERIFY(!QFile::exists(path));
        QCOMPARE(second.tryTake("second"), FileLock::Result::Taken);
        QCOMPARE(read(path), QByteArray("second"));
        second.release();
        QVERIFY(!QFile::exists(path));
    }

    void noteNamesThisProcessAndItsStart()
    {
        const QList<QByteArray> lines = QByteArray::fromStdString(lockNote("Kestal", "host")).split('\n');
        QCOMPARE(lines.value(0), QByteArray::number(QCoreApplication::applicationPid()));
        QCOMPARE(lines.value(1), QByteArray("Kestal"));
        QCOMPARE(lines.value(2), QByteArray("host"));
        QVERIFY2(lines.value(3).startsWith("started ") && lines.value(3) != "started ?", lines.value(3).constData());
    }
};

int main(int argc, char* argv[])
{
    if (argc == 3 && qstrcmp(argv[1], "--hold") == 0)
        return hold(argv[2]);
    QCoreApplication app(argc, argv);
    TestFileLock test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_FileLock.moc"
