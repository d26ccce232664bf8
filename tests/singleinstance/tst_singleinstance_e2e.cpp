// Two real launchers on a real X server (Xvfb, no window manager): a launcher
// waiting at its login survives a second start, while its twin, a launcher
// that shows no window at all, is ended by the second start.
#include "support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTest>

class TestSingleInstanceE2e : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void launcherAtLoginSurvivesSecondStart();
    void launcherWithoutWindowIsEnded();

private:
    QProcess* startLauncher(const QString& platform);
    static void stop(QProcess* p);

    testenv::TempFolder m_root;
    QString m_launcher;
    QString m_display;
    QProcess m_xvfb;
};

void TestSingleInstanceE2e::initTestCase()
{
    QVERIFY(qEnvironmentVariableIsSet("KESTAL_ISOLATED"));
    // A copy, not a link: the guard compares image paths and folders.
    const QString appDir = m_root.file(QStringLiteral("app"));
    QVERIFY(QDir().mkpath(appDir));
    m_launcher = appDir + QStringLiteral("/Kestal");
    QVERIFY(QFile::copy(qEnvironmentVariable("KESTAL_LAUNCHER"), m_launcher));

    // The boss key gives the hidden main window a native handle, so the login
    // dialog gets an owner: exactly the case that must still count as alive.
    QSettings settings(QStringLiteral("Kestal"), QStringLiteral("Launcher"));
    settings.setValue(QStringLiteral("bosskey_enabled"), true);
    settings.setValue(QStringLiteral("bosskey_key"), 9);
    settings.sync();

    m_xvfb.start(QStringLiteral("Xvfb"),
        {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
            QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1280x800x24")});
    QVERIFY(m_xvfb.waitForStarted(5000));
    QTRY_VERIFY_WITH_TIMEOUT(m_xvfb.canReadLine(), 10000);
    m_display = QStringLiteral(":") + QString::fromLatin1(m_xvfb.readLine().trimmed());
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
    // Past the 7.3 s after which a launcher without a usable window is ended.
    QTest::qWait(8500);
    QCOMPARE(first->state(), QProcess::Running);

    QProcess* second = startLauncher(QStringLiteral("xcb"));
    QVERIFY(second);
    QVERIFY2(second->waitForFinished(20000), "the second launcher should give way to the first");
    QCOMPARE(second->exitStatus(), QProcess::NormalExit);
    QCOMPARE(second->exitCode(), 0);
    QCOMPARE(first->state(), QProcess::Running);
    stop(first);
}

void TestSingleInstanceE2e::launcherWithoutWindowIsEnded()
{
    // The twin: the same launcher on the offscreen platform has no window on
    // the X server, so to a second start it is broken once it is old enough.
    QProcess* broken = startLauncher(QStringLiteral("offscreen"));
    QVERIFY(broken);
    QTest::qWait(8500);
    QCOMPARE(broken->state(), QProcess::Running);

    // A loaded machine can make the broken launcher miss the 1.2 s answer
    // window, which counts as alive; a later start must still end it.
    QProcess* second = nullptr;
    for (int attempt = 0; attempt < 3 && broken->state() == QProcess::Running; ++attempt) {
        stop(second);
        second = startLauncher(QStringLiteral("xcb"));
        QVERIFY(second);
        broken->waitForFinished(15000);
    }
    QVERIFY2(broken->state() == QProcess::NotRunning, "the broken launcher should have been ended");
    QTest::qWait(1000);
    QCOMPARE(second->state(), QProcess::Running);
    stop(second);
}

QTEST_GUILESS_MAIN(TestSingleInstanceE2e)
#include "tst_singleinstance_e2e.moc"
