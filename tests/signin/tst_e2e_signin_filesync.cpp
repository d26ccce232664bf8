// The real launcher signs in by itself from saved settings and brings the
// game folder's managed files up to date from the dev file server; a second
// start finds everything current and downloads nothing.
#include "base/AppConfig.h"
#include "support/DevService.h"
#include "support/TestEnv.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

using testenv::readFile;
using testenv::writeFile;

// Requests for managed files (not the manifest) that the file server saw.
QStringList fileDownloads(const QJsonArray& received)
{
    QStringList paths;
    for (const QJsonValue& v : received) {
        const QString path = v.toObject().value("path"_L1).toString();
        // The add-on tab reads its own catalogue when the window is built.
        if (path.startsWith("/api/files/"_L1) && path != "/api/files/manifest.json"_L1
            && !path.startsWith("/api/files/addons/"_L1))
            paths << path;
    }
    return paths;
}

// The window's own restore of a missing setup program, 8 s after it is
// built: its manifest and the setup itself (which goes without the key).
bool isSetupRestore(const QString& path)
{
    return path.startsWith("/api/update/"_L1);
}

int manifestFetches(const QJsonArray& received)
{
    int n = 0;
    for (const QJsonValue& v : received)
        n += v.toObject().value("path"_L1).toString() == "/api/files/manifest.json"_L1;
    return n;
}

// Reads what the launcher wrote so far into `log`; true once its file sync
// has ended.
bool syncEnded(QProcess* launcher, QByteArray* log)
{
    *log += launcher->readAll();
    return log->contains("[FileSync] 完成:");
}

} // namespace

class TestSigninFileSync : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void signsInAndSyncs();

private:
    QProcess* startLauncher();

    testenv::TempFolder m_root;
    QString m_app;
    QString m_game;
};

void TestSigninFileSync::initTestCase()
{
    QVERIFY(qEnvironmentVariableIsSet("KESTAL_ISOLATED"));
    m_app = m_root.file(u"app"_s);
    m_game = m_app + u"/Game"_s;
    QVERIFY(!testenv::installLauncher(m_app).isEmpty());
    QVERIFY(writeFile(m_game + u"/Wow.exe"_s, "stand-in, never started here\n"));

    // What a player has after ticking "自动登录" once: the account, the
    // password protected for this user, and the chosen game.
    const auto protectedPass = AppConfig::protectToDp1(u"demo123"_s, u"KestalGate"_s);
    QVERIFY(protectedPass.has_value());
    QSettings settings = testenv::userSettings();
    settings.setValue(u"gate_account"_s, u"demo"_s);
    settings.setValue(u"gate_pass"_s, *protectedPass);
    settings.setValue(u"auto_login"_s, true);
    settings.setValue(u"wow_path"_s, QString(m_game + u"/Wow.exe"_s));
    settings.sync();
}

QProcess* TestSigninFileSync::startLauncher()
{
    auto* p = new QProcess(this);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    p->setProcessEnvironment(env);
    p->setProcessChannelMode(QProcess::MergedChannels);
    p->start(m_app + u"/Kestal"_s, {});
    return p->waitForStarted(5000) ? p : nullptr;
}

void TestSigninFileSync::signsInAndSyncs()
{
    DevService service;
    QVERIFY2(service.isReady(), qPrintable(service.error()));

    const QByteArray missing = "a file the player does not have yet\n";
    const QByteArray fresh = "the current version of a stale file\n";
    const QByteArray current = "a file that is already current\n";
    QJsonArray managed;
    managed.append(QJsonObject { { "path", "Data/missing.MPQ" }, { "text", QString::fromLatin1(missing) } });
    managed.append(QJsonObject { { "path", "Data/stale.MPQ" }, { "text", QString::fromLatin1(fresh) } });
    managed.append(QJsonObject { { "path", "Interface/current.txt" }, { "text", QString::fromLatin1(current) } });
    const QJsonObject answer = service.setState(u"files"_s, QJsonObject { { "managed", managed } });
    QVERIFY2(!answer.contains("error"_L1), qPrintable(answer.value("error"_L1).toString()));
    QVERIFY(writeFile(m_game + u"/Data/stale.MPQ"_s, "an old version\n"));
    QVERIFY(writeFile(m_game + u"/Interface/current.txt"_s, current));

    // First start: sign in by itself, then sync.
    QProcess* first = startLauncher();
    QVERIFY(first);
    QTRY_VERIFY_WITH_TIMEOUT(
        readFile(m_game + u"/Data/missing.MPQ"_s) == missing && readFile(m_game + u"/Data/stale.MPQ"_s) == fresh,
        40000);
    QCOMPARE(readFile(m_game + u"/Interface/current.txt"_s), current);

    // The sign-in went to the game site with the saved account.
    bool signedIn = false;
    for (const QJsonValue& v : service.received(u"gamesite"_s)) {
        const QJsonObject r = v.toObject();
        signedIn = signedIn
            || (r.value("path"_L1).toString() == "/api/public/login"_L1 && r.value("accepted"_L1).toBool()
                && r.value("body"_L1).toString().contains("\"demo\""_L1));
    }
    QVERIFY(signedIn);

    const QJsonArray firstRun = service.received(u"files"_s);
    QStringList downloads = fileDownloads(firstRun);
    downloads.sort();
    QCOMPARE(downloads, (QStringList { u"/api/files/Data/missing.MPQ"_s, u"/api/files/Data/stale.MPQ"_s }));
    for (const QJsonValue& v : firstRun) {
        if (isSetupRestore(v.toObject().value("path"_L1).toString()))
            continue;
        const QJsonObject headers = v.toObject().value("headers"_L1).toObject();
        QVERIFY2(!headers.value("x-wow-key"_L1).toString().isEmpty(), "every file-server request carries the key");
    }
    QVERIFY(QDir(m_game).entryList({ u"*.part"_s }, QDir::Files).isEmpty());
    QVERIFY(QDir(m_game + u"/Data"_s).entryList({ u"*.part"_s }, QDir::Files).isEmpty());

    // The run ends after writing its version cache; then leave.
    QByteArray firstLog;
    QTRY_VERIFY_WITH_TIMEOUT(syncEnded(first, &firstLog), 40000);
    QVERIFY2(firstLog.contains("[FileSync] 完成: updated true failed false"), firstLog.constData());
    first->kill();
    first->waitForFinished(5000);

    // Second start: the manifest is read again, no file is fetched.
    service.reset();
    service.setState(u"files"_s, QJsonObject { { "managed", managed } });
    QProcess* second = startLauncher();
    QVERIFY(second);
    QByteArray secondLog;
    QTRY_VERIFY_WITH_TIMEOUT(syncEnded(second, &secondLog), 40000);
    QVERIFY2(secondLog.contains("[FileSync] 完成: updated false failed false"), secondLog.constData());
    QVERIFY(manifestFetches(service.received(u"files"_s)) >= 1);
    QVERIFY(fileDownloads(service.received(u"files"_s)).isEmpty());
    second->kill();
    second->waitForFinished(5000);
}

QTEST_GUILESS_MAIN(TestSigninFileSync)
#include "tst_e2e_signin_filesync.moc"
