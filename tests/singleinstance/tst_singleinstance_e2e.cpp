// Two real launchers on a real X server (Xvfb, no window manager): a launcher
// waiting at its login survives a second start, while its twin, a launcher
// that shows no window at all, is ended by the second start.
#include "app/SingleInstance.h"
#include "support/TestEnv.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QScopeGuard>
#include <QSettings>
#include <QTest>

namespace {

// The running launcher's own answer to "raise": its uptime in ms, or -1
// while it does not answer. Ready-made waits would guess at how long a
// loaded machine takes to start a launcher; its own clock does not.
qint64 uptimeOfRunningLauncher()
{
    QLocalSocket socket;
    socket.connectToServer(SingleInstanceGuard::serverNameFor(kInstanceKey));
    if (!socket.waitForConnected(1000))
        return -1;
    socket.write("raise\n");
    QByteArray line;
    QDeadlineTimer deadline(5000);
    while (!line.contains('\n') && !deadline.hasExpired()) {
        line += socket.readAll();
        if (!line.contains('\n'))
            socket.waitForReadyRead(100);
    }
    const auto answer = SingleInstanceGuard::parseAnswer(line.left(line.indexOf('\n')));
    return answer ? answer->uptimeMs : -1;
}

// Whether the platform layer sees a window of `pid` that the guard counts
// as usable (the dialogs map their windows some time after they start).
bool showsUsableWindow(qint64 pid)
{
    const auto windows = kestal::platform::topLevelWindowsOf(std::uint32_t(pid));
    if (!windows)
        return false;
    for (const auto& w : *windows) {
        if (SingleInstanceGuard::isUsableWindow(w, std::uint32_t(pid)))
            return true;
    }
    return false;
}

} // namespace

class TestSingleInstanceE2e : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void launcherAtLoginSurvivesSecondStart();
    void launcherWithoutWindowIsEnded();
    void deepTempFolderStillHandsOver();

private:
    QProcess* startLauncher(const QString& platform);
    static void stop(QProcess* p);
    static QByteArray endedHow(const QProcess* p);

    testenv::TempFolder m_root;
    QString m_launcher;
    QString m_display;
    QProcess m_xvfb;
};

void TestSingleInstanceE2e::initTestCase()
{
    QVERIFY(qEnvironmentVariableIsSet("KESTAL_ISOLATED"));
    // A copy, not a link: the guard compares image paths and folders.
    m_launcher = testenv::installLauncher(m_root.file(QStringLiteral("app")));
    QVERIFY(!m_launcher.isEmpty());

    // The boss key gives the hidden main window a native handle, so the login
    // dialog gets an owner: exactly the case that must still count as alive.
    QSettings settings = testenv::userSettings();
    settings.setValue(QStringLiteral("bosskey_enabled"), true);
    settings.setValue(QStringLiteral("bosskey_key"), 9);
    settings.sync();

    // Listening only on the abstract socket, which belongs to this test's
    // network namespace: /tmp/.X11-unix and the display lock files are shared
    // with every other X server on the machine, and servers in other process
    // namespaces take each other's locks for stale and the same number.
    // Without -noreset the server resets whenever its last client leaves
    // (this test's own looks at the windows do), and refuses whoever
    // connects meanwhile.
    m_xvfb.start(QStringLiteral("Xvfb"),
        { QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
            QStringLiteral("-nolisten"), QStringLiteral("unix"), QStringLiteral("-noreset"), QStringLiteral("-screen"),
            QStringLiteral("0"), QStringLiteral("1280x800x24") });
    QVERIFY(m_xvfb.waitForStarted(5000));
    // It names its display once it is set up, which on a loaded machine
    // (keymap compiled, fonts read) can take far longer than when idle; it
    // gets a minute unless it ends first.
    QTRY_VERIFY_WITH_TIMEOUT(m_xvfb.canReadLine() || m_xvfb.state() == QProcess::NotRunning, 60000);
    QVERIFY2(m_xvfb.canReadLine(), m_xvfb.readAllStandardError().constData());
    m_display = QStringLiteral(":") + QString::fromLatin1(m_xvfb.readLine().trimmed());
    // For this test's own look at the windows, through the platform layer.
    qputenv("DISPLAY", m_display.toLocal8Bit());
    // The server names its display before it takes connections.
    QTRY_VERIFY_WITH_TIMEOUT(kestal::platform::topLevelWindowsOf(0).has_value(), 60000);
}

void TestSingleInstanceE2e::cleanupTestCase()
{
    m_xvfb.terminate();
    m_xvfb.waitForFinished(3000);
}

QProcess* TestSingleInstanceE2e::startLauncher(const QString& platform)
{
    auto* p = new QProcess(this);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_display);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
    p->setProcessEnvironment(env);
    p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p->setStandardOutputFile(QProcess::nullDevice());
    p->start(m_launcher, {});
    return p->waitForStarted(5000) ? p : nullptr;
}

QByteArray TestSingleInstanceE2e::endedHow(const QProcess* p)
{
    return QStringLiteral("the launcher ended (status %1, exit code %2)")
        .arg(int(p->exitStatus()))
        .arg(p->exitCode())
        .toUtf8();
}

void TestSingleInstanceE2e::stop(QProcess* p)
{
    if (p && p->state() != QProcess::NotRunning) {
        p->kill();
        p->waitForFinished(3000);
    }
}

void TestSingleInstanceE2e::launcherAtLoginSurvivesSecondStart()
{
    QProcess* first = startLauncher(QStringLiteral("xcb"));
    QVERIFY(first);
    // At its login, and past the 10 s below which the guard gives a young
    // launcher more time: only its window can keep it alive now.
    const auto firstGoneOr
        = [first](const auto& condition) { return first->state() != QProcess::Running || condition(); };
    QTRY_VERIFY_WITH_TIMEOUT(firstGoneOr([first] { return showsUsableWindow(first->processId()); }), 60000);
    QTRY_VERIFY_WITH_TIMEOUT(firstGoneOr([] { return uptimeOfRunningLauncher() >= 10000; }), 60000);
    QVERIFY2(first->state() == QProcess::Running, endedHow(first).constData());

    QProcess* second = startLauncher(QStringLiteral("xcb"));
    QVERIFY(second);
    QVERIFY2(second->waitForFinished(60000), "the second launcher should give way to the first");
    QCOMPARE(second->exitStatus(), QProcess::NormalExit);
    QCOMPARE(second->exitCode(), 0);
    QVERIFY2(first->state() == QProcess::Running, endedHow(first).constData());
    stop(first);
}

void TestSingleInstanceE2e::launcherWithoutWindowIsEnded()
{
    // The twin: the same launcher on the offscreen platform has no window on
    // the X server, so to a second start it is broken once it is old enough.
    QProcess* broken = startLauncher(QStringLiteral("offscreen"));
    QVERIFY(broken);
    QTRY_VERIFY_WITH_TIMEOUT(broken->state() != QProcess::Running || uptimeOfRunningLauncher() >= 10000, 60000);
    QVERIFY2(broken->state() == QProcess::Running, endedHow(broken).constData());

    QProcess* second = startLauncher(QStringLiteral("xcb"));
    QVERIFY(second);
    QVERIFY2(broken->waitForFinished(60000), "the broken launcher should have been ended");
    // The second one took over and runs on.
    QTRY_VERIFY_WITH_TIMEOUT(second->state() != QProcess::Running || showsUsableWindow(second->processId()), 60000);
    QVERIFY2(second->state() == QProcess::Running, endedHow(second).constData());
    stop(second);
}

void TestSingleInstanceE2e::deepTempFolderStillHandsOver()
{
    // Both launchers in a temporary folder of 200 characters, too deep for a
    // socket file: the first must still listen, so the second finds it,
    // raises it and gives way, instead of ending it as a stuck copy. (A
    // window shows only after the guard is through.)
    QString deep = m_root.file(QStringLiteral("deep-"));
    deep += QString(200 - deep.size(), u'd');
    QVERIFY(QDir().mkpath(deep));
    const QByteArray oldTmp = qgetenv("TMPDIR");
    const auto restore = qScopeGuard([oldTmp] { qputenv("TMPDIR", oldTmp); });
    qputenv("TMPDIR", deep.toLocal8Bit());

    QProcess* first = startLauncher(QStringLiteral("xcb"));
    QVERIFY(first);
    const auto firstGoneOr
        = [first](const auto& condition) { return first->state() != QProcess::Running || condition(); };
    QTRY_VERIFY_WITH_TIMEOUT(firstGoneOr([first] { return showsUsableWindow(first->processId()); }), 60000);
    QVERIFY2(first->state() == QProcess::Running, endedHow(first).constData());

    QProcess* second = startLauncher(QStringLiteral("xcb"));
    QVERIFY(second);
    QTRY_VERIFY_WITH_TIMEOUT(second->state() == QProcess::NotRunning || first->state() != QProcess::Running, 60000);
    QVERIFY2(first->state() == QProcess::Running, endedHow(first).constData());
    QCOMPARE(second->state(), QProcess::NotRunning);
    QCOMPARE(second->exitStatus(), QProcess::NormalExit);
    QCOMPARE(second->exitCode(), 0);
    stop(first);
}

QTEST_GUILESS_MAIN(TestSingleInstanceE2e)
#include "tst_singleinstance_e2e.moc"
