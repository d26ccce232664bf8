// The single-instance guard against scripted running instances: answers in
// pieces, garbage, young and old instances without windows, and a process id
// that is not ours; and against another user of the machine, who plants
// something where the guard's socket goes or answers in a launcher's place.
#include "app/SingleInstance.h"

#include "platform/Processes.h"
#include "support/TestEnv.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QUuid>
#include <QWidget>

#include <atomic>
#include <cstdio>

namespace platform = kestal::platform;

namespace {

// A running "instance" on its own thread, answering each connection with
// scripted chunks (the guard blocks the test's own thread while it probes).
class ScriptedInstance : public QThread {
public:
    // `instant`: the whole answer the moment the other side has connected,
    // usually before its request is out; the line stays until it hangs up.
    ScriptedInstance(QString name, QList<QByteArray> chunks, bool instant = false)
        : m_name(std::move(name))
        , m_chunks(std::move(chunks))
        , m_instant(instant)
    {
    }
    ~ScriptedInstance() override
    {
        requestInterruption();
        quit();
        wait();
    }
    std::atomic<int> connections { 0 };
    std::atomic<bool> listening { false };

protected:
    void run() override
    {
        QLocalServer server;
        QLocalServer::removeServer(m_name);
        if (!server.listen(m_name))
            return;
        listening = true;
        if (m_instant) {
            while (!isInterruptionRequested()) {
                if (!server.waitForNewConnection(50))
                    continue;
                std::unique_ptr<QLocalSocket> s(server.nextPendingConnection());
                ++connections;
                s->write(m_chunks.join());
                s->waitForBytesWritten(1000);
                s->waitForDisconnected(3000);
            }
            return;
        }
        QObject::connect(&server, &QLocalServer::newConnection, &server, [&] {
            while (QLocalSocket* s = server.nextPendingConnection()) {
                ++connections;
                int delay = 0;
                for (const QByteArray& chunk : std::as_const(m_chunks)) {
                    QTimer::singleShot(delay, s, [s, chunk] {
                        s->write(chunk);
                        s->flush();
                    });
                    delay += 150;
                }
            }
        });
        exec();
    }

private:
    QString m_name;
    QList<QByteArray> m_chunks;
    bool m_instant;
};

// Pauses shortened; the answer wait can be stretched for cases that must see
// the answer even on a loaded machine.
SingleInstanceGuard::Timings quickTimings(int answerMs = 1200)
{
    SingleInstanceGuard::Timings t;
    t.answerMs = answerMs;
    t.firstCheckPauseMs = 10;
    t.secondCheckPauseMs = 10;
    t.exitPollMs = 50;
    t.afterEndPauseMs = 10;
    t.afterCopiesPauseMs = 10;
    return t;
}

std::optional<std::vector<platform::TopLevelWindow>> noWindows(std::uint32_t)
{
    return std::vector<platform::TopLevelWindow> {};
}

std::optional<std::vector<platform::TopLevelWindow>> aUsableWindow(std::uint32_t)
{
    platform::TopLevelWindow w;
    w.visible = true;
    return std::vector<platform::TopLevelWindow> { w };
}

// Where the guard's socket for `key` goes.
QString serverName(const QString& key)
{
    return SingleInstanceGuard::serverNameFor(key);
}

// A user of the machine other than the one the tests run as.
const QString kOtherUid = QStringLiteral("12345");

QStringList asOtherUser(const QString& program, const QStringList& args)
{
    return QStringList { QStringLiteral("--reuid=") + kOtherUid, QStringLiteral("--regid=") + kOtherUid,
        QStringLiteral("--clear-groups"), QStringLiteral("--"), program }
    + args;
}

// The first line a child program prints, or empty when it ends or stays
// silent.
QByteArray firstLine(QProcess* p)
{
    const bool said = QTest::qWaitFor([p] { return p->canReadLine() || p->state() == QProcess::NotRunning; }, 60000);
    return said && p->canReadLine() ? p->readLine().trimmed() : QByteArray();
}

void stop(QProcess* p)
{
    if (p && p->state() != QProcess::NotRunning) {
        p->kill();
        p->waitForFinished(3000);
    }
}

// Puts TMPDIR and XDG_RUNTIME_DIR back as they were when the guard goes.
[[nodiscard]] auto keepTempFolders()
{
    return qScopeGuard([tmp = qgetenv("TMPDIR"), runtime = qgetenv("XDG_RUNTIME_DIR")] {
        qputenv("TMPDIR", tmp);
        qputenv("XDG_RUNTIME_DIR", runtime);
    });
}

} // namespace

class TestSingleInstance : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void parseAnswer_data();
    void parseAnswer();
    void usableWindow_data();
    void usableWindow();
    void firstLauncherTakesTheNameAndAnswers();
    void onlyThisUserMayConnect();
    void scriptedInstance_data();
    void scriptedInstance();
    void quickAnswerIsRead_data();
    void quickAnswerIsRead();
    void brokenCopyOfOurselvesIsEnded();
    void unknownWindowsNeverEndAnything();
    void deepTempFolder_data();
    void deepTempFolder();
    void noPrivateFolderEndsNothing_data();
    void noPrivateFolderEndsNothing();
    void otherUsersAnswerIsNotHeeded_data();
    void otherUsersAnswerIsNotHeeded();

private:
    QString uniqueName() const
    {
        static int n = 0;
        return QStringLiteral("kestal-test-%1-%2").arg(QCoreApplication::applicationPid()).arg(++n);
    }
    // Owned by the test object; null when it did not start within 5 s.
    QProcess* startChild(const QString& program, const QStringList& args);

    // This test program where another user may run it: a folder of its own,
    // so its copies there are the same-folder copies of a launcher.
    QString m_copy;
    QString m_ownUid;
    bool m_canActAsOtherUser = false;
};

void TestSingleInstance::initTestCase()
{
    QVERIFY(qEnvironmentVariableIsSet("KESTAL_ISOLATED"));
    // Things are planted in /tmp below: never in the one the machine shares.
    QString error;
    QVERIFY2(testenv::mountOwnSharedTmp(&error), qPrintable(error));
    // Nothing the cases use went with the old /tmp, wherever the clone and
    // the test's own folders live: a temporary folder gone would put what
    // they make at the top of the file system.
    for (const QString& path : { QCoreApplication::applicationFilePath(), qEnvironmentVariable("TMPDIR"),
             qEnvironmentVariable("XDG_RUNTIME_DIR"), qEnvironmentVariable("HOME") })
        QVERIFY2(QFileInfo(path).exists(), qPrintable(path));

    QTemporaryFile own;
    QVERIFY(own.open());
    m_ownUid = QString::number(QFileInfo(own.fileName()).ownerId());
    m_copy = QStringLiteral("/tmp/kestal-test-app/") + QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    QVERIFY(testenv::copyProgram(QCoreApplication::applicationFilePath(), m_copy));
    // Only root can be another user (as CI is); elsewhere those cases skip.
    m_canActAsOtherUser = QProcess::execute(QStringLiteral("setpriv"), asOtherUser(QStringLiteral("true"), {})) == 0;
}

void TestSingleInstance::parseAnswer_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("isAnswer");
    QTest::addColumn<uint>("pid");
    QTest::addColumn<qint64>("uptime");
    QTest::newRow("full") << QByteArray("ok 1234 5678") << true << 1234u << qint64(5678);
    QTest::newRow("extra blanks") << QByteArray("ok   42    7 ") << true << 42u << qint64(7);
    QTest::newRow("no uptime") << QByteArray("ok 42") << true << 42u << qint64(-1);
    QTest::newRow("negative uptime") << QByteArray("ok 42 -5") << true << 42u << qint64(-1);
    QTest::newRow("text pid") << QByteArray("ok abc 100") << true << 0u << qint64(100);
    QTest::newRow("not ok") << QByteArray("hello") << false << 0u << qint64(-1);
    QTest::newRow("ok without blank") << QByteArray("ok") << false << 0u << qint64(-1);
}

void TestSingleInstance::parseAnswer()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, isAnswer);
    const auto answer = SingleInstanceGuard::parseAnswer(line);
    QCOMPARE(answer.has_value(), isAnswer);
    if (answer) {
        QTEST(uint(answer->pid), "pid");
        QTEST(answer->uptimeMs, "uptime");
    }
}

void TestSingleInstance::usableWindow_data()
{
    QTest::addColumn<bool>("visible");
    QTest::addColumn<bool>("tool");
    QTest::addColumn<bool>("hung");
    QTest::addColumn<bool>("hasOwner");
    QTest::addColumn<bool>("ownerVisible");
    QTest::addColumn<uint>("ownerPid");
    QTest::addColumn<bool>("usable");
    QTest::newRow("plain main window") << true << false << false << false << false << 0u << true;
    QTest::newRow("hidden") << false << false << false << false << false << 0u << false;
    QTest::newRow("tool window") << true << true << false << false << false << 0u << false;
    QTest::newRow("hung") << true << false << true << false << false << 0u << false;
    QTest::newRow("login under hidden main window") << true << false << false << true << false << 7u << true;
    QTest::newRow("dialog over visible window") << true << false << false << true << true << 7u << false;
    QTest::newRow("owned by another process") << true << false << false << true << false << 8u << false;
}

void TestSingleInstance::usableWindow()
{
    platform::TopLevelWindow w;
    QFETCH(bool, visible);
    QFETCH(bool, tool);
    QFETCH(bool, hung);
    QFETCH(bool, hasOwner);
    QFETCH(bool, ownerVisible);
    QFETCH(uint, ownerPid);
    w.visible = visible;
    w.toolWindow = tool;
    w.hung = hung;
    w.hasOwner = hasOwner;
    w.ownerVisible = ownerVisible;
    w.ownerPid = ownerPid;
    QTEST(SingleInstanceGuard::isUsableWindow(w, 7), "usable");
}

void TestSingleInstance::firstLauncherTakesTheNameAndAnswers()
{
    const QString name = uniqueName();
    QElapsedTimer started;
    started.start();
    QWidget* raised = nullptr;
    SingleInstanceGuard first(&started, [&] { return raised; });
    first.setServerName(name);
    first.setTimings(quickTimings());
    QVERIFY(!first.acquireSingleInstance());
    QVERIFY(first.isListening());

    // A raw client sees the answer line of the running side.
    QLocalSocket client;
    client.connectToServer(serverName(name));
    QVERIFY(client.waitForConnected(1000));
    client.write("raise\n");
    QTRY_VERIFY2(client.canReadLine(),
        qPrintable(client.errorString() + QString::number(client.state()) + QString::number(client.bytesAvailable())));
    const auto answer = SingleInstanceGuard::parseAnswer(client.readLine().trimmed());
    QVERIFY(answer);
    QCOMPARE(qint64(answer->pid), QCoreApplication::applicationPid());
    QVERIFY(answer->uptimeMs >= 0);
}

void TestSingleInstance::onlyThisUserMayConnect()
{
    // Whoever can connect may ask for our process id and bring us forward:
    // the socket is this user's alone. (Reaching a socket needs its write
    // permission; support/isolate sets the usual mask, 022.)
    const auto othersMayReach = [](const QString& socketPath) {
        const QFileDevice::Permissions p = QFileInfo(socketPath).permissions();
        return bool(p
            & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
                | QFileDevice::WriteOther | QFileDevice::ExeOther));
    };
    // A server without the option, for comparison: under this mask other
    // users get bits on its socket, so the check below can fail.
    QLocalServer plain;
    QVERIFY(plain.listen(uniqueName()));
    QVERIFY(QFileInfo::exists(plain.fullServerName()));
    QVERIFY(othersMayReach(plain.fullServerName()));

    const QString name = uniqueName();
    SingleInstanceGuard guard(nullptr, {});
    guard.setServerName(name);
    guard.setTimings(quickTimings());
    QVERIFY(!guard.acquireSingleInstance());
    QLocalSocket probe;
    probe.connectToServer(serverName(name));
    QVERIFY(probe.waitForConnected(1000));
    const QString path = probe.fullServerName();
    QVERIFY2(QFileInfo::exists(path), qPrintable(path));
    QVERIFY2(!othersMayReach(path), qPrintable(QString::number(QFileInfo(path).permissions(), 16)));
    QVERIFY(QFileInfo(path).permissions() & QFileDevice::WriteOwner);
}

void TestSingleInstance::scriptedInstance_data()
{
    // Each case is a running side that the guard must leave alone: the new
    // launcher counts it as alive. The pid in the answers is this test's own
    // process with a usable window, or a process that is not a launcher.
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<bool>("withWindow");
    const QByteArray self = QByteArray::number(QCoreApplication::applicationPid());
    QTest::newRow("answer in two pieces")
        << QList<QByteArray> { "ok " + self.left(1), self.mid(1) + " 20000\n" } << true;
    QTest::newRow("never completes its line") << QList<QByteArray> { "ok " + self } << false;
    QTest::newRow("garbage") << QList<QByteArray> { "hello\n" } << false;
    QTest::newRow("silent") << QList<QByteArray> {} << false;
    QTest::newRow("no pid") << QList<QByteArray> { "ok x 20000\n" } << false;
    QTest::newRow("young without window") << QList<QByteArray> { "ok " + self + " 5000\n" } << false;
}

void TestSingleInstance::scriptedInstance()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(bool, withWindow);
    const QString name = uniqueName();
    ScriptedInstance instance(serverName(name), chunks);
    instance.start();
    QTRY_VERIFY(instance.listening);

    SingleInstanceGuard guard(nullptr, {});
    guard.setServerName(name);
    guard.setTimings(quickTimings(3000));
    guard.setWindowLister([withWindow](std::uint32_t) {
        std::vector<platform::TopLevelWindow> windows;
        if (withWindow) {
            platform::TopLevelWindow w;
            w.visible = true;
            windows.push_back(w);
        }
        return std::optional(windows);
    });
    QVERIFY(guard.acquireSingleInstance());
    QVERIFY(!guard.isListening());
    QVERIFY(instance.connections >= 1);
    instance.quit();
    instance.wait();
}

void TestSingleInstance::quickAnswerIsRead_data()
{
    QTest::addColumn<bool>("realGuard");
    QTest::newRow("scripted side answering at once") << false;
    QTest::newRow("a running launcher's guard") << true;
}

void TestSingleInstance::quickAnswerIsRead()
{
    // A running launcher answers the moment it is connected to, often before
    // the new one has finished sending its request. The answer must still be
    // read: a lost one counts a broken launcher as alive and keeps the
    // player locked out of a working one. Many rounds, since it is a race.
    QFETCH(bool, realGuard);
    const QString name = uniqueName();
    const QByteArray self = QByteArray::number(QCoreApplication::applicationPid());
    ScriptedInstance scripted(serverName(name), { "ok " + self + " 20000\n" }, true);
    // The running launcher's guard on a thread of its own, with its own
    // event loop to answer from.
    QElapsedTimer started;
    started.start();
    QThread runningThread;
    const auto stopRunning = qScopeGuard([&] {
        runningThread.quit();
        runningThread.wait();
    });
    if (realGuard) {
        auto* running = new SingleInstanceGuard(&started, {});
        running->moveToThread(&runningThread);
        connect(&runningThread, &QThread::finished, running, &QObject::deleteLater);
        running->setServerName(name);
        running->setTimings(quickTimings());
        runningThread.start();
        bool alive = true;
        QMetaObject::invokeMethod(
            running, [&] { alive = running->acquireSingleInstance(); }, Qt::BlockingQueuedConnection);
        QVERIFY(!alive);
    } else {
        scripted.start();
        QTRY_VERIFY(scripted.listening);
    }

    for (int round = 0; round < 200; ++round) {
        SingleInstanceGuard guard(nullptr, {});
        guard.setServerName(name);
        guard.setTimings(quickTimings(3000));
        std::uint32_t looked = 0;
        guard.setWindowLister([&looked](std::uint32_t pid) {
            looked = pid;
            platform::TopLevelWindow w;
            w.visible = true;
            return std::optional(std::vector<platform::TopLevelWindow> { w });
        });
        QVERIFY(guard.acquireSingleInstance());
        QVERIFY2(looked == QCoreApplication::applicationPid(), qPrintable(QStringLiteral("round %1").arg(round)));
    }
}

QProcess* TestSingleInstance::startChild(const QString& program, const QStringList& args)
{
    auto* p = new QProcess(this);
    p->start(program, args);
    return p->waitForStarted(5000) ? p : nullptr;
}

void TestSingleInstance::brokenCopyOfOurselvesIsEnded()
{
    // A copy of this very program that answers with an old uptime and shows
    // no window is a broken launcher: it is ended and the name is taken.
    QProcess* copy = startChild(QCoreApplication::applicationFilePath(), { QStringLiteral("--sleep") });
    QVERIFY(copy);
    const QString name = uniqueName();
    ScriptedInstance instance(serverName(name), { "ok " + QByteArray::number(copy->processId()) + " 20000\n" });
    instance.start();
    QTRY_VERIFY(instance.listening);

    SingleInstanceGuard guard(nullptr, {});
    guard.setServerName(name);
    guard.setTimings(quickTimings(5000));
    guard.setWindowLister(noWindows);
    // The scripted side still holds the name after its "process" died, so the
    // guard may count it alive on a later probe; what matters is the copy.
    const bool countedAlive = guard.acquireSingleInstance();
    QVERIFY2(copy->waitForFinished(10000),
        qPrintable(QStringLiteral("alive=%1 image=%2")
                       .arg(countedAlive)
                       .arg(QString::fromStdString(
                           platform::processImagePath(std::uint32_t(copy->processId())).value_or("?")))));

    // A process that is not this launcher, reported the same way, survives.
    QProcess* stranger = startChild(QStringLiteral("sleep"), { QStringLiteral("30") });
    QVERIFY(stranger);
    const QString name2 = uniqueName();
    ScriptedInstance other(serverName(name2), { "ok " + QByteArray::number(stranger->processId()) + " 20000\n" });
    other.start();
    QTRY_VERIFY(other.listening);
    SingleInstanceGuard guard2(nullptr, {});
    guard2.setServerName(name2);
    guard2.setTimings(quickTimings(5000));
    guard2.setWindowLister(noWindows);
    QVERIFY(guard2.acquireSingleInstance());
    QVERIFY(platform::isProcessRunning(std::uint32_t(stranger->processId())));
    stranger->kill();
    stranger->waitForFinished(3000);
    instance.quit();
    instance.wait();
    other.quit();
    other.wait();
}

void TestSingleInstance::unknownWindowsNeverEndAnything()
{
    QProcess* copy = startChild(QCoreApplication::applicationFilePath(), { QStringLiteral("--sleep") });
    QVERIFY(copy);
    const QString name = uniqueName();
    ScriptedInstance instance(serverName(name), { "ok " + QByteArray::number(copy->processId()) + " 20000\n" });
    instance.start();
    QTRY_VERIFY(instance.listening);
    SingleInstanceGuard guard(nullptr, {});
    guard.setServerName(name);
    guard.setTimings(quickTimings());
    guard.setWindowLister([](std::uint32_t) { return std::optional<std::vector<platform::TopLevelWindow>> {}; });
    QVERIFY(guard.acquireSingleInstance());
    QVERIFY(copy->state() == QProcess::Running);
    copy->kill();
    copy->waitForFinished(3000);
    instance.quit();
    instance.wait();
}

void TestSingleInstance::deepTempFolder_data()
{
    // Where the name goes when the temporary folder has no room for it: the
    // session's runtime folder when it is private, else one of ours in /tmp.
    QTest::addColumn<QString>("runtime");
    QTest::addColumn<bool>("othersMayEnter");
    QTest::addColumn<bool>("inRuntime");
    QTest::newRow("private runtime folder") << QStringLiteral("short") << false << true;
    QTest::newRow("runtime folder others may enter") << QStringLiteral("short") << true << false;
    QTest::newRow("no runtime folder") << QString() << false << false;
    QTest::newRow("runtime folder too deep as well") << QStringLiteral("deep") << false << false;
}

void TestSingleInstance::deepTempFolder()
{
    // A socket file's whole path must fit in 108 bytes. In a temporary folder
    // of 200 characters the first launcher could not listen at all, and the
    // second, finding nobody, took it for a stuck copy and ended it.
    QFETCH(QString, runtime);
    QFETCH(bool, othersMayEnter);
    QFETCH(bool, inRuntime);
    QTemporaryDir shortRoot(QStringLiteral("/tmp/ksi-XXXXXX"));
    QVERIFY(shortRoot.isValid());
    QString deep = QDir::tempPath() + QStringLiteral("/deep-");
    deep += QString(200 - deep.size(), u'd');
    QCOMPARE(deep.size(), 200);
    QVERIFY(QDir().mkpath(deep));
    const auto removeDeep = qScopeGuard([deep] { QDir(deep).removeRecursively(); });

    QString runtimeDir;
    if (runtime == QStringLiteral("short"))
        runtimeDir = shortRoot.filePath(QStringLiteral("run"));
    else if (runtime == QStringLiteral("deep"))
        runtimeDir = deep + QStringLiteral("/run");
    if (!runtimeDir.isEmpty()) {
        QVERIFY(QDir().mkpath(runtimeDir));
        QFileDevice::Permissions p = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
        if (othersMayEnter)
            p |= QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther;
        QVERIFY(QFile::setPermissions(runtimeDir, p));
    }
    const QByteArray oldTmp = qgetenv("TMPDIR");
    const QByteArray oldRuntime = qgetenv("XDG_RUNTIME_DIR");
    const auto restore = qScopeGuard([&] {
        qputenv("TMPDIR", oldTmp);
        qputenv("XDG_RUNTIME_DIR", oldRuntime);
    });
    qputenv("TMPDIR", deep.toLocal8Bit());
    if (runtimeDir.isEmpty())
        qunsetenv("XDG_RUNTIME_DIR");
    else
        qputenv("XDG_RUNTIME_DIR", runtimeDir.toLocal8Bit());
    QCOMPARE(QDir::tempPath(), deep);

    // Other test programs on this machine may use the same folder in /tmp.
    const QString key = QStringLiteral("kestal-test-") + QUuid::createUuid().toString(QUuid::Id128);
    const QString name = SingleInstanceGuard::serverNameFor(key);
    QVERIFY2(name.startsWith(u'/'), qPrintable(name));
    QVERIFY2(QFile::encodeName(name).size() < 108, qPrintable(name));
    QCOMPARE(!runtimeDir.isEmpty() && name.startsWith(runtimeDir + u'/'), inRuntime);
    const QFileDevice::Permissions othersBits = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
        | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    QVERIFY(!(QFileInfo(QFileInfo(name).absolutePath()).permissions() & othersBits));

    // The first launcher's guard on a thread of its own, with its own event
    // loop to answer from while the second one's probe blocks this thread.
    QElapsedTimer started;
    started.start();
    QThread runningThread;
    const auto stopRunning = qScopeGuard([&] {
        runningThread.quit();
        runningThread.wait();
    });
    auto* first = new SingleInstanceGuard(&started, {});
    first->moveToThread(&runningThread);
    connect(&runningThread, &QThread::finished, first, &QObject::deleteLater);
    first->setServerName(key);
    first->setTimings(quickTimings());
    runningThread.start();
    bool alive = true;
    bool listening = false;
    QMetaObject::invokeMethod(
        first,
        [&] {
            alive = first->acquireSingleInstance();
            listening = first->isListening();
        },
        Qt::BlockingQueuedConnection);
    QVERIFY(!alive);
    QVERIFY(listening);

    // The second finds the first, which answers with its own process id.
    SingleInstanceGuard second(nullptr, {});
    second.setServerName(key);
    second.setTimings(quickTimings(3000));
    std::uint32_t looked = 0;
    second.setWindowLister([&looked](std::uint32_t pid) {
        looked = pid;
        platform::TopLevelWindow w;
        w.visible = true;
        return std::optional(std::vector<platform::TopLevelWindow> { w });
    });
    QVERIFY(second.acquireSingleInstance());
    QCOMPARE(qint64(looked), QCoreApplication::applicationPid());
}

void TestSingleInstance::noPrivateFolderEndsNothing_data()
{
    // What another user (or a slip) may have put where the guard's own folder
    // in /tmp goes, with no runtime folder and a temporary folder too deep
    // for a socket: none of it is a place of this user's alone.
    QTest::addColumn<QString>("planted");
    QTest::newRow("another user's folder") << QStringLiteral("other");
    QTest::newRow("link to a folder of ours") << QStringLiteral("link");
    QTest::newRow("folder open to everyone") << QStringLiteral("open");
    QTest::newRow("plain file") << QStringLiteral("file");
}

void TestSingleInstance::noPrivateFolderEndsNothing()
{
    // Two launchers, copies of this program in a folder of their own, each
    // running the guard. The first could not listen; the second, finding
    // nobody and unable to listen as well, ended every copy of the launcher
    // in its folder, the first among them.
    QFETCH(QString, planted);
    if (planted == QStringLiteral("other") && !m_canActAsOtherUser)
        QSKIP("only root can act as another user");
    const QString own = QStringLiteral("/tmp/kestal-") + m_ownUid;
    const QString linkTarget = QStringLiteral("/tmp/kestal-link-target");
    const auto unplant = [own, linkTarget] {
        QFile::remove(own);
        QDir(own).removeRecursively();
        QDir(linkTarget).removeRecursively();
    };
    unplant();
    const auto cleanUp = qScopeGuard(unplant);
    if (planted == QStringLiteral("other")) {
        QCOMPARE(QProcess::execute(QStringLiteral("setpriv"),
                     asOtherUser(QStringLiteral("mkdir"), { QStringLiteral("-m"), QStringLiteral("700"), own })),
            0);
    } else if (planted == QStringLiteral("link")) {
        QVERIFY(QDir().mkpath(linkTarget));
        QVERIFY(QFile::setPermissions(
            linkTarget, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        QVERIFY(QFile::link(linkTarget, own));
    } else if (planted == QStringLiteral("open")) {
        QVERIFY(QDir().mkpath(own));
        QVERIFY(QFile::setPermissions(own, QFileDevice::Permissions(0x7777)));
    } else {
        QVERIFY(testenv::writeFile(own, "not a folder\n"));
    }

    QString deep = QDir::tempPath() + QStringLiteral("/deep-");
    deep += QString(200 - deep.size(), u'd');
    QVERIFY(QDir().mkpath(deep));
    const auto restore = keepTempFolders();
    qputenv("TMPDIR", deep.toLocal8Bit());
    qunsetenv("XDG_RUNTIME_DIR");
    const QString key = uniqueName();

    QProcess* first = startChild(m_copy, { QStringLiteral("--guard"), key });
    QVERIFY(first);
    const auto stopFirst = qScopeGuard([first] { stop(first); });
    QCOMPARE(firstLine(first), QByteArray("alive=0 listening=0"));
    QProcess* second = startChild(m_copy, { QStringLiteral("--guard"), key });
    QVERIFY(second);
    const auto stopSecond = qScopeGuard([second] { stop(second); });
    QCOMPARE(firstLine(second), QByteArray("alive=0 listening=0"));
    QVERIFY2(platform::isProcessRunning(std::uint32_t(first->processId())), "the second start ended the first");
    // Each says that it runs without the guard.
    for (QProcess* p : { first, second }) {
        QByteArray said;
        QTRY_VERIFY2((said += p->readAllStandardError()).contains("no folder of this user's alone"), said.constData());
    }
}

void TestSingleInstance::otherUsersAnswerIsNotHeeded_data()
{
    // Another user's server, answering as a launcher does, where the guard's
    // socket went with TMPDIR unset (a fixed name straight in the shared
    // /tmp), or put into the guard's own folder. It names a process with a
    // window (the new launcher gave way and showed nothing), or a copy of
    // ours without one (the copy was ended).
    QTest::addColumn<bool>("inOwnFolder");
    QTest::addColumn<bool>("namesOurCopy");
    QTest::newRow("shared /tmp, a process with a window") << false << false;
    QTest::newRow("shared /tmp, our copy without a window") << false << true;
    QTest::newRow("own folder, a process with a window") << true << false;
    QTest::newRow("own folder, our copy without a window") << true << true;
}

void TestSingleInstance::otherUsersAnswerIsNotHeeded()
{
    QFETCH(bool, inOwnFolder);
    QFETCH(bool, namesOurCopy);
    if (!m_canActAsOtherUser)
        QSKIP("only root can act as another user");
    const auto restore = keepTempFolders();
    qunsetenv("TMPDIR");
    qunsetenv("XDG_RUNTIME_DIR");
    QCOMPARE(QDir::tempPath(), QStringLiteral("/tmp"));
    const QString key = uniqueName();

    QProcess* copy
        = namesOurCopy ? startChild(QCoreApplication::applicationFilePath(), { QStringLiteral("--sleep") }) : nullptr;
    QVERIFY(!namesOurCopy || copy);
    const auto stopCopy = qScopeGuard([copy] { stop(copy); });
    const qint64 named = copy ? copy->processId() : QCoreApplication::applicationPid();
    const QString squatted = QStringLiteral("/tmp/") + (inOwnFolder ? QStringLiteral("squat-") : QString()) + key;
    QProcess* squatter = startChild(QStringLiteral("setpriv"),
        asOtherUser(m_copy, { QStringLiteral("--squat"), squatted, QStringLiteral("ok %1 20000").arg(named) }));
    QVERIFY(squatter);
    const auto stopSquatter = qScopeGuard([squatter] { stop(squatter); });
    QCOMPARE(firstLine(squatter), QByteArray("listening"));
    if (inOwnFolder) {
        const QString ours = serverName(key);
        QCOMPARE(QFileInfo(ours).absolutePath(), QStringLiteral("/tmp/kestal-") + m_ownUid);
        QVERIFY(QFile::rename(squatted, ours));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("is not served by this user")));
    }

    SingleInstanceGuard guard(nullptr, {});
    guard.setServerName(key);
    guard.setTimings(quickTimings(3000));
    guard.setWindowLister(namesOurCopy ? noWindows : aUsableWindow);
    QVERIFY2(!guard.acquireSingleInstance(), "gave way to another user's answer");
    QVERIFY(guard.isListening());
    if (copy)
        QVERIFY2(platform::isProcessRunning(std::uint32_t(copy->processId())), "another user's answer ended our copy");
}

int main(int argc, char** argv)
{
    // The stand-in for a broken launcher: a copy of this program that waits.
    if (argc > 1 && qstrcmp(argv[1], "--sleep") == 0) {
        QThread::sleep(30);
        return 0;
    }
    // A launcher's guard in a process of its own: it says what it found, then
    // answers as a running launcher does.
    if (argc > 2 && qstrcmp(argv[1], "--guard") == 0) {
        QCoreApplication app(argc, argv);
        QElapsedTimer started;
        started.start();
        SingleInstanceGuard guard(&started, {});
        guard.setServerName(QString::fromLocal8Bit(argv[2]));
        const bool alive = guard.acquireSingleInstance();
        std::printf("alive=%d listening=%d\n", int(alive), int(guard.isListening()));
        std::fflush(stdout);
        return alive ? 0 : app.exec();
    }
    // A server on a socket path of the caller's choice that answers every
    // connection with the given line, as a launcher does.
    if (argc > 3 && qstrcmp(argv[1], "--squat") == 0) {
        QCoreApplication app(argc, argv);
        QLocalServer server;
        const bool listening = server.listen(QString::fromLocal8Bit(argv[2]));
        std::printf("%s\n", listening ? "listening" : qPrintable(server.errorString()));
        std::fflush(stdout);
        if (!listening)
            return 1;
        const QByteArray answer = QByteArray(argv[3]) + '\n';
        QObject::connect(&server, &QLocalServer::newConnection, &server, [&server, &answer] {
            while (QLocalSocket* s = server.nextPendingConnection()) {
                s->write(answer);
                s->flush();
            }
        });
        return app.exec();
    }
    QApplication app(argc, argv);
    TestSingleInstance test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_singleinstance.moc"
