// The configuration record read from kestal.json and the per-user settings.
#include "base/AppConfig.h"
#include "base/Deployment.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

QStringList g_messages;

void captureMessage(QtMsgType, const QMessageLogContext&, const QString& text)
{
    g_messages << text;
}

// Loads with kestal.json holding `o`, collecting what load() logs.
AppConfig loadWith(const testenv::TempFolder& app, const QJsonObject& o, QStringList* messages = nullptr)
{
    app.write(u"kestal.json"_s, QJsonDocument(o).toJson());
    g_messages.clear();
    const QtMessageHandler previous = qInstallMessageHandler(captureMessage);
    const AppConfig c = AppConfig::load();
    qInstallMessageHandler(previous);
    if (messages)
        *messages = g_messages;
    return c;
}

QSettings settings()
{
    return QSettings(u"Kestal"_s, u"Launcher"_s);
}

// Points the platform's per-user protection key somewhere else for a while:
// "another user", or (under a plain file) a user whose key cannot be made.
class ScopedProtectionHome {
public:
    explicit ScopedProtectionHome(const QString& dir)
        : m_old(qgetenv("XDG_CONFIG_HOME"))
    {
        qputenv("XDG_CONFIG_HOME", dir.toLocal8Bit());
    }
    ~ScopedProtectionHome() { qputenv("XDG_CONFIG_HOME", m_old); }

private:
    QByteArray m_old;
};

} // namespace

class tst_AppConfig : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void defaultsWithoutFile();
    void unusableFileKeepsDefaults_data();
    void unusableFileKeepsDefaults();
    void hubBaseUrl_data();
    void hubBaseUrl();
    void hubOnServiceDomainAsTyped_data();
    void hubOnServiceDomainAsTyped();
    void programPaths_data();
    void programPaths();
    void numbersAndFlags_data();
    void numbersAndFlags();
    void relayUrl_data();
    void relayUrl();
    void localHost_data();
    void localHost();
    void resolve();
    void machineId();
    void recentMeshKeys();
    void recentRooms();
    void gameExePaths();
    void authToken();
    void authTokenProtectionFailureStoresNothing();
    void usernameAndRemember();

private:
    testenv::TempFolder m_app;
};

void tst_AppConfig::initTestCase()
{
    testenv::isolateUserFolders();
    QVERIFY(AppConfig::setAppDirForTest(m_app.path()));
    Deployment d = Deployment::builtIn();
    d.serviceDomain = u"kestal.test"_s;
    d.relayServerHost = u"relay.kestal.test"_s;
    QVERIFY(Deployment::overrideForTest(d));
}

void tst_AppConfig::init()
{
    QFile::remove(m_app.file(u"kestal.json"_s));
    settings().clear();
}

void tst_AppConfig::defaultsWithoutFile()
{
    const AppConfig c = AppConfig::load();
    QCOMPARE(c.hubBaseUrl, u"https://kestal.test"_s);
    QCOMPARE(c.easyTierPath, u"resources/easytier-core.exe"_s);
    QCOMPARE(c.easyTierCliPath, u"resources/easytier-cli.exe"_s);
    QCOMPARE(c.heartbeatSeconds, 60);
    QCOMPARE(c.enableUdpBroadcastRelay, true);
    QCOMPARE(c.defaultRpcBasePort, 15901);
    QCOMPARE(c.directEnable, true);
    QCOMPARE(c.relayUrl, u"udp://relay.kestal.test:13110"_s);
}

void tst_AppConfig::unusableFileKeepsDefaults_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("not JSON") << QByteArray("{\"heartbeatSeconds\": 5");
    QTest::newRow("array root") << QByteArray("[{\"heartbeatSeconds\": 5}]");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("unknown keys only") << QByteArray("{\"heartbeat\": 5, \"DirectEnable\": false}");
}

void tst_AppConfig::unusableFileKeepsDefaults()
{
    QFETCH(QByteArray, content);
    QVERIFY(m_app.write(u"kestal.json"_s, content));
    const AppConfig c = AppConfig::load();
    QCOMPARE(c.heartbeatSeconds, 60);
    QCOMPARE(c.directEnable, true);
    QCOMPARE(c.hubBaseUrl, u"https://kestal.test"_s);
}

void tst_AppConfig::hubBaseUrl_data()
{
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<QString>("expected");
    const QString kept = u"https://kestal.test"_s;

    QTest::newRow("https subdomain, normalised")
        << QJsonValue(u"https://Hub.KESTAL.test/api/"_s) << u"https://hub.kestal.test/api/"_s;
    QTest::newRow("https service domain") << QJsonValue(u"https://kestal.test:8443"_s) << u"https://kestal.test:8443"_s;
    QTest::newRow("http service domain") << QJsonValue(u"http://kestal.test"_s) << kept;
    QTest::newRow("http 127.0.0.1 with port") << QJsonValue(u"http://127.0.0.1:8000"_s) << u"http://127.0.0.1:8000"_s;
    QTest::newRow("https 127.0.0.1 with port")
        << QJsonValue(u"https://127.0.0.1:8443/"_s) << u"https://127.0.0.1:8443/"_s;
    QTest::newRow("https localhost") << QJsonValue(u"https://localhost"_s) << u"https://localhost"_s;
    QTest::newRow("http 128.0.0.1") << QJsonValue(u"http://128.0.0.1"_s) << kept;
    QTest::newRow("host beginning with localhost") << QJsonValue(u"http://localhost.evil.example"_s) << kept;
    QTest::newRow("ftp") << QJsonValue(u"ftp://kestal.test"_s) << kept;
    QTest::newRow("wss") << QJsonValue(u"wss://kestal.test"_s) << kept;
    QTest::newRow("host beginning with the domain") << QJsonValue(u"https://kestal.test.evil.example"_s) << kept;
    QTest::newRow("domain without dot in front") << QJsonValue(u"https://evilkestal.test"_s) << kept;
    QTest::newRow("IPv6 loopback over http") << QJsonValue(u"http://[::1]:8000"_s) << kept;
    QTest::newRow("not a string") << QJsonValue(42) << kept;
}

void tst_AppConfig::hubBaseUrl()
{
    QFETCH(QJsonValue, value);
    QFETCH(QString, expected);
    QCOMPARE(loadWith(m_app, { { u"hubBaseUrl"_s, value } }).hubBaseUrl, expected);
}

// The service domain as an operator may type it (any case, a final dot, a
// Chinese name) names the same hosts as its plain form, and the hub in use
// holds the one normal form of its host (lower case, no final dot), the name
// its certificate is checked against: the one given when taken, else the
// service domain's.
void tst_AppConfig::hubOnServiceDomainAsTyped_data()
{
    QTest::addColumn<QString>("domain");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("host"); // of the hub in use, in its ASCII form

    QTest::newRow("mixed-case domain") << u"Game.Example.COM"_s << u"https://hub.game.example.com"_s
                                       << u"hub.game.example.com"_s;
    QTest::newRow("domain with final dot")
        << u"game.example.com."_s << u"https://hub.game.example.com"_s << u"hub.game.example.com"_s;
    QTest::newRow("hub with final dot") << u"game.example.com"_s << u"https://hub.game.example.com./"_s
                                        << u"hub.game.example.com"_s;
    QTest::newRow("hub on the domain itself, mixed case")
        << u"GAME.example.com."_s << u"https://game.EXAMPLE.com:8443"_s << u"game.example.com"_s;
    QTest::newRow("Chinese domain, Chinese hub")
        << u"游戏.example.com"_s << u"https://大厅.游戏.example.com"_s << u"xn--imrx4k.xn--unup4y.example.com"_s;
    QTest::newRow("Chinese hub in capitals, with final dot")
        << u"游戏.example.com"_s << u"https://HUB.游戏.Example.COM."_s << u"hub.xn--unup4y.example.com"_s;
    QTest::newRow("Chinese domain, hub in ASCII form")
        << u"游戏.example.com"_s << u"https://hub.xn--unup4y.example.com"_s << u"hub.xn--unup4y.example.com"_s;
    QTest::newRow("Chinese domain, other host ending in it")
        << u"游戏.example.com"_s << u"https://网游戏.example.com"_s << u"xn--unup4y.example.com"_s;
    QTest::newRow("Chinese domain's ASCII form, Chinese hub")
        << QString::fromLatin1(QUrl::toAce(u"游戏.example.com"_s)) << u"https://hub.游戏.example.com"_s
        << u"hub.xn--unup4y.example.com"_s;
    QTest::newRow("mixed-case domain, other host ending in it")
        << u"Game.Example.COM"_s << u"https://evilgame.example.com"_s << u"game.example.com"_s;
    QTest::newRow("domain with final dot, longer host")
        << u"game.example.com."_s << u"https://game.example.com.evil.example"_s << u"game.example.com"_s;
}

void tst_AppConfig::hubOnServiceDomainAsTyped()
{
    QFETCH(QString, domain);
    QFETCH(QString, value);
    QFETCH(QString, host);
    const Deployment before = Deployment::current();
    Deployment d = before;
    d.serviceDomain = domain;
    QVERIFY(Deployment::overrideForTest(d));
    const QString hub = loadWith(m_app, { { u"hubBaseUrl"_s, value } }).hubBaseUrl;
    QVERIFY(Deployment::overrideForTest(before));
    QCOMPARE(QUrl(hub, QUrl::StrictMode).host(QUrl::EncodeUnicode), host);
}

void tst_AppConfig::programPaths_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("expected"); // empty: the default stays

    const QString dir = QDir(m_app.path()).absolutePath();
    QTest::newRow("relative inside") << u"bin/core.exe"_s << dir + u"/bin/core.exe"_s;
    QTest::newRow("blanks around") << u"  bin/core.exe \t"_s << dir + u"/bin/core.exe"_s;
    QTest::newRow("dot segments staying inside") << u"./a/../bin/core.exe"_s << dir + u"/bin/core.exe"_s;
    QTest::newRow("dot-dot leaving") << u"bin/../../core.exe"_s << QString();
    QTest::newRow("absolute elsewhere") << u"/usr/bin/env"_s << QString();
    QTest::newRow("sibling folder sharing the prefix") << dir + u"-other/core.exe"_s << QString();
    QTest::newRow("the folder itself") << dir << QString();
    QTest::newRow("folder in other letter case") << dir.toUpper() + u"/core.exe"_s << dir.toUpper() + u"/core.exe"_s;
    QTest::newRow("blanks only") << u"   "_s << QString();
}

void tst_AppConfig::programPaths()
{
    QFETCH(QString, value);
    QFETCH(QString, expected);
    const AppConfig c = loadWith(m_app, { { u"easyTierPath"_s, value }, { u"easyTierCliPath"_s, value } });
    QCOMPARE(c.easyTierPath, expected.isEmpty() ? u"resources/easytier-core.exe"_s : expected);
    QCOMPARE(c.easyTierCliPath, expected.isEmpty() ? u"resources/easytier-cli.exe"_s : expected);
}

void tst_AppConfig::numbersAndFlags_data()
{
    QTest::addColumn<QJsonValue>("number");
    QTest::addColumn<QJsonValue>("flag");
    QTest::addColumn<int>("expectedNumber");
    QTest::addColumn<bool>("expectedFlag");

    QTest::newRow("proper values") << QJsonValue(45) << QJsonValue(false) << 45 << false;
    QTest::newRow("number as string, flag as string") << QJsonValue(u"30"_s) << QJsonValue(u"true"_s) << 0 << false;
    QTest::newRow("fraction, number as flag") << QJsonValue(30.5) << QJsonValue(1) << 0 << false;
    QTest::newRow("negative, no range check") << QJsonValue(-5) << QJsonValue(true) << -5 << true;
    QTest::newRow("null") << QJsonValue(QJsonValue::Null) << QJsonValue(QJsonValue::Null) << 0 << false;
}

void tst_AppConfig::numbersAndFlags()
{
    QFETCH(QJsonValue, number);
    QFETCH(QJsonValue, flag);
    QFETCH(int, expectedNumber);
    QFETCH(bool, expectedFlag);
    const AppConfig c = loadWith(m_app,
        { { u"heartbeatSeconds"_s, number }, { u"defaultRpcBasePort"_s, number },
            { u"enableUdpBroadcastRelay"_s, flag }, { u"directEnable"_s, flag } });
    QCOMPARE(c.heartbeatSeconds, expectedNumber);
    QCOMPARE(c.defaultRpcBasePort, expectedNumber);
    QCOMPARE(c.enableUdpBroadcastRelay, expectedFlag);
    QCOMPARE(c.directEnable, expectedFlag);
}

void tst_AppConfig::relayUrl_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("logged");
    const QString kept = u"udp://relay.kestal.test:13110"_s;

    QTest::newRow("tcp4 host and port") << u"tcp4://10.1.2.3:11010"_s << u"tcp4://10.1.2.3:11010"_s << false;
    QTest::newRow("udp host name, trimmed")
        << u" udp://relay.example.org:13110 "_s << u"udp://relay.example.org:13110"_s << false;
    QTest::newRow("128 characters") << u"udp://"_s + QString(128, u'a') << u"udp://"_s + QString(128, u'a') << false;
    QTest::newRow("http") << u"http://relay.example.org:80"_s << kept << true;
    QTest::newRow("bare udp://") << u"udp://"_s << kept << true;
    QTest::newRow("inner blank") << u"udp://relay example:1"_s << kept << true;
    QTest::newRow("129 characters") << u"udp://"_s + QString(129, u'a') << kept << true;
    QTest::newRow("upper-case scheme") << u"UDP://relay:1"_s << kept << true;
    QTest::newRow("empty") << QString() << kept << false;
}

void tst_AppConfig::relayUrl()
{
    QFETCH(QString, value);
    QFETCH(QString, expected);
    QFETCH(bool, logged);
    QStringList messages;
    QCOMPARE(loadWith(m_app, { { u"relayUrl"_s, value } }, &messages).relayUrl, expected);
    const QStringList expectedMessages = logged
        ? QStringList { u"[AppConfig] relayUrl override illegal, ignored: \"%1\""_s.arg(value.trimmed()) }
        : QStringList {};
    QCOMPARE(messages, expectedMessages);
}

void tst_AppConfig::localHost_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("local");
    QTest::newRow("localhost") << u"http://LocalHost:80/x"_s << true;
    QTest::newRow("127.0.0.1") << u"http://127.0.0.1"_s << true;
    QTest::newRow("127.255.255.255") << u"http://127.255.255.255"_s << true;
    QTest::newRow("127.0.0.256") << u"http://127.0.0.256"_s << false;
    QTest::newRow("short form, completed by the URL class") << u"http://127.1"_s << true;
    QTest::newRow("three dotted parts as a name") << u"http://127.0.1.x"_s << false;
    QTest::newRow("five parts") << u"http://127.0.0.1.5"_s << false;
    QTest::newRow("127 as a name prefix") << u"http://127.example.org"_s << false;
    QTest::newRow("IPv6 loopback") << u"http://[::1]"_s << false;
    QTest::newRow("localhost.") << u"http://localhost./"_s << false;
}

void tst_AppConfig::localHost()
{
    QFETCH(QString, url);
    QFETCH(bool, local);
    QCOMPARE(AppConfig::isLocalHostUrl(QUrl(url, QUrl::TolerantMode)), local);
}

void tst_AppConfig::resolve()
{
    const AppConfig c;
    QCOMPARE(c.resolve(u"resources/x.exe"_s), m_app.path() + u"/resources/x.exe"_s);
    QCOMPARE(c.resolve(u"/opt/x"_s), u"/opt/x"_s);
}

void tst_AppConfig::machineId()
{
    const QRegularExpression lowerUuid(
        QRegularExpression::anchoredPattern(u"[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}"_s));
    const QString created = AppConfig::loadOrCreateMachineId();
    QVERIFY(lowerUuid.match(created).hasMatch());
    QCOMPARE(AppConfig::loadOrCreateMachineId(), created);

    settings().setValue(u"machineId"_s, u"{6B7E1C0A-1111-4222-8333-944455556666}"_s);
    const QString replaced = AppConfig::loadOrCreateMachineId();
    QVERIFY(lowerUuid.match(replaced).hasMatch());
    QCOMPARE(AppConfig::loadOrCreateMachineId(), replaced);
    QCOMPARE(settings().value(u"machineId"_s).toString(), replaced);

    settings().setValue(u"machineId"_s, u"6B7E1C0A-1111-4222-8333-944455556666"_s);
    QCOMPARE(AppConfig::loadOrCreateMachineId(), u"6B7E1C0A-1111-4222-8333-944455556666"_s);

    // Nothing may follow the identifier, not even a line feed.
    settings().setValue(u"machineId"_s, u"6b7e1c0a-1111-4222-8333-944455556666\n"_s);
    const QString renewed = AppConfig::loadOrCreateMachineId();
    QVERIFY(lowerUuid.match(renewed).hasMatch());
    QVERIFY(renewed != u"6b7e1c0a-1111-4222-8333-944455556666"_s);

    // Made ahead on a pool thread, as at start-up: the answer is the one stored.
    settings().remove(u"machineId"_s);
    AppConfig::prepareMachineId();
    const QString prepared = AppConfig::loadOrCreateMachineId();
    QVERIFY(lowerUuid.match(prepared).hasMatch());
    QCOMPARE(settings().value(u"machineId"_s).toString(), prepared);
    QCOMPARE(AppConfig::loadOrCreateMachineId(), prepared);
}

void tst_AppConfig::recentMeshKeys()
{
    settings().setValue(u"recentMeshKeys"_s, QStringList { u"11111111"_s, u"1234567"_s, u"2222222a"_s, u"33333333"_s });
    QCOMPARE(AppConfig::loadRecentMeshKeys(), (QStringList { u"11111111"_s, u"33333333"_s }));

    AppConfig::pushRecentMeshKey(u"33333333"_s); // moves to the front, invalid entries go
    QCOMPARE(settings().value(u"recentMeshKeys"_s).toStringList(), (QStringList { u"33333333"_s, u"11111111"_s }));

    AppConfig::pushRecentMeshKey(u"1234567"_s);
    AppConfig::pushRecentMeshKey(u"1234567a"_s);
    AppConfig::pushRecentMeshKey(u"１２３４５６７８"_s); // full-width digits are not ASCII
    QCOMPARE(AppConfig::loadRecentMeshKeys(), (QStringList { u"33333333"_s, u"11111111"_s }));

    for (int i = 0; i < 8; ++i)
        AppConfig::pushRecentMeshKey(u"9000000%1"_s.arg(i));
    const QStringList keys = AppConfig::loadRecentMeshKeys();
    QCOMPARE(keys.size(), 8);
    QCOMPARE(keys.first(), u"90000007"_s);
    QCOMPARE(keys.last(), u"90000000"_s); // both older keys dropped

    AppConfig::clearRecentMeshKeys();
    QVERIFY(!settings().contains(u"recentMeshKeys"_s));
}

void tst_AppConfig::recentRooms()
{
    settings().setValue(u"recentRooms"_s,
        QStringList { u"123"_s, u"12a"_s, u"12345678901"_s, u"１２３"_s, QString(), u"1234567890"_s });
    QCOMPARE(AppConfig::loadRecentRooms(), (QStringList { u"123"_s, u"１２３"_s, u"1234567890"_s }));

    AppConfig::pushRecentRoom(u"٤٥٦"_s); // Arabic-Indic digits are decimal digits too
    AppConfig::pushRecentRoom(u"12345678901"_s);
    AppConfig::pushRecentRoom(u"１２３"_s);
    QCOMPARE(AppConfig::loadRecentRooms(), (QStringList { u"１２３"_s, u"٤٥٦"_s, u"123"_s, u"1234567890"_s }));
}

void tst_AppConfig::gameExePaths()
{
    QCOMPARE(AppConfig::loadGameExePath(QString()), QString());
    AppConfig::saveGameExePath(u"cs16"_s, u"/games/hl.exe"_s);
    AppConfig::saveGameExePath(u"cs16"_s, QString()); // ignored
    AppConfig::saveGameExePath(QString(), u"/games/other.exe"_s);
    QCOMPARE(AppConfig::loadGameExePath(u"cs16"_s), u"/games/hl.exe"_s);
    QCOMPARE(settings().value(u"gameExe/cs16"_s).toString(), u"/games/hl.exe"_s);
    QCOMPARE(AppConfig::loadGameExePath(u"other"_s), QString());
}

void tst_AppConfig::authToken()
{
    const QString token = u"tok-Ω-令牌-0123456789"_s;
    AppConfig::saveAuthToken(token);
    const QString stored = settings().value(u"auth/token"_s).toString();
    QVERIFY(stored.startsWith(u"dp1:"_s));
    QVERIFY(!stored.contains(u"tok-"_s));
    QVERIFY(!QByteArray::fromBase64(stored.mid(4).toLatin1()).contains(token.toUtf8()));
    QCOMPARE(AppConfig::loadAuthToken(), token);

    // Characters outside the Base64 alphabet are skipped.
    settings().setValue(u"auth/token"_s, QString(stored.left(10) + u"\n"_s + stored.mid(10)));
    QCOMPARE(AppConfig::loadAuthToken(), token);

    {
        testenv::TempFolder otherUser;
        ScopedProtectionHome home(otherUser.path());
        QCOMPARE(AppConfig::loadAuthToken(), QString());
    }

    settings().setValue(u"auth/token"_s, u"plain-old-token"_s);
    QCOMPARE(AppConfig::loadAuthToken(), u"plain-old-token"_s);
    settings().setValue(u"auth/token"_s, u"dp1:bm90IGEgYmxvYg=="_s);
    QCOMPARE(AppConfig::loadAuthToken(), QString());

    AppConfig::clearAuthToken();
    QVERIFY(!settings().contains(u"auth/token"_s));
    QCOMPARE(AppConfig::loadAuthToken(), QString());
}

void tst_AppConfig::authTokenProtectionFailureStoresNothing()
{
    AppConfig::saveAuthToken(u"first"_s);
    const QString stored = settings().value(u"auth/token"_s).toString();
    {
        testenv::TempFolder broken;
        QVERIFY(broken.write(u"file"_s, "x"));
        ScopedProtectionHome home(broken.file(u"file"_s)); // no key can be made below a file
        AppConfig::saveAuthToken(u"second"_s);
    }
    QCOMPARE(settings().value(u"auth/token"_s).toString(), stored);
    QCOMPARE(AppConfig::loadAuthToken(), u"first"_s);
}

void tst_AppConfig::usernameAndRemember()
{
    QCOMPARE(AppConfig::loadAuthUsername(), QString());
    QCOMPARE(AppConfig::loadAuthRemember(), false);
    AppConfig::saveAuthUsername(u"player"_s);
    AppConfig::saveAuthRemember(true);
    QCOMPARE(AppConfig::loadAuthUsername(), u"player"_s);
    QCOMPARE(AppConfig::loadAuthRemember(), true);
    AppConfig::saveAuthRemember(false);
    QCOMPARE(settings().value(u"auth/remember"_s), QVariant(false));
}

QTEST_GUILESS_MAIN(tst_AppConfig)
#include "tst_AppConfig.moc"
