// The stand-in game server speaks the real server query protocol: gamedig, a
// widely used query library, reads its info and player replies; the rest of
// what the launcher meets (silence, log datagrams) is checked on the bytes.
#include "FakeGameServerProcess.h"

#include <QFileInfo>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

namespace {

const QByteArray kHeader("\xFF\xFF\xFF\xFF", 4);
const QByteArray kInfoQuery = kHeader + QByteArray("TSource Engine Query") + '\0';

// The folder npm installed the pinned tools into (scripts/test does it).
QString nodeToolsDir()
{
    const QString fromEnv = qEnvironmentVariable("KESTAL_NODE_TOOLS");
    return fromEnv.isEmpty() ? QStringLiteral(KESTAL_NODE_TOOLS) : fromEnv;
}

QByteArray receiveOne(QUdpSocket& socket, int timeoutMs = 10000)
{
    if (!socket.hasPendingDatagrams() && !socket.waitForReadyRead(timeoutMs))
        return {};
    QByteArray data(int(socket.pendingDatagramSize()), '\0');
    data.truncate(int(qMax<qint64>(socket.readDatagram(data.data(), data.size()), 0)));
    return data;
}

} // namespace

class tst_GameServerStandIn : public QObject {
    Q_OBJECT

private slots:
    void gamedigReadsInfoAndPlayers_data();
    void gamedigReadsInfoAndPlayers();
    void silentServerAnswersNothing();
    void logLinesInEveryForm_data();
    void logLinesInEveryForm();
    void logScriptGoesToTheLaunchLogAddress();
};

void tst_GameServerStandIn::gamedigReadsInfoAndPlayers_data()
{
    QTest::addColumn<bool>("challenge");
    QTest::newRow("newer server: challenge first") << true;
    QTest::newRow("older server: answers at once") << false;
}

void tst_GameServerStandIn::gamedigReadsInfoAndPlayers()
{
    QFETCH(bool, challenge);
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    const QString script = qEnvironmentVariable("KESTAL_SOURCE_DIR") + QStringLiteral("/tests/node/gamedig-query.cjs");
    const bool haveTools
        = !node.isEmpty() && QFileInfo::exists(nodeToolsDir() + QStringLiteral("/node_modules/gamedig"));
    if (!haveTools) {
        // CI installs the tools; there a missing one is a failure, never a skip.
        if (qEnvironmentVariableIsSet("CI"))
            QFAIL("node or gamedig is missing: scripts/test installs them into build/node-tools");
        QSKIP("node or gamedig is missing: run `npm ci` in build/node-tools (see scripts/test)");
    }

    FakeGameServerProcess server;
    QStringList args { QStringLiteral("--name"), QStringLiteral("局域网 对战"), QStringLiteral("--map"),
        QStringLiteral("de_inferno"), QStringLiteral("--max-players"), QStringLiteral("16"), QStringLiteral("--player"),
        QStringLiteral("张三:12:95.5"), QStringLiteral("--player"), QStringLiteral("a:b:-3:0") };
    if (!challenge)
        args << QStringLiteral("--no-info-challenge");
    QVERIFY2(server.start(args), qPrintable(server.errorText()));

    QProcess gamedig;
    gamedig.start(node, { script, nodeToolsDir(), QStringLiteral("counterstrike16"), QString::number(server.port()) });
    QVERIFY(gamedig.waitForFinished(30000));
    QVERIFY2(gamedig.exitCode() == 0, gamedig.readAllStandardError().constData());
    const QJsonObject state = QJsonDocument::fromJson(gamedig.readAllStandardOutput()).object();

    QCOMPARE(state.value("name").toString(), QStringLiteral("局域网 对战"));
    QCOMPARE(state.value("map").toString(), QStringLiteral("de_inferno"));
    QCOMPARE(state.value("maxplayers").toInt(), 16);
    QCOMPARE(state.value("numplayers").toInt(), 2);
    QCOMPARE(state.value("password").toBool(), false);
    QCOMPARE(state.value("queryPort").toInt(), int(server.port()));
    const QJsonObject raw = state.value("raw").toObject();
    QCOMPARE(raw.value("appId").toInt(), 10);
    QCOMPARE(raw.value("folder").toString(), QStringLiteral("cstrike"));

    // gamedig sorts players by time; compare as a set of (name, score, time).
    QMap<QString, QPair<int, double>> players;
    for (const QJsonValue& p : raw.value("players").toArray()) {
        const QJsonObject o = p.toObject();
        players.insert(o.value("name").toString(), { o.value("score").toInt(), o.value("time").toDouble() });
    }
    QCOMPARE(players.size(), 2);
    QCOMPARE(players.value(QStringLiteral("张三")), qMakePair(12, 95.5));
    QCOMPARE(players.value(QStringLiteral("a:b")), qMakePair(-3, 0.0));

    // A newer server answers the first info request with a challenge only.
    QVERIFY(server.waitForLine(QStringLiteral("recv info"), challenge ? 2 : 1));
    QCOMPARE(server.count(QStringLiteral("recv info")), challenge ? 2 : 1);
    QVERIFY(server.count(QStringLiteral("recv player")) >= 1);
}

void tst_GameServerStandIn::silentServerAnswersNothing()
{
    FakeGameServerProcess server;
    QVERIFY2(server.start({ QStringLiteral("--silent") }), qPrintable(server.errorText()));
    QUdpSocket client;
    QVERIFY(client.bind(QHostAddress::LocalHost, 0));

    client.writeDatagram(kInfoQuery, QHostAddress::LocalHost, server.port());
    QVERIFY(server.waitForLine(QStringLiteral("recv info")));
    client.writeDatagram(kHeader + "U" + kHeader, QHostAddress::LocalHost, server.port());
    QVERIFY(server.waitForLine(QStringLiteral("recv player")));
    QVERIFY(!client.waitForReadyRead(200));
    QVERIFY(!client.hasPendingDatagrams());

    // Woken up, it answers again: with its challenge first.
    QVERIFY(server.command(QStringLiteral("silent off")));
    client.writeDatagram(kInfoQuery, QHostAddress::LocalHost, server.port());
    const QByteArray challenge = receiveOne(client);
    QCOMPARE(challenge.size(), 9);
    QCOMPARE(challenge.left(5), kHeader + "A");
    client.writeDatagram(kInfoQuery + challenge.mid(5), QHostAddress::LocalHost, server.port());
    QCOMPARE(receiveOne(client).left(5), kHeader + "I");
    // A wrong challenge is answered with the right one, never with the reply.
    client.writeDatagram(kHeader + "U" + QByteArray("\x01\x02\x03\x04", 4), QHostAddress::LocalHost, server.port());
    QCOMPARE(receiveOne(client), challenge);
}

void tst_GameServerStandIn::logLinesInEveryForm_data()
{
    QTest::addColumn<QString>("form");
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QByteArray>("tail");
    QTest::newRow("HL header") << "hl" << QByteArray("HL\0\0", 4) << QByteArray("\n");
    QTest::newRow("out-of-band print") << "log" << QByteArray("log ") << QByteArray("\n");
    QTest::newRow("out-of-band print with its zero") << "log0" << QByteArray("log ") << QByteArray("\n\0", 2);
}

void tst_GameServerStandIn::logLinesInEveryForm()
{
    QFETCH(QString, form);
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, tail);
    QUdpSocket collector;
    QVERIFY(collector.bind(QHostAddress::LocalHost, 0));
    FakeGameServerProcess server;
    QVERIFY2(server.start({ QStringLiteral("--log-form"), form }), qPrintable(server.errorText()));
    // Without a log address nothing is sent.
    QVERIFY(!server.command(QStringLiteral("log L 12/14/2026 - 20:00:00: lost")));
    QVERIFY(server.command(QStringLiteral("logaddress 127.0.0.1 %1").arg(collector.localPort())));

    const QString line = QStringLiteral(
        "L 12/14/2026 - 20:01:02: \"张三<3><STEAM_0:1:42><CT>\" killed \"Bot<4><BOT><TERRORIST>\" with \"ak47\"");
    server.command(QStringLiteral("log ") + line);
    QCOMPARE(receiveOne(collector), kHeader + head + line.toUtf8() + tail);
}

void tst_GameServerStandIn::logScriptGoesToTheLaunchLogAddress()
{
    QUdpSocket collector;
    QVERIFY(collector.bind(QHostAddress::LocalHost, 0));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile script(dir.filePath(QStringLiteral("match.log")));
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write("L 12/14/2026 - 20:00:00: Log file started\r\n\nL 12/14/2026 - 20:00:01: Loading map \"de_dust2\"\n");
    script.close();

    // The arguments a hosted launch carries, in game style, with others around.
    FakeGameServerProcess server;
    QVERIFY2(server.start({ QStringLiteral("-game"), QStringLiteral("cstrike"), QStringLiteral("+logaddress"),
                 QStringLiteral("127.0.0.1"), QString::number(collector.localPort()), QStringLiteral("+maxplayers"),
                 QStringLiteral("12"), QStringLiteral("--log-form"), QStringLiteral("log"),
                 QStringLiteral("--log-script"), script.fileName() }),
        qPrintable(server.errorText()));
    QCOMPARE(receiveOne(collector), kHeader + "log L 12/14/2026 - 20:00:00: Log file started\n");
    QCOMPARE(receiveOne(collector), kHeader + "log L 12/14/2026 - 20:00:01: Loading map \"de_dust2\"\n");
    QVERIFY(server.waitForLine(QStringLiteral("sent 2")));
}

QTEST_GUILESS_MAIN(tst_GameServerStandIn)
#include "tst_GameServerStandIn.moc"
