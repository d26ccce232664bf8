// The game link after the launch, end to end: the real launcher in automation
// mode with its periods shortened thirtyfold, the dev service's gateways A
// and B (no private gateway), and the stand-in game as Game/Wow.exe. While the
// game plays: the reporter's process list, the heartbeat at the chosen
// gateway, its failover when that gateway goes down (the game's next
// connection reaches the other one), the stop on a 426, and the add-on
// monitor closing the game when the add-on is removed. Runs isolated.
#include "support/DevService.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

const QStringList kGateways { u"gateway-a"_s, u"gateway-b"_s };
const QString kClientId = u"e2e-hb-1"_s;

using testenv::readFile;
using testenv::writeFile;

// Gone, or a zombie nobody has reaped yet.
bool processEnded(qint64 pid)
{
    const QByteArray stat = readFile(u"/proc/%1/stat"_s.arg(pid));
    if (stat.isEmpty())
        return true;
    const qsizetype paren = stat.lastIndexOf(')');
    return paren > 0 && stat.mid(paren + 2, 1) == "Z";
}

} // namespace

class TestE2eHeartbeat : public QObject {
    Q_OBJECT

    std::unique_ptr<DevService> service;
    testenv::TempFolder root;
    QProcess launcher;
    QString game;

    int presences(const QString& gateway)
    {
        return int(service->state(gateway).value(u"presences"_s).toArray().size());
    }

    int received(const QString& path)
    {
        int n = 0;
        const QJsonArray requests = service->received(u"gamesite"_s);
        for (const QJsonValue& r : requests)
            n += r.toObject().value(u"path"_s).toString() == path;
        return n;
    }

    // Whether the game played its world session through this gateway.
    bool worldAt(const QString& gateway)
    {
        const QJsonArray seen = service->state(gateway).value(u"connections"_s).toArray();
        for (const QJsonValue& v : seen) {
            const QJsonObject c = v.toObject();
            if (c.value(u"client_id"_s).toString() == kClientId && c.value(u"route"_s).toString() == u"world"_s
                && c.value(u"checksum_ok"_s) == QJsonValue(true))
                return true;
        }
        return false;
    }

    // Presence posts that reached a gateway, or those answered with status.
    int gatewayPosts(const QString& gateway, int status = 0)
    {
        int n = 0;
        const QJsonArray requests = service->received(gateway);
        for (const QJsonValue& v : requests) {
            const QJsonObject r = v.toObject();
            n += r.value(u"path"_s).toString() == u"/api/game-presence"_s
                && (status == 0 || r.value(u"status"_s).toInt() == status);
        }
        return n;
    }

    QByteArray log() { return readFile(root.file(u"launcher.log"_s)); }

private slots:
    void initTestCase()
    {
        if (!qEnvironmentVariableIsSet("KESTAL_ISOLATED"))
            QSKIP("binds the relay's and the dev world's fixed ports; runs through support/isolate");
        service = std::make_unique<DevService>(
            QStringList { u"--areas"_s, u"discovery,gateway-a,gateway-b,files,gamesite"_s });
        QVERIFY2(service->isReady(), qPrintable(service->error()));

        const QString app = root.file(u"app"_s);
        QVERIFY(!testenv::installLauncher(app).isEmpty());
        game = app + u"/Game"_s;
        QVERIFY(testenv::copyProgram(QStringLiteral(KESTAL_FAKEWOW), game + u"/Wow.exe"_s));
        QVERIFY(writeFile(game + u"/WTF/Config.wtf"_s, "SET gxResolution \"1024x768\"\r\n"));
    }

    void cleanupTestCase()
    {
        if (launcher.state() != QProcess::NotRunning) {
            launcher.kill();
            launcher.waitForFinished(5000);
        }
    }

    void heartbeatFailoverRefusalAndAddonMonitor()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        env.insert(u"VANTOR_AUTOGAME"_s, u"1"_s);
        // 30 s heartbeat cycles and bad periods take 1 s, add-on checks 0.67 s.
        env.insert(u"KESTAL_TIME_SCALE"_s, u"30"_s);
        env.insert(u"KESTAL_FAKEWOW_ID"_s, kClientId);
        // The game reconnects only after the heartbeat has had time to fail
        // over, so its next connection shows where the relay points.
        env.insert(u"KESTAL_FAKEWOW_RETRY_MS"_s, u"8000"_s);
        launcher.setProcessEnvironment(env);
        launcher.setWorkingDirectory(root.file(u"app"_s));
        launcher.setStandardOutputFile(root.file(u"launcher.log"_s));
        launcher.setStandardErrorFile(root.file(u"launcher.log"_s), QIODevice::Append);
        launcher.start(root.file(u"app/Kestal"_s), { u"--kestal-auto"_s });
        QVERIFY(launcher.waitForStarted(5000));

        // The game plays through one gateway; the required add-on is in place.
        QString chosen;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                for (const QString& gw : kGateways) {
                    if (worldAt(gw))
                        chosen = gw;
                }
                return !chosen.isEmpty();
            }(),
            60000);
        const QString other = chosen == kGateways.first() ? kGateways.last() : kGateways.first();
        const QString otherHost = service->state(other).value(u"address"_s).toString().section(u':', 0, 0);
        QVERIFY(QFile::exists(game + u"/Interface/AddOns/DeDOZAvodovad/DeDOZAvodovad.lua"_s));
        QVERIFY(QFile::exists(game + u"/Interface/AddOns/Blizzard_TimeManager/Blizzard_TimeManager.pub"_s));

        // The reporter sent the process list at launch.
        QTRY_VERIFY_WITH_TIMEOUT(received(u"/api/game-processes"_s) > 0, 10000);

        // The heartbeat refreshes the presence at the chosen gateway only,
        // and it covers the presence: the reporter sends none of its own.
        const int start = presences(chosen);
        QTRY_VERIFY_WITH_TIMEOUT(presences(chosen) >= start + 2, 10000);
        QCOMPARE(presences(other), 0);
        const int sitePresence = received(u"/api/game-presence"_s);

        // The chosen gateway goes down under the game: the heartbeat moves to
        // the other one, and the game's next connection arrives there.
        QVERIFY(!service->setState(chosen, { { u"listening"_s, false } }).contains(u"error"_s));
        QTRY_VERIFY_WITH_TIMEOUT(presences(other) > 0, 15000);
        const QByteArray switched = "[GameLink] failover 热切 -> " + otherHost.toUtf8();
        QVERIFY2(log().contains(switched), log().constData());
        QTRY_VERIFY_WITH_TIMEOUT(worldAt(other), 30000);
        const QByteArray played = readFile(game + u"/fakewow.log"_s);
        QVERIFY2(played.contains("world_lost step=play"), played.constData());
        QVERIFY2(!played.contains("logon_connect_failed"), played.constData());
        QTRY_VERIFY_WITH_TIMEOUT(presences(other) >= 3, 10000);
        QCOMPARE(received(u"/api/game-presence"_s), sitePresence);

        // A 426 there stops the heartbeat for good: once it has been
        // answered, the gateway hears nothing more, even when it would accept
        // the presence again.
        QVERIFY(!service
                     ->setState(other,
                         { { u"presence_answer"_s, QJsonObject { { u"status"_s, 426 }, { u"message"_s, u"e2e"_s } } } })
                     .contains(u"error"_s));
        QTRY_VERIFY_WITH_TIMEOUT(gatewayPosts(other, 426) > 0, 10000);
        QVERIFY(!service->setState(other, { { u"presence_answer"_s, QJsonValue() } }).contains(u"error"_s));
        const int posts = gatewayPosts(other);
        QTest::qWait(3000);
        QCOMPARE(gatewayPosts(other), posts);
        QCOMPARE(gatewayPosts(other, 426), 1);

        // The player removes the add-on's script: the monitor closes the game.
        const QRegularExpression pidLine(u"start pid=(\\d+)"_s);
        const qint64 pid = pidLine.match(QString::fromUtf8(played)).captured(1).toLongLong();
        QVERIFY(pid > 0);
        QVERIFY(!processEnded(pid));
        QVERIFY(QFile::remove(game + u"/Interface/AddOns/DeDOZAvodovad/DeDOZAvodovad.lua"_s));
        QTRY_VERIFY_WITH_TIMEOUT(processEnded(pid), 10000);
        // The monitor ends the game first and logs after.
        QTRY_VERIFY2_WITH_TIMEOUT(
            log().contains("[PluginMon] 插件违规, 关闭游戏: DeDOZAvodovad.lua被删除"), log().constData(), 5000);
        QCOMPARE(launcher.state(), QProcess::Running);
    }
};

QTEST_GUILESS_MAIN(TestE2eHeartbeat)
#include "tst_e2e_heartbeat.moc"
