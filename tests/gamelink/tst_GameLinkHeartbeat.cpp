// The gateway heartbeat in process, against stand-in gateways, with connect
// times chosen through the meter and the periods shortened a hundredfold:
// the refresh, the health rule and the failover choice, the 426/403 stop and
// the bounded end at application shut-down (last, since it quits).
#include "StandIns.h"
#include "support/TestEnv.h"

#include "base/Deployment.h"
#include "gameaccess/SecConfig.h"
#include "gamelink/GameLink.h"
#include "gamelink/GameReporter.h"
#include "gamelink/GateDirect.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

const QString kDiscovery = u"127.0.0.2"_s;
const QString kA = u"127.0.0.3"_s;
const QString kB = u"127.0.0.4"_s;
const QString kC = u"127.0.0.5"_s;
const QString kD = u"127.0.0.6"_s; // known only to a fresh discovery

class ChosenMeter : public GateDirect::ConnectMeter {
public:
    void set(const QHash<QString, int>& t)
    {
        QMutexLocker lock(&mutex);
        times = t;
    }
    int connectMs(const QString& host, quint16, int) override
    {
        QMutexLocker lock(&mutex);
        return times.value(host, -1);
    }

private:
    QMutex mutex;
    QHash<QString, int> times;
};

QByteArray discoveryOf(const QStringList& hosts)
{
    QJsonArray gateways;
    for (const QString& h : hosts)
        gateways.append(QJsonObject { { u"host"_s, h } });
    return QJsonDocument(QJsonObject { { u"gateways"_s, gateways } }).toJson(QJsonDocument::Compact);
}

} // namespace

class TestGameLinkHeartbeat : public QObject {
    Q_OBJECT

    GameLink* link = nullptr;
    std::unique_ptr<StandIns> world;
    std::shared_ptr<ChosenMeter> meter = std::make_shared<ChosenMeter>();

    int presences(const QString& gateway) const { return int(world->requests(gateway, 3005).size()); }

    bool serve(const QString& gateway, const StandIns::HttpReply& reply)
    {
        return world->http(gateway, 3005, reply) && world->line(gateway, 3732, { { { 0, "IP=127.0.0.9\n" } }, true });
    }

    // A new heartbeat over A (served), B and C, as after an enter sequence.
    void restart(const QHash<QString, int>& times)
    {
        link->stopHeartbeat();
        QTRY_VERIFY(!link->isHeartbeatThreadAlive());
        meter->set(times);
        GateDirect::instance()->reset();
        link->setUpstreams({ kA, kB, kC }, kA);
        world->clearRecords();
        link->startHeartbeat();
        QVERIFY(link->isHeartbeatRunning());
    }

private slots:
    void initTestCase()
    {
        if (!qEnvironmentVariableIsSet("KESTAL_ISOLATED"))
            QSKIP("binds the gateways' fixed ports; runs through support/isolate");
        // 30 s cycles and bad periods become 300 ms, the 60 s gap 600 ms.
        qputenv("KESTAL_TIME_SCALE", "100");
        testenv::isolateUserFolders();
        vtq::sec::initSecConfig();
        Deployment d = Deployment::current();
        d.discoveryHost = kDiscovery;
        d.gatewayCandidates = { kA, kB };
        d.privateGateway = kC;
        QVERIFY(Deployment::overrideForTest(d));
        GameReporter::instance(); // lives on this thread, as in the launcher
        GateDirect::instance()->setConnectMeter(meter);
        GateDirect::instance()->setPresenceToken(u"token-hb"_s);

        world = std::make_unique<StandIns>();
        for (const QString& gw : { kA, kB, kC, kD })
            QVERIFY(serve(gw, { 200, "{}" }));
        QVERIFY(world->http(kDiscovery, 3724, { 200, discoveryOf({ kD }) }));
        link = GameLink::instance();
    }

    // Every cycle refreshes the presence at the served gateway only; a stop
    // during the wait ends the thread within one slice.
    void refreshesServedGatewayAndStops()
    {
        restart({ { kA, 5 }, { kB, 1 }, { kC, 1 } });
        QTRY_VERIFY_WITH_TIMEOUT(presences(kA) >= 3, 5000);
        const StandIns::Request r = world->requests(kA, 3005).last();
        QCOMPARE(r.path, QByteArray("/api/game-presence"));
        QVERIFY(r.body.contains("token-hb"));
        QCOMPARE(presences(kB) + presences(kC), 0);
        QCOMPARE(link->heartbeatHost(), kA);

        QElapsedTimer stop;
        stop.start();
        link->stopHeartbeat();
        QTRY_VERIFY_WITH_TIMEOUT(!link->isHeartbeatThreadAlive(), 2000);
        QVERIFY2(stop.elapsed() < 700, qPrintable(QString::number(stop.elapsed())));
        const int settled = presences(kA);
        QTest::qWait(700);
        QCOMPARE(presences(kA), settled);
    }

    void failover_data()
    {
        QTest::addColumn<int>("aMs"); // -1: unreachable
        QTest::addColumn<int>("aStatus");
        QTest::addColumn<int>("bMs");
        QTest::addColumn<int>("cMs");
        QTest::addColumn<QString>("winner"); // A: no failover

        QTest::newRow("300 ms and accepted is healthy") << 300 << 200 << 1 << 1 << kA;
        QTest::newRow("301 ms is unhealthy") << 301 << 200 << 1 << 400 << kB;
        QTest::newRow("150 ms is not clearly faster than 200") << 200 << 500 << 150 << 150 << kA;
        QTest::newRow("149 ms is") << 200 << 500 << 149 << 2000 << kB;
        QTest::newRow("served unreachable: any within 1999 ms") << -1 << 200 << 1999 << -1 << kB;
        QTest::newRow("nothing reachable: no change") << -1 << 200 << -1 << 2000 << kA;
        QTest::newRow("fastest candidate tried first") << 400 << 200 << 80 << 40 << kC;
    }
    void failover()
    {
        QFETCH(int, aMs);
        QFETCH(int, aStatus);
        QFETCH(int, bMs);
        QFETCH(int, cMs);
        QFETCH(QString, winner);
        QVERIFY(serve(kA, { aStatus, "{}" }));
        restart({ { kA, aMs }, { kB, bMs }, { kC, cMs } });

        if (winner == kA) {
            // Several bad periods and failover gaps go by.
            QTest::qWait(2500);
            QVERIFY(presences(kA) >= 4);
            QCOMPARE(presences(kB) + presences(kC), 0);
            QCOMPARE(link->heartbeatHost(), kA);
            QCOMPARE(link->upstreamOrder(), (QStringList { kA, kB, kC }));
            QVERIFY(world->requests(kDiscovery, 3724).isEmpty());
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(link->heartbeatHost(), winner, 5000);
            QCOMPARE(link->currentUpstream(), winner);
            // Already known: the order stays.
            QCOMPARE(link->upstreamOrder(), (QStringList { kA, kB, kC }));
            const QString loser = winner == kB ? kC : kB;
            QCOMPARE(presences(loser), 0);
            // The heartbeat goes on at the winner.
            const int before = presences(winner);
            QTRY_VERIFY_WITH_TIMEOUT(presences(winner) > before + 1, 3000);
        }
        QVERIFY(serve(kA, { 200, "{}" }));
    }

    // Candidates that refuse the presence: one rediscovery, and its fresh host
    // wins and goes to the front of the relay's order.
    void rediscoveryFindsFreshGateway()
    {
        QVERIFY(serve(kA, { 500, "{}" }));
        QVERIFY(serve(kB, { 500, "{}" }));
        restart({ { kA, 400 }, { kB, 10 }, { kC, -1 }, { kD, 20 } });
        QTRY_COMPARE_WITH_TIMEOUT(link->heartbeatHost(), kD, 25000);
        QCOMPARE(link->upstreamOrder(), (QStringList { kD, kA, kB, kC }));
        QVERIFY(presences(kB) > 0);
        QVERIFY(!world->requests(kDiscovery, 3724).isEmpty());
        QVERIFY(serve(kA, { 200, "{}" }));
        QVERIFY(serve(kB, { 200, "{}" }));
    }

    // A 426 or a 403 stops the heartbeat for good at once, also at a healthy
    // gateway; the reporter hears of each kind once per run.
    void refusalStopsAndIsReportedOnce()
    {
        QSignalSpy forced(GameReporter::instance(), &GameReporter::forceUpdate);
        QSignalSpy banned(GameReporter::instance(), &GameReporter::banned);
        QVERIFY(serve(kA, { 426, R"({"message":"请更新"})" }));
        for (int run = 0; run < 2; ++run) {
            restart({ { kA, 1 }, { kB, 1 }, { kC, 1 } });
            QTRY_VERIFY_WITH_TIMEOUT(presences(kA) == 1, 3000);
            QTRY_VERIFY_WITH_TIMEOUT(!link->isHeartbeatThreadAlive(), 2000);
            QVERIFY(!link->isHeartbeatRunning());
            QTest::qWait(700);
            QCOMPARE(presences(kA), 1);
            QCOMPARE(forced.size(), 1);
        }
        QCOMPARE(forced.first().value(0).toString(), u"请更新"_s);

        QVERIFY(serve(kA, { 403, R"({"banned":true,"message":"封了"})" }));
        restart({ { kA, 1 }, { kB, 1 }, { kC, 1 } });
        QTRY_VERIFY_WITH_TIMEOUT(!link->isHeartbeatThreadAlive(), 3000);
        QVERIFY(!link->isHeartbeatRunning());
        QTRY_COMPARE(banned.size(), 1);
        QCOMPARE(banned.first().value(0).toString(), u"封了"_s);
        QCOMPARE(presences(kB) + presences(kC), 0);
        QCOMPARE(link->heartbeatHost(), kA);
        QVERIFY(serve(kA, { 200, "{}" }));
    }

    // Quitting while a cycle waits on a gateway that never answers: the
    // application ends within the bound and the thread is gone.
    void quitWhileCycleWaitsEndsInTime()
    {
        QVERIFY(serve(kA, { 200, "{}", true }));
        restart({ { kA, 1 }, { kB, 1 }, { kC, 1 } });
        QTRY_VERIFY_WITH_TIMEOUT(presences(kA) == 1, 3000);
        QTest::qWait(200); // inside the heartbeat's 4 s wait for an answer

        QElapsedTimer quitting;
        QTimer::singleShot(0, QCoreApplication::instance(), [&quitting] {
            quitting.start();
            QCoreApplication::quit();
        });
        QCoreApplication::exec();
        QVERIFY2(quitting.elapsed() < 2300, qPrintable(QString::number(quitting.elapsed())));
        QVERIFY(!link->isHeartbeatThreadAlive());
        QVERIFY(!link->isHeartbeatRunning());
    }
};

QTEST_GUILESS_MAIN(TestGameLinkHeartbeat)
#include "tst_GameLinkHeartbeat.moc"
