// Crash safety of the replacement: a sync process killed at each named step
// leaves every target whole (old, absent or new), and the next run finishes
// the job with every file at its manifest digest, no ".part" or ".old" left
// and the game's cached data purged for the archive that changed. And a run
// whose every file fails ends normally, also on a small stack.
#include "SyncWorld.h"

#include "support/TestEnv.h"

#include <QJsonDocument>
#include <QProcess>
#include <QtTest>

using namespace Qt::StringLiterals;
using namespace syncworld;

namespace {

QByteArray pattern(int size, char seed)
{
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        data[i] = char(seed + (i * 13) % 241);
    return data;
}

} // namespace

class TestFileSyncCrash : public QObject {
    Q_OBJECT

    // Runs the driver over the world's folder; the event loop keeps serving
    // while it runs. Returns the exit code, -1 on a crash or time-out.
    int runDriver(World& world, const QByteArray& faultPoint, QByteArray* output, int stackKiB = 0, int waitMs = 30000)
    {
        testenv::TempFolder settings;
        const QString overridePath = settings.file(u"deployment.json"_s);
        settings.write(u"deployment.json"_s,
            QJsonDocument(QJsonObject { { u"fileServerUrl"_s, world.fileServer.origin() } }).toJson());
        QProcess driver;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"KESTAL_DEPLOYMENT_OVERRIDE"_s, overridePath);
        if (faultPoint.isEmpty())
            env.remove(u"KESTAL_FAULT_POINT"_s);
        else
            env.insert(u"KESTAL_FAULT_POINT"_s, QString::fromLatin1(faultPoint));
        driver.setProcessEnvironment(env);
        const QString program = QCoreApplication::applicationDirPath() + u"/filesync_driver"_s;
        if (stackKiB > 0) // the main thread's stack is fixed when the program starts
            driver.start(u"/bin/sh"_s,
                { u"-c"_s, u"ulimit -s %1 && exec \"$0\" \"$1\""_s.arg(stackKiB), program, world.gameFolder() });
        else
            driver.start(program, { world.gameFolder() });
        if (!driver.waitForStarted(5000))
            return -1;
        QElapsedTimer clock;
        clock.start();
        while (driver.state() != QProcess::NotRunning && clock.elapsed() < waitMs)
            QTest::qWait(20);
        if (driver.state() != QProcess::NotRunning) {
            driver.kill();
            driver.waitForFinished();
            return -1;
        }
        *output = driver.readAllStandardOutput() + driver.readAllStandardError();
        return driver.exitStatus() == QProcess::NormalExit ? driver.exitCode() : -1;
    }

private slots:
    void initTestCase() { testenv::isolateUserFolders(); }

    void crashAtEachStep_data()
    {
        QTest::addColumn<QByteArray>("faultPoint");
        QTest::newRow("mid part write") << QByteArray("part-write");
        QTest::newRow("after target to old") << QByteArray("target-to-old");
        QTest::newRow("after part to target") << QByteArray("part-to-target");
    }

    void crashAtEachStep()
    {
        QFETCH(QByteArray, faultPoint);
        World world;
        QVERIFY(world.ready());
        const QByteArray oldMpq = pattern(4 << 20, 'o');
        const QByteArray newMpq = pattern(4 << 20, 'n');
        const QByteArray added = pattern(600000, 'a');
        const QByteArray current = "current\n";
        world.serve(u"Data/patch-a.MPQ"_s, newMpq);
        world.serve(u"Interface/new.txt"_s, added);
        world.serve(u"current.txt"_s, current);
        QVERIFY(writeFile(world.local(u"Data/patch-a.MPQ"_s), oldMpq));
        QVERIFY(writeFile(world.local(u"current.txt"_s), current));
        QVERIFY(writeFile(world.local(u"Cache/WDB/enUS/creature.wdb"_s), "cached"));

        QByteArray output;
        QCOMPARE(runDriver(world, faultPoint, &output), 86);
        QVERIFY2(output.contains(QByteArray("fault point " + faultPoint)), output.constData());

        // Killed mid-way, the target is the old file, absent, or the new one.
        const QString mpq = world.local(u"Data/patch-a.MPQ"_s);
        const QByteArray afterCrash = readFile(mpq);
        QVERIFY(afterCrash == oldMpq || afterCrash == newMpq || !QFile::exists(mpq));
        QVERIFY(!QFile::exists(world.local(u"Interface/new.txt"_s)));
        if (faultPoint == "part-write") {
            QCOMPARE(afterCrash, oldMpq);
            QVERIFY(QFileInfo(mpq + u".part"_s).size() < newMpq.size());
        } else if (faultPoint == "target-to-old") {
            QVERIFY(!QFile::exists(mpq));
            QCOMPARE(readFile(mpq + u".old"_s), oldMpq);
        } else {
            QCOMPARE(afterCrash, newMpq);
        }

        QCOMPARE(runDriver(world, {}, &output), 0);
        const QJsonObject result = QJsonDocument::fromJson(output.left(output.indexOf('\n'))).object();
        QVERIFY2(result.value(u"updated"_s).toBool() || faultPoint == "part-to-target", output.constData());
        const QJsonArray files = world.manifest().value(u"managed_files"_s).toArray();
        for (const QJsonValue& v : files) {
            const QJsonObject f = v.toObject();
            const QString path = world.local(f.value(u"path"_s).toString());
            QCOMPARE(QString::fromLatin1(md5Hex(readFile(path))), f.value(u"md5"_s).toString());
        }
        QCOMPARE(filesEnding(world.gameFolder(), u".part"_s), QStringList());
        QCOMPARE(filesEnding(world.gameFolder(), u".old"_s), QStringList());
        QVERIFY(!QFile::exists(world.local(u"Cache/WDB/enUS/creature.wdb"_s)));
    }

    // Thousands of files that cannot be written (the game's "Data" is a
    // file) fail one after the other without the stack growing.
    void manyFailingFilesOnASmallStack()
    {
        World world;
        QVERIFY(world.ready());
        QVERIFY(writeFile(world.local(u"Data"_s), "not a folder"));
        for (int i = 0; i < 4000; ++i)
            world.serve(u"Data/f%1.bin"_s.arg(i), "x");
        world.serve(u"ok.txt"_s, "fine");

        QByteArray output;
        // Four thousand failures take a sanitizer build on a busy machine
        // well over half a minute.
        QCOMPARE(runDriver(world, {}, &output, 512, 120000), 1);
        const QJsonObject result = QJsonDocument::fromJson(output.left(output.indexOf('\n'))).object();
        QVERIFY2(result.value(u"failed"_s).toBool() && result.value(u"updated"_s).toBool(), output.constData());
        QCOMPARE(readFile(world.local(u"ok.txt"_s)), QByteArray("fine"));
    }
};

QTEST_GUILESS_MAIN(TestFileSyncCrash)
#include "tst_FileSyncCrash.moc"
