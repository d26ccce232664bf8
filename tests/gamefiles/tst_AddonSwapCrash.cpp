// Crash safety of the add-on swap: a copy of this program killed at each step
// of an update, a first install, an uninstall and a clear (also while the next
// start undoes or finishes it), and one killed at random moments while it
// installs two versions of a 300-folder add-on in turn, leaves every add-on
// folder its old or its new version, whole, once the next center has
// started; the record names what is on disk and nothing of the swap is left.
#include "gamefiles/AddonCenter.h"
#include "gamefiles/AddonSwap.h"
#include "support/TestEnv.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QThreadPool>
#include <QtTest>

#include <csignal>

using namespace Qt::StringLiterals;

namespace {

constexpr int kFilesPerFolder = 5;

// One version of the add-on: its folders, each with five files whose
// content names the version, the folder and the file.
struct Version {
    char tag;
    int first;
    int count;
};
// Twenty folders only the old version has, twenty only the new one.
constexpr Version kOld { 'A', 0, 300 };
constexpr Version kNew { 'B', 20, 300 };

QString folderName(int i)
{
    return u"F%1"_s.arg(i, 3, 10, QChar(u'0'));
}

QStringList foldersOf(const Version& v)
{
    QStringList names;
    for (int i = v.first; i < v.first + v.count; ++i)
        names << folderName(i);
    return names;
}

QByteArray fileContent(char tag, const QString& folder, int file)
{
    return QByteArray(1, tag) + ' ' + folder.toLatin1() + ' ' + QByteArray::number(file);
}

bool makeArchive(const Version& v, const QString& work, const QString& archive)
{
    const QString in = work + u"/in-"_s + QChar::fromLatin1(v.tag);
    for (const QString& folder : foldersOf(v)) {
        for (int f = 0; f < kFilesPerFolder; ++f) {
            if (!testenv::writeFile(in + u'/' + folder + u"/f%1.lua"_s.arg(f), fileContent(v.tag, folder, f)))
                return false;
        }
    }
    return QProcess::execute(
               u"bsdtar"_s, QStringList { u"-a"_s, u"-c"_s, u"-f"_s, archive, u"-C"_s, in } + foldersOf(v))
        == 0;
}

// What the game folder holds once a center has started: which version of
// the add-on ("A", "B" or "none") and whatever is wrong with it.
struct Inspection {
    QString version;
    QStringList problems;
};

Inspection inspect(const QString& gameDir)
{
    Inspection out;
    const QString addons = gameDir + u"/Interface/AddOns"_s;
    QMap<QChar, QStringList> byVersion;
    for (const QFileInfo& folder :
        QDir(addons).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        const QString name = folder.fileName();
        if (!folder.isDir()) {
            out.problems << u"not a folder: "_s + name;
            continue;
        }
        const QStringList files = QDir(folder.filePath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        QString tags;
        for (const QString& file : files) {
            const QByteArray bytes = testenv::readFile(folder.filePath() + u'/' + file);
            const QChar tag = bytes.isEmpty() ? QChar(u'?') : QChar::fromLatin1(bytes.at(0));
            if (!tags.contains(tag))
                tags += tag;
        }
        if (files.size() != kFilesPerFolder || tags.size() != 1) {
            out.problems
                << u"%1 holds %2 of %3 files (%4)"_s.arg(name).arg(files.size()).arg(kFilesPerFolder).arg(tags);
            continue;
        }
        byVersion[tags.at(0)] << name;
    }
    if (byVersion.size() > 1)
        out.problems << u"folders of both versions"_s;
    if (byVersion.isEmpty()) {
        out.version = u"none"_s;
    } else {
        const QChar tag = byVersion.lastKey();
        out.version = tag;
        const Version v = tag == u'A' ? kOld : kNew;
        const QStringList expected = foldersOf(v);
        const QStringList present = byVersion.value(tag);
        int missing = 0;
        for (const QString& name : expected)
            missing += present.contains(name) ? 0 : 1;
        if (missing > 0)
            out.problems << u"%1 of %2 folders of version %3 missing"_s.arg(missing).arg(expected.size()).arg(tag);
    }
    // The record names the add-on exactly when it is on disk, with every
    // folder of it.
    const QList<AddonInstalled> records = AddonSwap::readRegistry(gameDir);
    if (out.version == u"none"_s) {
        if (!records.isEmpty())
            out.problems << u"recorded although nothing is installed"_s;
    } else if (records.size() != 1) {
        out.problems << u"%1 records for an installed add-on"_s.arg(records.size());
    } else {
        for (const QString& name : foldersOf(out.version == u"A"_s ? kOld : kNew)) {
            if (!records.first().dirs.contains(name)) {
                out.problems << u"record lacks "_s + name;
                break;
            }
        }
    }
    const QStringList kept
        = QDir(gameDir + u"/KestalAddons"_s).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString& name : kept) {
        // A kill between making a stage's lock file and writing the holder's
        // id into it leaves the file empty, as a power cut does; the next
        // start cannot tell it from a lock being made right now, so it stays
        // until it is a minute old. Only that: an empty lock of a stage that
        // is itself gone.
        const QFileInfo entry(gameDir + u"/KestalAddons/"_s + name);
        const bool emptyStageLock = name.startsWith(u"stage-"_s) && name.endsWith(u".lock"_s) && entry.isFile()
            && entry.size() == 0 && !kept.contains(name.chopped(5));
        if (name != u"installed.txt"_s && !emptyStageLock)
            out.problems << u"left behind: KestalAddons/"_s + name;
    }
    return out;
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
        QTest::newRow("update, journal written") << install << true << "addon-journal"_ba
                                                 << ""_ba << u"A"_s;
        QTest::newRow("update, first old aside") << install << true << "addon-aside:1"_ba
                                                 << ""_ba << u"A"_s;
        QTest::newRow("update, half the old aside") << install << true << "addon-aside:150"_ba
                                                    << ""_ba << u"A"_s;
        QTest::newRow("update, all old aside") << install << true << "addon-aside:300"_ba
                                               << ""_ba << u"A"_s;
        QTest::newRow("update, first new in") << install << true << "addon-placed:1"_ba
                                              << ""_ba << u"A"_s;
        QTest::newRow("update, half the new in") << install << true << "addon-placed:150"_ba
                                                 << ""_ba << u"A"_s;
        QTest::newRow("update, half in, killed undoing") << install << true << "addon-placed:150"_ba
                                                         << "addon-restored:200"_ba << u"A"_s;
        QTest::newRow("update, all new in") << install << true << "addon-placed:300"_ba
                                            << ""_ba << u"B"_s;
        QTest::newRow("update, recorded") << install << true << "addon-recorded"_ba
                                          << ""_ba << u"B"_s;
        QTest::newRow("update, mid delete of the old") << install << true << "addon-deleting:3"_ba
                                                       << ""_ba << u"B"_s;
        QTest::newRow("first install, half in") << install << false << "addon-placed:150"_ba
                                                << ""_ba << u"none"_s;
        const QString uninstall = u"--uninstall"_s;
        QTest::newRow("uninstall, journal written") << uninstall << true << "addon-journal"_ba
                                                    << ""_ba << u"none"_s;
        QTest::newRow("uninstall, half aside") << uninstall << true << "addon-aside:150"_ba
                                               << ""_ba << u"none"_s;
        QTest::newRow("uninstall, half aside, killed finishing") << uninstall << true << "addon-aside:150"_ba
                                                                 << "addon-aside:50"_ba << u"none"_s;
        QTest::newRow("uninstall, mid delete") << uninstall << true << "addon-deleting:3"_ba
                                               << ""_ba << u"none"_s;
        const QString clear = u"--clear"_s;
        QTest::newRow("clear, half aside") << clear << true << "addon-aside:150"_ba
                                           << ""_ba << u"none"_s;
        QTest::newRow("clear, recorded") << clear << true << "addon-recorded"_ba
                                         << ""_ba << u"none"_s;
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
        QStringList args { operation, game.path() };
        if (operation == u"--install"_s)
            args << newArchive;
        QCOMPARE(runChild(args, point, &output), 86);
        QVERIFY2(output.contains(QByteArray("fault point " + point)), output.constData());
        if (!settlePoint.isEmpty()) {
            QCOMPARE(runChild({ u"--settle"_s, game.path() }, settlePoint, &output), 86);
            QVERIFY2(output.contains(QByteArray("fault point " + settlePoint)), output.constData());
        }
        QVERIFY(settleHere(game.path()));
        const Inspection after = inspect(game.path());
        QVERIFY2(after.problems.isEmpty(), qPrintable(after.problems.join(u"; "_s)));
        QCOMPARE(after.version, expected);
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
                { QCoreApplication::applicationFilePath(), u"--loop"_s, game.path(),
                    oldFirst ? oldArchive : newArchive, oldFirst ? newArchive : oldArchive });
            QVERIFY(run.waitForStarted(10000));
            QTest::qWait(int(random.bounded(100, 3000)));
            const pid_t group = pid_t(run.processId());
            ::kill(-group, SIGKILL);
            QVERIFY(run.waitForFinished(10000));
            QVERIFY(QTest::qWaitFor([group] { return ::kill(-group, 0) != 0; }, 10000));
            QVERIFY(settleHere(game.path()));
            const Inspection after = inspect(game.path());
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
