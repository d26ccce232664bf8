// The add-on swap under Wine, where a killed launcher's process id comes
// back: once the last program of a prefix has ended its Wine server ends
// too, and the next start gets the ids from the first again, so a launcher
// started after one that was killed mid-update has the killed one's id. Its
// start must still take the dead launcher's locks for dead, and settle the
// interrupted swap: every add-on folder old or new and whole, the record
// naming what is on disk, nothing of the swap left, and an add-on whose
// listing was killed installs again. The add-on code runs as a Windows
// program of the build (kestal-addon-child.exe); the server is started anew
// between the kill and the next start, as Wine itself does it.
#include "AddonWorld.h"
#include "WineSession.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

struct ChildRun {
    int code = -1;
    qint64 pid = -1;
    QString temp;
    QString result;
    QByteArray output;
};

} // namespace

class TestWineAddons : public QObject {
    Q_OBJECT

    WineSession m_wine;
    QString m_root;

    // Runs the add-on program to its end with the fault point armed.
    ChildRun runChild(const QStringList& args, const QByteArray& faultPoint = QByteArray())
    {
        QProcessEnvironment env = m_wine.helperEnvironment();
        env.insert(u"KESTAL_FAULT_POINT"_s, QString::fromLatin1(faultPoint));
        ChildRun run;
        run.code = m_wine.run(WineSession::helper(u"kestal-addon-child.exe"_s), args, env, 180000, &run.output);
        for (QByteArray line : run.output.split('\n')) {
            while (line.endsWith('\r'))
                line.chop(1);
            if (line.startsWith("pid "))
                run.pid = line.mid(4).toLongLong();
            else if (line.startsWith("temp "))
                run.temp = hostPath(QString::fromUtf8(line.mid(5)));
            else if (line.startsWith("result "))
                run.result = QString::fromUtf8(line.mid(7));
        }
        return run;
    }

    // A folder as the host sees it, from its Windows name.
    QString hostPath(const QString& windows) const
    {
        QString path = QDir::fromNativeSeparators(windows);
        if (path.startsWith(u"C:/"_s, Qt::CaseInsensitive))
            return m_wine.driveC() + path.mid(2);
        if (path.startsWith(u"Z:/"_s, Qt::CaseInsensitive))
            return path.mid(2);
        return path;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(qEnvironmentVariableIsSet("KESTAL_ISOLATED"));
        m_root = qEnvironmentVariable("KESTAL_TEST_ROOT");
        const QString error = m_wine.open(m_root + u"/prefix"_s);
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    void cleanupTestCase() { m_wine.close(); }

    void killedAndStartedWithTheSameProcessId_data()
    {
        QTest::addColumn<QByteArray>("point");
        QTest::addColumn<QString>("expected");
        QTest::newRow("update, half the old aside") << "addon-aside:150"_ba << u"A"_s;
        QTest::newRow("update, half the new in") << "addon-placed:150"_ba << u"A"_s;
        QTest::newRow("update, all new in") << "addon-placed:300"_ba << u"B"_s;
        QTest::newRow("update, committed") << "addon-committed"_ba << u"B"_s;
    }

    void killedAndStartedWithTheSameProcessId()
    {
        QFETCH(QByteArray, point);
        QFETCH(QString, expected);
        QTemporaryDir game(m_root + u"/game-XXXXXX"_s);
        const QString gameDir = m_wine.windowsPath(game.path());
        ChildRun run = runChild({ u"--place"_s, gameDir, u"A"_s });
        QVERIFY2(run.code == 0, run.output.constData());
        QCOMPARE(addonworld::inspect(game.path()).version, u"A"_s);

        QVERIFY(m_wine.restartServer().isEmpty());
        const ChildRun killed = runChild({ u"--place"_s, gameDir, u"B"_s }, point);
        QVERIFY2(
            killed.code == 86 && killed.output.contains(QByteArray("fault point " + point)), killed.output.constData());
        QVERIFY2(!QDir(game.path() + u"/KestalAddons"_s).entryList({ u"stage-*.lock"_s }).isEmpty(),
            "the killed swap left no lock to judge");

        QVERIFY(m_wine.restartServer().isEmpty());
        const ChildRun next = runChild({ u"--settle"_s, gameDir });
        QVERIFY2(next.code == 0, next.output.constData());
        // The case the test is about: the same Windows process id.
        QCOMPARE(next.pid, killed.pid);
        const addonworld::Inspection after = addonworld::inspect(game.path(), next.temp);
        QVERIFY2(after.problems.isEmpty(), qPrintable(after.problems.join(u"; "_s)));
        QCOMPARE(after.version, expected);
    }

    // The temporary archive's lock, left by a launcher killed while it
    // listed the archive, does not hold up the next install of the add-on
    // by a launcher with the same process id; nothing of it is left.
    void killedWhileListingAndInstalledAgain()
    {
        QTemporaryDir game(m_root + u"/game-XXXXXX"_s);
        const QString gameDir = m_wine.windowsPath(game.path());
        const QString archive = m_root + u"/pack.zip"_s;
        QVERIFY(winetest::writeFile(archive, "an archive no extractor here reads"));
        QVERIFY(m_wine.restartServer().isEmpty());
        const ChildRun killed = runChild({ u"--local"_s, gameDir, m_wine.windowsPath(archive) }, "addon-listing"_ba);
        QVERIFY2(killed.code == 86, killed.output.constData());
        QVERIFY(QFileInfo::exists(killed.temp + u"/kestal_addon_local.zip.lock"_s));

        QVERIFY(m_wine.restartServer().isEmpty());
        const ChildRun next = runChild({ u"--local"_s, gameDir, m_wine.windowsPath(archive) });
        QCOMPARE(next.pid, killed.pid);
        // Past the copy: the listing fails, for want of an extractor.
        QCOMPARE(next.result, u"0 无法启动解压工具(tar/7za)，安装中止"_s);
        const addonworld::Inspection after = addonworld::inspect(game.path(), next.temp);
        QVERIFY2(after.problems.isEmpty(), qPrintable(after.problems.join(u"; "_s)));
        QCOMPARE(after.version, u"none"_s);
    }
};

QTEST_GUILESS_MAIN(TestWineAddons)
#include "tst_wine_addons.moc"
