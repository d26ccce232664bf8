// Crash safety of the add-on swap: a copy of this program killed at each step
// of an update, a first install, an uninstall and a clear (also while the next
// start undoes or finishes it), and one killed at random moments while it
// installs two versions of a 300-folder add-on in turn, leaves every add-on
// folder its old or its new version, whole, once the next center has
// started; the record names what is on disk and nothing of the swap is left.
#include "AddonWorld.h"
#include "gamefiles/AddonCenter.h"
#include "gamefiles/AddonSwap.h"
#include "support/TestEnv.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QThreadPool>
#include <QtTest>

#include <csignal>

using namespace Qt::StringLiterals;

namespace {

using namespace addonworld;

bool makeArchive(const Version& v, const QString& work, const QString& archive)
{
    const QString in = work + u"/in-"_s + QChar::fromLatin1(v.tag);
    return writeVersion(v, in)
        && QProcess::execute(
               u"bsdtar"_s, QStringList { u"-a"_s, u"-c"_s, u"-f"_s, archive, u"-C"_s, in } + foldersOf(v))
        == 0;
}

// Starts a center on the folder, as the next start of the launcher does,
// and waits until it has settled what was left and removed the rest.
bool settleHere(const QString& gameDir)
{
    AddonCenter center;
    center.gameDir = gameDir;
    QSignalSpy settled(&center, &AddonCenter::leftoversSettled);
    const bool ok = settled.wait(60000);
    QThreadPool::globalInstance()->waitForDone();
    return ok;
}

// The copy of this program that runs one operation of a center on the game
// folder and exits with 0 when it succeeded, 3 when it failed, 86 at a fault
// point. "--loop" installs the two archives in turn until it is killed.
int child(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString mode = QString::fromLocal8Bit(argv[1]);
    AddonCenter center;
    center.gameDir = QString::fromLocal8Bit(argv[2]);
    const QStringList rest = app.arguments().mid(3);
    QObject::connect(&center, &AddonCenter::installFinished, &app, [&](const QString&, bool ok, const QString&) {
        if (mode != u"--loop"_s) {
            QCoreApplication::exit(ok ? 0 : 3);
            return;
        }
        static int round = 0;
        const QString next = rest.at(++round % 2);
        QTimer::singleShot(0, &center, [&center, next] { center.installLocalFile(next, u"pack"_s); });
    });
    QObject::connect(&center, &AddonCenter::uninstalled, &app,
        [](const QString&, const QString& message) { QCoreApplication::exit(message.isEmpty() ? 0 : 3); });
    QObject::connect(&center, &AddonCenter::cleared, &app, [] { QCoreApplication::exit(0); });
    QObject::connect(&center, &AddonCenter::progressText, &app, [&](const QString& text) {
        if (mode == u"--clear"_s && text != u"插件安装中，请稍后再清除"_s)
            QCoreApplication::exit(3);
    });
    QObject::connect(&center, &AddonCenter::leftoversSettled, &app, [&] {
        if (mode == u"--settle"_s)
            QCoreApplication::exit(0);
        else if (mode == u"--install"_s || mode == u"--loop"_s)
            center.installLocalFile(rest.first(), u"pack"_s);
        else if (mode == u"--uninstall"_s)
            center.uninstall(u"pack"_s);
        else if (mode == u"--clear"_s)
            center.clearAll();
    });
    return app.exec();
}

} // namespace

class TestAddonSwapCrash : public QObject {
    Q_OBJECT

    QTemporaryDir work;
    QString oldArchive;
    QString newArchive;
    // A game folder with the old version installed, copied for each case.
    QString withOld;

    QString temp() const { return work.filePath(u"tmp"_s); }

    // What the copy is told to do on `game`: an install names the archive.
    static QStringList operationOn(const QString& operation, const QString& game, const QString& archive)
    {
        QStringList args { operation, game };
        if (operation == u"--install"_s)
            args << archive;
        return args;
    }

    // Settles what was left in `game`, as the next start does, and checks
    // the add-on is whole and the `expected` version.
    void settlesAs(const QString& game, const QString& expected)
    {
        QVERIFY(settleHere(game));
        const Inspection after = inspect(game, temp());
        QVERIFY2(after.problems.isEmpty(), qPrintable(after.problems.join(u"; "_s)));
        QCOMPARE(after.version, expected);
    }

    // Runs the copy with the fault point armed; its exit code, -1 when it
    // crashed otherwise or ran past the time-out.
    int runChild(const QStringList& args, const QByteArray& faultPoint, QByteArray* output = nullptr)
    {
        QProcess run;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"KESTAL_FAULT_POINT"_s, QString::fromLatin1(faultPoint));
        run.setProcessEnvironment(env);
        run.start(QCoreApplication::applicationFilePath(), args);
        if (!run.waitForFinished(120000)) {
            run.kill();
            run.waitForFinished();
            return -1;
        }
        if (output)
            *output = run.readAllStandardError();
        return run.exitStatus() == QProcess::NormalExit ? run.exitCode() : -1;
    }

    // The old version installed by a center of this process.
    bool installOld(const QString& gameDir)
    {
        AddonCenter center;
        center.gameDir = gameDir;
        QSignalSpy done(&center, &AddonCenter::installFinished);
        center.installLocalFile(oldArchive, u"pack"_s);
        if (!done.wait(60000) || !done.first().at(1).toBool())
            return false;
        QThreadPool::globalInstance()->waitForDone();
        return inspect(gameDir).version == u"A"_s;
    }

private slots:
    void initTestCase()
    {
        testenv::isolateUserFolders();
        if (QStandardPaths::findExecutable(u"bsdtar"_s).isEmpty())
            QSKIP("bsdtar (libarchive-tools) is not installed");
        // The temporary archives of this run and its copies, apart from any
        // other program's on this machine.
        QVERIFY(QDir().mkpath(work.filePath(u"tmp"_s)));
        qputenv("TMPDIR", work.filePath(u"tmp"_s).toLocal8Bit());
        oldArchive = work.filePath(u"old.zip"_s);
        newArchive = work.filePath(u"new.zip"_s);
        QVERIFY(makeArchive(kOld, work.path(), oldArchive));
        QVERIFY(makeArchive(kNew, work.path(), newArchive));
        withOld = work.filePath(u"with-old"_s);
        QVERIFY(installOld(withOld));
    }

    void killedAtEachStep_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<bool>("oldInstalled");
        QTest::addColumn<QByteArray>("point");
        // Armed in a second start that dies while settling the first's swap.
        QTest::addColumn<QByteArray>("settlePoint");
        QTest::addColumn<QString>("expected");
        const QString install = u"--install"_s;
        QTest::newRow("update, journal written") << install << true << "addon-journal"_ba << QByteArray() << u"A"_s;
        QTest::newRow("update, first old aside") << install << true << "addon-aside:1"_ba << QByteArray() << u"A"_s;
        QTest::newRow("update, half the old aside")
            << install << true << "addon-aside:150"_ba << QByteArray() << u"A"_s;
        QTest::newRow("update, all old aside") << install << true << "addon-aside:300"_ba << QByteArray() << u"A"_s;
        QTest::newRow("update, first new in") << install << true << "addon-placed:1"_ba << QByteArray() << u"A"_s;
        QTest::newRow("update, half the new in") << install << true << "addon-placed:150"_ba << QByteArray() << u"A"_s;
        QTest::newRow("update, half in, killed undoing") << install << true << "addon-placed:150"_ba
                                                         << "addon-restored:200"_ba << u"A"_s;
        QTest::newRow("update, all new in") << install << true << "addon-placed:300"_ba << QByteArray() << u"B"_s;
        QTest::newRow("update, recorded") << install << true << "addon-recorded"_ba << QByteArray() << u"B"_s;
        QTest::newRow("update, committed") << install << true << "addon-committed"_ba << QByteArray() << u"B"_s;
        QTest::newRow("update, mid delete of the old")
            << install << true << "addon-deleting:3"_ba << QByteArray() << u"B"_s;
        QTest::newRow("first install, half in")
            << install << false << "addon-placed:150"_ba << QByteArray() << u"none"_s;
        const QString uninstall = u"--uninstall"_s;
        QTest::newRow("uninstall, journal written")
            << uninstall << true << "addon-journal"_ba << QByteArray() << u"none"_s;
        QTest::newRow("uninstall, half aside")
            << uninstall << true << "addon-aside:150"_ba << QByteArray() << u"none"_s;
        QTest::newRow("uninstall, half aside, killed finishing") << uninstall << true << "addon-aside:150"_ba
                                                                 << "addon-aside:50"_ba << u"none"_s;
        QTest::newRow("uninstall, mid delete")
            << uninstall << true << "addon-deleting:3"_ba << QByteArray() << u"none"_s;
        const QString clear = u"--clear"_s;
        QTest::newRow("clear, half aside") << clear << true << "addon-aside:150"_ba << QByteArray() << u"none"_s;
        QTest::newRow("clear, recorded") << clear << true << "addon-recorded"_ba << QByteArray() << u"none"_s;
    }

    void killedAtEachStep()
    {
        QFETCH(QString, operation);
        QFETCH(bool, oldInstalled);
        QFETCH(QByteArray, point);
        QFETCH(QByteArray, settlePoint);
        QFETCH(QString, expected);
        QTemporaryDir game;
        if (oldInstalled)
            QCOMPARE(QProcess::execute(u"cp"_s, { u"-a"_s, withOld + u"/."_s, game.path() }), 0);
        QByteArray output;
        QCOMPARE(runChild(operationOn(operation, game.path(), newArchive), point, &output), 86);
        QVERIFY2(output.contains(QByteArray("fault point " + point)), output.constData());
        if (!settlePoint.isEmpty()) {
            QCOMPARE(runChild({ u"--settle"_s, game.path() }, settlePoint, &output), 86);
            QVERIFY2(output.contains(QByteArray("fault point " + settlePoint)), output.constData());
        }
        settlesAs(game.path(), expected);
    }

    // A journal that the next start settles only after a later swap of the
    // same add-on ran (its aside folder held open on Windows meanwhile, say)
    // leaves the later record and what it names; what the journal's swap
    // left goes.
    void lateJournalLeavesTheLaterRecord_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QByteArray>("point");
        QTest::addColumn<QString>("later");
        QTest::addColumn<QString>("expected");
        const QString install = u"--install"_s;
        const QString uninstall = u"--uninstall"_s;
        QTest::newRow("committed update, then the old version again")
            << install << "addon-committed"_ba << install << u"A"_s;
        QTest::newRow("update half aside, then the old version again")
            << install << "addon-aside:150"_ba << install << u"A"_s;
        QTest::newRow("update half in, then uninstalled") << install << "addon-placed:150"_ba << uninstall << u"none"_s;
        QTest::newRow("committed uninstall, then installed again")
            << uninstall << "addon-committed"_ba << install << u"A"_s;
        QTest::newRow("committed clear, then installed again")
            << u"--clear"_s << "addon-committed"_ba << install << u"A"_s;
    }

    void lateJournalLeavesTheLaterRecord()
    {
        QFETCH(QString, operation);
        QFETCH(QByteArray, point);
        QFETCH(QString, later);
        QFETCH(QString, expected);
        QTemporaryDir root;
        const QString game = root.filePath(u"game"_s);
        QCOMPARE(QProcess::execute(u"cp"_s, { u"-a"_s, withOld, game }), 0);
        QCOMPARE(runChild(operationOn(operation, game, newArchive), point), 86);
        // What the killed swap left is kept out of sight of the later one.
        const QString hidden = root.filePath(u"hidden"_s);
        QVERIFY(QDir().mkpath(hidden + u"/KestalAddons"_s) && QDir().mkpath(hidden + u"/Interface/AddOns"_s));
        QStringList moved;
        for (const auto& [folder, pattern] : { std::pair { u"KestalAddons"_s, u"stage-*"_s },
                 std::pair { u"Interface/AddOns"_s, u".kestal-old-*"_s } }) {
            for (const QString& name :
                QDir(game + u'/' + folder).entryList({ pattern }, QDir::AllEntries | QDir::Hidden)) {
                const QString relative = folder + u'/' + name;
                QVERIFY(QFile::rename(game + u'/' + relative, hidden + u'/' + relative));
                moved << relative;
            }
        }
        QVERIFY2(moved.size() >= 2, qPrintable(moved.join(u", "_s)));
        QCOMPARE(runChild(operationOn(later, game, oldArchive), QByteArray()), 0);
        for (const QString& relative : std::as_const(moved))
            QVERIFY(QFile::rename(hidden + u'/' + relative, game + u'/' + relative));
        settlesAs(game, expected);
    }

    // Journals the next start cannot trust: one a damaged disk left
    // unreadable, or one naming what no swap of the launcher would (made by
    // hand here). No add-on is lost, nothing outside the add-on folder is
    // deleted or moved, and what a killed save of the record left goes too.
    void untrustedJournals_data()
    {
        // The swap a kill leaves, or none.
        QTest::addColumn<QByteArray>("point");
        // What becomes of its journal: "truncate", "garbage", "empty",
        // "refused name"; "hand" for the journal of stage-Hand01 below; or
        // "save": no journal, but the temporary file of a killed save of the
        // record.
        QTest::addColumn<QString>("tamper");
        QTest::addColumn<QByteArray>("journal");
        // stage-Hand01, or its aside folder in the add-on folder, is a link
        // to the folder "outside" beside the game folder.
        QTest::addColumn<QString>("link");
        // Files below the test's folder that are still there afterwards.
        QTest::addColumn<QStringList>("kept");
        const QStringList none;
        QTest::newRow("truncated") << "addon-aside:300"_ba << u"truncate"_s << QByteArray() << QString() << none;
        QTest::newRow("garbage") << "addon-aside:300"_ba << u"garbage"_s << QByteArray() << QString() << none;
        QTest::newRow("empty") << "addon-aside:150"_ba << u"empty"_s << QByteArray() << QString() << none;
        QTest::newRow("a name the reader refuses")
            << "addon-aside:300"_ba << u"refused name"_s << QByteArray() << QString() << none;
        QTest::newRow("target the game's settings")
            << QByteArray() << u"hand"_s
            << R"({"kind":"uninstall","target":"WTF","old":["Config.wtf"],"new":[],"record":{"id":"pack"},"committed":true})"_ba
            << QString() << QStringList { u"game/WTF/Config.wtf"_s };
        QTest::newRow("target the game's data")
            << QByteArray() << u"hand"_s
            << R"({"kind":"install","target":"Data","old":["patch.MPQ"],"new":[],"record":{"id":"x","version":"1","dirs":[],"target":"Data"},"committed":true})"_ba
            << QString() << QStringList { u"game/Data/patch.MPQ"_s };
        QTest::newRow("a version with a line break")
            << QByteArray() << u"hand"_s
            << R"({"kind":"install","target":"Interface/AddOns","old":[],"new":[],"record":{"id":"pack","version":"1
evil|1|WTF","dirs":[]},"committed":true})"_ba
            << QString() << none;
        QTest::newRow("aside folder a link out of the game folder")
            << QByteArray() << u"hand"_s
            << R"({"kind":"uninstall","target":"Interface/AddOns","old":["F000"],"new":[],"record":{"id":"pack"},"committed":true})"_ba
            << u"aside"_s << QStringList { u"outside/Foreign/f0.lua"_s };
        QTest::newRow("stage a link to a foreign folder")
            << QByteArray() << u"hand"_s
            << R"({"kind":"install","target":"Interface/AddOns","old":[],"new":["Foreign"],"record":{"id":"pack","version":"2","dirs":["Foreign"]},"committed":true})"_ba
            << u"stage"_s << QStringList { u"outside/Foreign/f0.lua"_s };
        QTest::newRow("a killed save of the record") << QByteArray() << u"save"_s << QByteArray() << QString() << none;
    }

    void untrustedJournals()
    {
        QFETCH(QByteArray, point);
        QFETCH(QString, tamper);
        QFETCH(QByteArray, journal);
        QFETCH(QString, link);
        QFETCH(QStringList, kept);
        QTemporaryDir root;
        const QString game = root.filePath(u"game"_s);
        const QString outside = root.filePath(u"outside"_s);
        QCOMPARE(QProcess::execute(u"cp"_s, { u"-a"_s, withOld, game }), 0);
        QVERIFY(testenv::writeFile(game + u"/WTF/Config.wtf"_s, "SET realmList x"));
        QVERIFY(testenv::writeFile(game + u"/Data/patch.MPQ"_s, "MPQ"));
        QVERIFY(testenv::writeFile(outside + u"/Foreign/f0.lua"_s, "not the game's"));
        const QString stages = game + u"/KestalAddons"_s;
        // What a kill between the save's write and its rename leaves.
        if (tamper == u"save"_s)
            QVERIFY(testenv::writeFile(stages + u"/installed.txt.XjOaGy"_s, "pack|1|F000\n"));
        if (!point.isEmpty())
            QCOMPARE(runChild({ u"--install"_s, game, newArchive }, point), 86);
        QString journalPath;
        if (tamper == u"hand"_s) {
            journalPath = stages + u"/stage-Hand01.swap"_s;
            QVERIFY(testenv::writeFile(journalPath, journal));
            const QString aside = game + u"/Interface/AddOns/.kestal-old-Hand01"_s;
            if (link == u"stage"_s)
                QVERIFY(QFile::link(outside, stages + u"/stage-Hand01"_s));
            else
                QVERIFY(QDir().mkpath(stages + u"/stage-Hand01"_s));
            if (link == u"aside"_s)
                QVERIFY(QFile::link(outside, aside));
        } else if (!point.isEmpty()) {
            const QStringList journals = QDir(stages).entryList({ u"stage-*.swap"_s }, QDir::Files);
            QCOMPARE(journals.size(), 1);
            journalPath = stages + u'/' + journals.first();
            QByteArray bytes = testenv::readFile(journalPath);
            if (tamper == u"truncate"_s) {
                bytes.truncate(bytes.size() / 2);
            } else if (tamper == u"garbage"_s) {
                for (char& c : bytes)
                    c = char(QRandomGenerator::global()->bounded(256));
            } else if (tamper == u"empty"_s) {
                bytes.clear();
            } else {
                QJsonObject o = QJsonDocument::fromJson(bytes).object();
                QJsonArray old = o.value(u"old"_s).toArray();
                old.append(u"../F000"_s);
                o.insert(u"old"_s, old);
                bytes = QJsonDocument(o).toJson(QJsonDocument::Compact);
            }
            QVERIFY(testenv::writeFile(journalPath, bytes));
        }
        const QStringList outsideBefore = QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        settlesAs(game, u"A"_s);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(testenv::readFile(game + u"/KestalAddons/installed.txt"_s).count('\n'), 1);
        for (const QString& path : std::as_const(kept))
            QVERIFY2(QFileInfo::exists(root.filePath(path)), qPrintable(path));
        QCOMPARE(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), outsideBefore);
    }

    // Sixteen kills at random moments while a copy installs the two versions
    // in turn, starting with either: after each, once a center has started,
    // the add-on is whole.
    void randomKillsWhileSwapping()
    {
        QTemporaryDir game;
        const quint32 seed = QRandomGenerator::global()->generate();
        QRandomGenerator random(seed);
        QStringList damage;
        QStringList seen;
        for (int kill = 1; kill <= 16; ++kill) {
            // In a process group of its own, so that the kill takes its
            // extractor too: one left running would go on filling a staging
            // folder while the next start removes it.
            // setsid(1) makes it the leader of a new session in place: its
            // process id is the group's.
            QProcess run;
            const bool oldFirst = random.bounded(2) == 0;
            run.start(u"setsid"_s,
                { QCoreApplication::applicationFilePath(), u"--loop"_s, game.path(), oldFirst ? oldArchive : newArchive,
                    oldFirst ? newArchive : oldArchive });
            QVERIFY(run.waitForStarted(10000));
            QTest::qWait(int(random.bounded(100, 3000)));
            const pid_t group = pid_t(run.processId());
            ::kill(-group, SIGKILL);
            QVERIFY(run.waitForFinished(10000));
            QVERIFY(QTest::qWaitFor([group] { return ::kill(-group, 0) != 0; }, 10000));
            QVERIFY(settleHere(game.path()));
            const Inspection after = inspect(game.path(), temp());
            seen << after.version;
            if (!after.problems.isEmpty())
                damage << u"after kill %1: %2"_s.arg(kill).arg(after.problems.join(u"; "_s));
        }
        qInfo("seed %u, versions after each kill: %s", seed, qPrintable(seen.join(u' ')));
        QVERIFY2(damage.isEmpty(), qPrintable(damage.join(u'\n')));
    }
};

int main(int argc, char* argv[])
{
    static const QList<QByteArray> modes { "--install", "--loop", "--uninstall", "--clear", "--settle" };
    if (argc >= 3 && modes.contains(QByteArray(argv[1])))
        return child(argc, argv);
    QCoreApplication app(argc, argv);
    TestAddonSwapCrash test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_AddonSwapCrash.moc"
