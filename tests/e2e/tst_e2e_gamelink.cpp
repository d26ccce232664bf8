// The enter road end to end: the real launcher in automation mode against the
// dev service, with the stand-in game client installed as Game/Wow.exe. The
// test looks only at what arrives at the service and what is left in the
// client folder. Runs isolated: the relay and the dev world's fixed ports.
#include "support/DevService.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

const QStringList kGateways { u"gateway-a"_s, u"gateway-b"_s, u"gateway-private"_s };
const QString kClientId = u"e2e-wow-1"_s;
constexpr int kBulk = 200000;

using testenv::readFile;
using testenv::writeFile;

} // namespace

class TestE2eGameLink : public QObject {
    Q_OBJECT

    std::unique_ptr<DevService> service;
    testenv::TempFolder root;
    QProcess launcher;
    QString game;

    // The gateway that relayed the game's connections, with its records.
    QString relayingGateway(QJsonArray* connections)
    {
        for (const QString& gw : kGateways) {
            const QJsonArray seen = service->state(gw).value(u"connections"_s).toArray();
            if (!seen.isEmpty()) {
                *connections = seen;
                return gw;
            }
        }
        return {};
    }

    int sitePresencePosts()
    {
        int n = 0;
        const QJsonArray requests = service->received(u"gamesite"_s);
        for (const QJsonValue& r : requests)
            n += r.toObject().value(u"path"_s).toString() == u"/api/game-presence"_s;
        return n;
    }

private slots:
    void initTestCase()
    {
        if (!qEnvironmentVariableIsSet("KESTAL_ISOLATED"))
            QSKIP("binds the relay's and the dev world's fixed ports; runs through support/isolate");
        service = std::make_unique<DevService>(
            QStringList { u"--areas"_s, u"discovery,gateway-a,gateway-b,gateway-private,files,gamesite"_s });
        QVERIFY2(service->isReady(), qPrintable(service->error()));
        QVERIFY(!service
                     ->setState(u"files"_s,
                         { { u"manifest_merge"_s,
                             QJsonObject { { u"allowed_mpq"_s, QJsonArray { u"common.MPQ"_s, u"patch.MPQ"_s } } } } })
                     .contains(u"error"_s));

        // A private copy of the launcher with a client folder below it.
        const QString app = root.file(u"app"_s);
        QVERIFY(!testenv::installLauncher(app).isEmpty());
        game = app + u"/Game"_s;
        QVERIFY(testenv::copyProgram(QStringLiteral(KESTAL_FAKEWOW), game + u"/Wow.exe"_s));
        QVERIFY(QDir().mkpath(game + u"/Data/zhCN"_s));
        for (const QString& mpq : { u"common.MPQ"_s, u"patch.MPQ"_s, u"patch-x.MPQ"_s, u"speedhack.mpq"_s })
            QVERIFY(writeFile(game + u"/Data/"_s + mpq, "archive"));
        QVERIFY(writeFile(game + u"/Data/zhCN/locale-zhCN.MPQ"_s, "archive"));
        QVERIFY(writeFile(game + u"/WTF/Config.wtf"_s,
            "SET gxResolution \"1024x768\"\r\nSET realmlist \"logon.example.com\"\r\nSET locale \"enUS\"\r\n"));
        QVERIFY(writeFile(game + u"/realmlist.wtf"_s, "set realmlist logon.example.com\r\n"));
    }

    void cleanupTestCase()
    {
        if (launcher.state() != QProcess::NotRunning) {
            launcher.kill();
            launcher.waitForFinished(5000);
        }
    }

    void entersPlaysAndCloses()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        env.insert(u"VANTOR_AUTOGAME"_s, u"1"_s);
        env.insert(u"KESTAL_TIME_SCALE"_s, u"30"_s);
        // Read by the stand-in game, which inherits the launcher's environment.
        env.insert(u"KESTAL_FAKEWOW_ID"_s, kClientId);
        env.insert(u"KESTAL_FAKEWOW_BULK"_s, QString::number(kBulk));
        launcher.setProcessEnvironment(env);
        launcher.setWorkingDirectory(root.file(u"app"_s));
        launcher.setStandardOutputFile(root.file(u"launcher.log"_s));
        launcher.setStandardErrorFile(root.file(u"launcher.log"_s), QIODevice::Append);
        launcher.start(root.file(u"app/Kestal"_s), { u"--kestal-auto"_s });
        QVERIFY(launcher.waitForStarted(5000));

        // The game's logon and world connections reach one gateway through the
        // relay, whole and with the game's own client id.
        QJsonArray connections;
        QString gateway;
        QTRY_VERIFY_WITH_TIMEOUT(
            !(gateway = relayingGateway(&connections)).isEmpty() && connections.size() >= 2, 60000);
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                relayingGateway(&connections);
                bool logon = false;
                bool world = false;
                for (const QJsonValue& v : std::as_const(connections)) {
                    const QJsonObject c = v.toObject();
                    const bool whole = c.value(u"client_id"_s).toString() == kClientId
                        && c.value(u"bulk_bytes"_s).toInt() == kBulk && c.value(u"checksum_ok"_s) == QJsonValue(true);
                    logon |= whole && c.value(u"route"_s).toString() == u"logon"_s;
                    world |= whole && c.value(u"route"_s).toString() == u"world"_s;
                }
                return logon && world;
            }(),
            15000);

        // The same gateway holds the signed presence with the probed egress.
        const QJsonArray presences = service->state(gateway).value(u"presences"_s).toArray();
        QVERIFY2(!presences.isEmpty(), qPrintable(gateway));
        QCOMPARE(presences.last().toObject().value(u"game_ip"_s).toString(), u"127.0.0.9"_s);

        // The folder was prepared for the relay.
        QCOMPARE(readFile(game + u"/realmlist.wtf"_s), QByteArray("set realmlist 127.0.0.1\r\n"));
        QCOMPARE(readFile(game + u"/Data/zhCN/realmlist.wtf"_s), QByteArray("set realmlist 127.0.0.1\r\n"));
        const QByteArray config = readFile(game + u"/WTF/Config.wtf"_s);
        QVERIFY(config.startsWith("SET gxResolution \"1024x768\"\r\nSET locale \"zhCN\"\r\n"));
        QVERIFY(config.contains("SET realmlist \"127.0.0.1\"\r\n"));
        QVERIFY(config.contains("SET portal \"127.0.0.1\"\r\n"));
        QVERIFY(!config.contains("logon.example.com"));
        QVERIFY(!config.contains("enUS"));
        QStringList archives = QDir(game + u"/Data"_s).entryList({ u"*.mpq"_s }, QDir::Files);
        archives.sort();
        QCOMPARE(archives, (QStringList { u"common.MPQ"_s, u"patch.MPQ"_s }));
        QVERIFY(QFile::exists(game + u"/Data/zhCN/locale-zhCN.MPQ"_s));

        // While the game runs the reporter keeps the site informed: the
        // process list at launch; the presence is the gateway heartbeat's, so
        // the reporter sends none of its own. Closing the game (the gateway
        // quits its world connection) ends the reporting, which is what the
        // launcher does on allGamesClosed.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                int n = 0;
                for (const QJsonValue& r : service->received(u"gamesite"_s))
                    n += r.toObject().value(u"path"_s).toString() == u"/api/game-processes"_s;
                return n > 0;
            }(),
            10000);
        const int refreshed = presences.size();
        QTRY_VERIFY_WITH_TIMEOUT(service->state(gateway).value(u"presences"_s).toArray().size() > refreshed, 10000);
        QCOMPARE(sitePresencePosts(), 0);
        QVERIFY(!service->setState(gateway, { { u"quit"_s, true } }).contains(u"error"_s));
        QTRY_VERIFY_WITH_TIMEOUT(readFile(game + u"/fakewow.log"_s).contains("exit code=0"), 10000);
        // The gateway's last packets, sent just before it closed, arrived whole.
        const QByteArray played = readFile(game + u"/fakewow.log"_s);
        QVERIFY2(played.contains("logon_final ok=1") && played.contains("world_final ok=1"), played.constData());
        QTest::qWait(3000); // the 2 s process check, then the reporter stops
        const int settled = sitePresencePosts();
        QTest::qWait(3000);
        QCOMPARE(sitePresencePosts(), settled);
        QCOMPARE(launcher.state(), QProcess::Running);
    }
};

QTEST_GUILESS_MAIN(TestE2eGameLink)
#include "tst_e2e_gamelink.moc"
