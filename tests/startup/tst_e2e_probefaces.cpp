// The screenshot and automation faces of the real launcher enter as their own
// account and never sign in a saved one behind it; a normal start with the
// same saved login does sign in (the twin that shows the test can see it).
#include "base/AppConfig.h"
#include "support/DevService.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// How long a launcher may take to come up, enter or sign in, and end: on a
// loaded machine its start (fonts, style sheet, the single-instance check)
// alone takes many seconds. Every wait below ends at its event; only a
// broken run waits this long.
constexpr int kLauncherWaitMs = 60000;

int loginRequests(DevService& service)
{
    int n = 0;
    for (const QJsonValue& v : service.received(u"gamesite"_s))
        n += v.toObject().value("path"_L1).toString() == "/api/public/login"_L1 ? 1 : 0;
    return n;
}

} // namespace

class TestProbeFaces : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void screenshotSendsNoLogin();
    void automationSendsNoLogin();
    void normalStartSignsIn();

private:
    QProcess* start(const QStringList& args, const QString& shotMs = QString());

    QTemporaryDir m_root;
    QString m_launcher;
    std::unique_ptr<DevService> m_service;
};

void TestProbeFaces::initTestCase()
{
    QVERIFY(qEnvironmentVariableIsSet("KESTAL_ISOLATED"));
    m_launcher = m_root.filePath(u"Kestal"_s);
    QVERIFY(QFile::copy(qEnvironmentVariable("KESTAL_LAUNCHER"), m_launcher));
    QVERIFY(QFile::setPermissions(m_launcher, QFile::permissions(qEnvironmentVariable("KESTAL_LAUNCHER"))));
    m_service = std::make_unique<DevService>();
    QVERIFY2(m_service->isReady(), qPrintable(m_service->error()));

    // What a player has after ticking "自动登录" once.
    const auto protectedPass = AppConfig::protectToDp1(u"demo123"_s, u"KestalGate"_s);
    QVERIFY(protectedPass.has_value());
    QSettings settings(u"Kestal"_s, u"Launcher"_s);
    settings.setValue(u"gate_account"_s, u"demo"_s);
    settings.setValue(u"gate_pass"_s, *protectedPass);
    settings.setValue(u"auto_login"_s, true);
    settings.sync();
}

void TestProbeFaces::init()
{
    QVERIFY(m_service->reset());
}

QProcess* TestProbeFaces::start(const QStringList& args, const QString& shotMs)
{
    auto* p = new QProcess(this);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    env.remove(u"VANTOR_AUTOGAME"_s);
    if (shotMs.isEmpty())
        env.remove(u"VANTOR_SHOT_MS"_s);
    else
        env.insert(u"VANTOR_SHOT_MS"_s, shotMs);
    p->setProcessEnvironment(env);
    p->setWorkingDirectory(m_root.path());
    p->setProcessChannelMode(QProcess::MergedChannels);
    p->start(m_launcher, args);
    return p->waitForStarted(5000) ? p : nullptr;
}

void TestProbeFaces::screenshotSendsNoLogin()
{
    const QString shot = m_root.filePath(u"shot.png"_s);
    // The grab comes 2 s after start: time enough for a login to go out.
    QProcess* p = start({ u"--shot"_s, shot }, u"2000"_s);
    QVERIFY(p);
    QVERIFY(p->waitForFinished(kLauncherWaitMs));
    const QByteArray log = p->readAll();
    QCOMPARE(p->exitCode(), 0);
    QVERIFY2(log.contains("entered the main window as 'ui-shot'"), log.constData());
    QVERIFY(QFile::exists(shot));
    QCOMPARE(loginRequests(*m_service), 0);
}

void TestProbeFaces::automationSendsNoLogin()
{
    QProcess* p = start({ u"--kestal-auto"_s });
    QVERIFY(p);
    QByteArray log;
    QTRY_VERIFY_WITH_TIMEOUT(
        (log += p->readAll()).contains("entered the main window as 'auto-probe'"), kLauncherWaitMs);
    QTest::qWait(2000);
    QCOMPARE(p->state(), QProcess::Running);
    QCOMPARE(loginRequests(*m_service), 0);
    p->kill();
    p->waitForFinished(5000);
}

void TestProbeFaces::normalStartSignsIn()
{
    QProcess* p = start({});
    QVERIFY(p);
    QTRY_COMPARE_WITH_TIMEOUT(loginRequests(*m_service), 1, kLauncherWaitMs);
    p->kill();
    p->waitForFinished(5000);
}

QTEST_GUILESS_MAIN(TestProbeFaces)
#include "tst_e2e_probefaces.moc"
