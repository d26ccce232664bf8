// The log collector on its loopback port, the controller's launch arguments,
// and the A2S player query against a scripted server.
#include "StatsWorld.h"

#include "base/Clock.h"
#include "stats/A2sPlayerQuery.h"
#include "stats/MatchLogCollector.h"
#include "stats/MatchReporter.h"
#include "stats/MatchStatsController.h"
#include "support/TestEnv.h"

#include <QHostAddress>
#include <QNetworkDatagram>
#include <QPointer>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QUdpSocket>

using namespace Qt::StringLiterals;

namespace {

constexpr int kWaitMs = 20000;

const QByteArray kFF("\xFF\xFF\xFF\xFF", 4);

QByteArray logLine(const QString& body)
{
    return (u"L 12/14/2026 - 17:02:03: "_s + body + u"\n"_s).toLocal8Bit();
}

class Sender {
public:
    explicit Sender(quint16 port)
        : port(port)
    {
    }
    void send(const QByteArray& datagram) { socket.writeDatagram(datagram, QHostAddress::LocalHost, port); }

private:
    QUdpSocket socket;
    quint16 port;
};

} // namespace

class TestMatchLogCollector : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        testenv::isolateUserFolders();
        QStandardPaths::setTestModeEnabled(true);
    }
    void cleanup() { Clock::resetForTest(); }

    void startHandsOutTheLogAddress();
    void stopEndsOnceAndReadsNoMore();
    void readsEveryDatagramForm();
    void tallies();
    void floodBeyond200ASecondIsDropped();
    void unparsedBeyond100CountAsDropped();
    void controllerArguments();
    void controllerEndsTheMatchAtTheEndOfTheMap_data();
    void controllerEndsTheMatchAtTheEndOfTheMap();

    void a2sQueriesWithChallenge();
    void a2sIgnoresOtherSenders();
    void a2sCutRecordEndsTheList();
    void a2sTimesOut();
};

void TestMatchLogCollector::startHandsOutTheLogAddress()
{
    MatchLogCollector c;
    QStringList args { u"old"_s };
    QVERIFY(c.start(&args));
    QVERIFY(c.localPort() > 0);
    QCOMPARE(args, (QStringList { u"+logaddress"_s, u"127.0.0.1"_s, QString::number(c.localPort()) }));
    QStringList again;
    QVERIFY(c.start(&again));
    QVERIFY(again.isEmpty());
    QVERIFY(c.start(nullptr));
}

void TestMatchLogCollector::stopEndsOnceAndReadsNoMore()
{
    MatchLogCollector c;
    QSignalSpy ended(&c, &MatchLogCollector::ended);
    QSignalSpy events(&c, &MatchLogCollector::eventReceived);
    c.stop(u"never started"_s);
    QCOMPARE(ended.size(), 0);

    QVERIFY(c.start(nullptr));
    Sender s(c.localPort());
    s.send(logLine(u"World triggered \"Round_Start\""_s));
    QTRY_COMPARE_WITH_TIMEOUT(events.size(), 1, kWaitMs);
    // Queued but not yet read when the collector stops: never read.
    s.send(logLine(u"World triggered \"Round_End\""_s));
    c.stop(u"aborted"_s);
    c.stop(u"again"_s);
    QTest::qWait(200);
    QCOMPARE(events.size(), 1);
    QCOMPARE(ended.size(), 1);
    QCOMPARE(ended.first().at(0).value<StatsSnapshot>().reason, u"aborted"_s);

    // A new start is a new port with fresh numbers.
    QVERIFY(c.start(nullptr));
    Sender s2(c.localPort());
    s2.send(logLine(u"World triggered \"Round_End\""_s));
    QTRY_COMPARE_WITH_TIMEOUT(events.size(), 2, kWaitMs);
    QCOMPARE(events.last().at(0).value<MatchEvent>().seq, 1);
}

void TestMatchLogCollector::readsEveryDatagramForm()
{
    MatchLogCollector c;
    QSignalSpy events(&c, &MatchLogCollector::eventReceived);
    QVERIFY(Clock::setNowForTest(1765700000123));
    QVERIFY(c.start(nullptr));
    Sender s(c.localPort());
    const QByteArray join = logLine(u"\"小明 \"Q\"<5><STEAM_0:0:5><>\" joined team \"CT\""_s);
    s.send(kFF + "HL\x01\x02" + join);
    s.send(kFF + "log " + join);
    s.send(kFF + "log " + join + '\0');
    s.send(join);
    s.send(join.chopped(1) + "\r\n");
    QTRY_COMPARE_WITH_TIMEOUT(events.size(), 5, kWaitMs);
    for (int i = 0; i < 5; ++i) {
        const MatchEvent e = events.at(i).at(0).value<MatchEvent>();
        QCOMPARE(e.type, int(MatchEvent::TeamJoined));
        QCOMPARE(e.actor.name, u"小明 \"Q\""_s);
        QCOMPARE(e.actor.team, u"ct"_s);
        QCOMPARE(e.seq, i + 1);
        QCOMPARE(e.receivedMs, 1765700000123);
    }
}

void TestMatchLogCollector::tallies()
{
    MatchLogCollector c;
    QSignalSpy events(&c, &MatchLogCollector::eventReceived);
    QSignalSpy ended(&c, &MatchLogCollector::ended);
    QVERIFY(c.start(nullptr));
    Sender s(c.localPort());
    s.send(logLine(u"\"a<1><S1><CT>\" killed \"b<2><BOT><TERRORIST>\" with \"ak47\""_s));
    s.send(logLine(u"\"a<1><S1><CT>\" killed \"b<2><BOT><TERRORIST>\" with \"ak47\""_s));
    s.send(logLine(u"\"c<3><S3><CT>\" killed \"c<3><S3><CT>\" with \"grenade\""_s));
    s.send(logLine(u"\"b<2><BOT><TERRORIST>\" committed suicide with \"world\""_s));
    QTRY_COMPARE_WITH_TIMEOUT(events.size(), 4, kWaitMs);
    c.stop(u"done"_s);
    const StatsSnapshot snap = ended.first().at(0).value<StatsSnapshot>();
    QCOMPARE(snap.kills, (QMap<QString, int> { { u"1"_s, 2 }, { u"3"_s, 1 } }));
    QCOMPARE(snap.deaths, (QMap<QString, int> { { u"2"_s, 3 }, { u"3"_s, 1 } }));
    QCOMPARE(snap.dropped, 0);
}

void TestMatchLogCollector::floodBeyond200ASecondIsDropped()
{
    MatchLogCollector c;
    QSignalSpy events(&c, &MatchLogCollector::eventReceived);
    // Time stands still: all 250 arrive inside one second.
    QVERIFY(Clock::setNowForTest(1765700000000));
    QVERIFY(c.start(nullptr));
    Sender s(c.localPort());
    for (int i = 0; i < 250; ++i)
        s.send(logLine(u"World triggered \"Round_Start\""_s));
    QTRY_COMPARE_WITH_TIMEOUT(events.size() + c.stats().dropped, 250, kWaitMs);
    QCOMPARE(events.size(), 200);
    QCOMPARE(c.stats().dropped, 50);
    QCOMPARE(events.last().at(0).value<MatchEvent>().seq, 200);

    // A second later the window has room again.
    QVERIFY(Clock::setNowForTest(1765700001001));
    s.send(logLine(u"World triggered \"Round_End\""_s));
    QTRY_COMPARE_WITH_TIMEOUT(events.size(), 201, kWaitMs);
}

void TestMatchLogCollector::unparsedBeyond100CountAsDropped()
{
    MatchLogCollector c;
    QSignalSpy events(&c, &MatchLogCollector::eventReceived);
    QVERIFY(c.start(nullptr));
    Sender s(c.localPort());
    for (int i = 0; i < 104; ++i)
        s.send(i % 2 ? kFF + "RL\x01\x02" + logLine(u"Log file closed"_s) : QByteArray("garbage"));
    s.send(logLine(u"Log file closed"_s));
    QTRY_COMPARE_WITH_TIMEOUT(events.size(), 1, kWaitMs);
    QCOMPARE(c.stats().dropped, 4);
}

void TestMatchLogCollector::controllerArguments()
{
    // No member token: the abort below reports nothing anywhere.
    auto session = statsworld::makeSession();
    session->creds.memberToken.clear();
    MatchStatsController controller(session.get(), HubWorld::deadBase());
    QStringList args { u"-game"_s, u"cstrike"_s };
    controller.injectLogAddress(&args);
    controller.injectLogAddress(nullptr);
    QCOMPARE(args, (QStringList { u"-game"_s, u"cstrike"_s }));

    controller.onMatchStarting();
    const QString port = QString::number(controller.collector()->localPort());
    controller.injectLogAddress(&args);
    QCOMPARE(args, (QStringList { u"-game"_s, u"cstrike"_s, u"+logaddress"_s, u"127.0.0.1"_s, port }));

    // The collector still listens from the last match: the next launch still
    // gets its address.
    controller.onMatchStarting();
    QStringList next { u"-game"_s, u"cstrike"_s };
    controller.injectLogAddress(&next);
    QCOMPARE(next, args);
    QVERIFY(controller.reporter()->hasActiveMatch());

    // After an abort a new start brings a new port.
    controller.onMatchAborted();
    QVERIFY(!controller.collector()->isRunning());
    controller.onMatchStarting();
    QStringList third;
    controller.injectLogAddress(&third);
    QCOMPARE(third.size(), 3);
    QCOMPARE(third.at(2), QString::number(controller.collector()->localPort()));
}

void TestMatchLogCollector::controllerEndsTheMatchAtTheEndOfTheMap_data()
{
    QTest::addColumn<QStringList>("bodies");
    QTest::addColumn<bool>("ended");
    const QStringList scores { u"Team \"CT\" scored \"2\" with \"2\" players"_s,
        u"Team \"TERRORIST\" scored \"1\" with \"2\" players"_s };
    QTest::newRow("team scores") << scores << true;
    QTest::newRow("a restart's team scores")
        << QStringList { u"World triggered \"Restart_Round_(3_seconds)\""_s } + scores << false;
    // Written by some mods, never by Counter-Strike itself.
    QTest::newRow("intermission trigger") << QStringList { u"World triggered \"Intermission\""_s } << true;
}

// A match ended by the log is reported as finished at once: the report is
// marked made while the game still runs (with no member token it then goes
// nowhere).
void TestMatchLogCollector::controllerEndsTheMatchAtTheEndOfTheMap()
{
    QFETCH(QStringList, bodies);
    QFETCH(bool, ended);
    auto session = statsworld::makeSession();
    session->creds.memberToken.clear();
    MatchStatsController controller(session.get(), HubWorld::deadBase());
    QSignalSpy events(controller.collector(), &MatchLogCollector::eventReceived);
    controller.onMatchStarting();
    Sender s(controller.collector()->localPort());
    for (const QString& body : bodies)
        s.send(kFF + "log " + logLine(body) + '\0');
    QTRY_COMPARE_WITH_TIMEOUT(events.size(), bodies.size(), kWaitMs);
    QCOMPARE(controller.reporter()->isReported(), ended);
}

namespace {

// A scripted A2S server: a challenge first, then the reply it is given.
class A2sServer : public QObject {
public:
    explicit A2sServer(const QByteArray& playerReply)
        : reply(playerReply)
    {
        socket.bind(QHostAddress::LocalHost, 0);
        connect(&socket, &QUdpSocket::readyRead, this, [this] {
            while (socket.hasPendingDatagrams()) {
                const QNetworkDatagram d = socket.receiveDatagram();
                requests.append(d.data());
                const QByteArray expectedChallenge = kFF + "U" + QByteArray("\x11\x22\x33\x44", 4);
                if (d.data() == expectedChallenge)
                    socket.writeDatagram(reply, d.senderAddress(), d.senderPort());
                else
                    socket.writeDatagram(
                        kFF + "A" + QByteArray("\x11\x22\x33\x44", 4), d.senderAddress(), d.senderPort());
            }
        });
    }
    quint16 port() const { return socket.localPort(); }

    QUdpSocket socket;
    QByteArray reply;
    QList<QByteArray> requests;
};

QByteArray player(char index, const QByteArray& name, qint32 score)
{
    QByteArray b(1, index);
    b += name + '\0';
    const quint32 u = quint32(score);
    b += char(u & 0xFF);
    b += char((u >> 8) & 0xFF);
    b += char((u >> 16) & 0xFF);
    b += char((u >> 24) & 0xFF);
    b += QByteArray("\x00\x00\x80\x3F", 4); // play time, unread
    return b;
}

} // namespace

void TestMatchLogCollector::a2sQueriesWithChallenge()
{
    A2sServer server(kFF + "D" + char(2) + player(0, "Kal", 12) + player(1, "小明", -3));
    QPointer<A2sPlayerQuery> q = new A2sPlayerQuery;
    QSignalSpy done(q.data(), &A2sPlayerQuery::finished);
    q->query(u"127.0.0.1"_s, server.port(), 10000);
    QVERIFY(done.wait(kWaitMs));
    QCOMPARE(done.first().at(0).toBool(), true);
    // One answer, then the query is gone.
    QTRY_VERIFY_WITH_TIMEOUT(q.isNull(), kWaitMs);
    QCOMPARE(done.size(), 1);
    const auto players = done.first().at(1).value<QList<A2sPlayerQuery::PlayerInfo>>();
    QCOMPARE(players.size(), 2);
    QCOMPARE(players.at(0).name, u"Kal"_s);
    QCOMPARE(players.at(0).score, 12);
    QCOMPARE(players.at(1).name, u"小明"_s);
    QCOMPARE(players.at(1).score, -3);
    QCOMPARE(done.first().at(2).toString(), QString());
    QCOMPARE(server.requests.first(), kFF + "U" + kFF);
}

void TestMatchLogCollector::a2sIgnoresOtherSenders()
{
    A2sServer server(kFF + "D" + char(1) + player(0, "Kal", 1));
    // Another local program answers first, from another port.
    QUdpSocket intruder;
    intruder.bind(QHostAddress::LocalHost, 0);
    auto* q = new A2sPlayerQuery;
    QSignalSpy done(q, &A2sPlayerQuery::finished);
    QUdpSocket* clientSide = nullptr;
    q->query(u"127.0.0.1"_s, server.port(), 10000);
    for (QUdpSocket* s : q->findChildren<QUdpSocket*>())
        clientSide = s;
    QVERIFY(clientSide);
    intruder.writeDatagram(
        kFF + "D" + char(1) + player(0, "Fake", 99), QHostAddress::LocalHost, clientSide->localPort());
    QVERIFY(done.wait(kWaitMs));
    const auto players = done.first().at(1).value<QList<A2sPlayerQuery::PlayerInfo>>();
    QCOMPARE(players.size(), 1);
    QCOMPARE(players.at(0).name, u"Kal"_s);
}

void TestMatchLogCollector::a2sCutRecordEndsTheList()
{
    A2sServer server(kFF + "D" + char(3) + player(0, "Kal", 7) + QByteArray(1, 1) + "Cut\0\x01\x02"_ba);
    auto* q = new A2sPlayerQuery;
    QSignalSpy done(q, &A2sPlayerQuery::finished);
    q->query(u"127.0.0.1"_s, server.port(), 10000);
    QVERIFY(done.wait(kWaitMs));
    QCOMPARE(done.first().at(0).toBool(), true);
    const auto players = done.first().at(1).value<QList<A2sPlayerQuery::PlayerInfo>>();
    QCOMPARE(players.size(), 1);
    QCOMPARE(players.at(0).score, 7);
}

void TestMatchLogCollector::a2sTimesOut()
{
    QUdpSocket silent;
    silent.bind(QHostAddress::LocalHost, 0);
    for (const QString& host : { u"127.0.0.1"_s, u"not-an-address"_s }) {
        auto* q = new A2sPlayerQuery;
        QSignalSpy done(q, &A2sPlayerQuery::finished);
        q->query(host, silent.localPort(), 100);
        QVERIFY(done.wait(kWaitMs));
        QCOMPARE(done.size(), 1);
        QCOMPARE(done.first().at(0).toBool(), false);
        QCOMPARE(done.first().at(2).toString(), u"查询超时"_s);
    }
}

QTEST_GUILESS_MAIN(TestMatchLogCollector)
#include "tst_MatchLogCollector.moc"
