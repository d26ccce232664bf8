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
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <atomic>

using namespace Qt::StringLiterals;

namespace {

const QString kDiscovery = u"127.0.0.2"_s;
const QString kA = u"127.0.0.3"_s;
const QString kB = u"127.0.0.4"_s;
const QString kC = u"127.0.0.5"_s;
const QString kD = u"127.0.0.6"_s; // known only to a fresh discovery

class ChosenMeter : public GateDirect::ConnectMeter {
public:
    // unknownMs: how long a host not in the table takes to turn out
    // unreachable.
    void set(const QHash<QString, int>& t, int unknownMs = 0)
    {
        QMutexLocker lock(&mutex);
        times = t;
        slowUnknown = unknownMs;
        unknownCalls = 0;
    }
    // Measurements of hosts not in the table since the last set().
    std::atomic_int unknownCalls { 0 };
    int connectMs(const QString& host, quint16, int) override
    {
        int pause = 0;
        {
            QMutexLocker lock(&mutex);
            if (const auto it = times.constFind(host); it != times.constEnd())
                return *it;
            pause = slowUnknown;
        }
        ++unknownCalls;
        if (pause > 0)
            QThread::msleep(pause);
        return -1;
    }

private:
    QMutex mutex;
    QHash<QString, int> times;
    int slowUnknown = 0;
};

QStringList manyHosts(int n)
{
    QStringList hosts;
    hosts.reserve(n);
    for (int i = 0; i < n; ++i)
        hosts << u"10.%1.%2.%3"_s.arg(i >> 16).arg((i >> 8) & 0xff).arg(i & 0xff);
    return hosts;
}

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
    void restart(const QHash<QString, int>& times, const QStringList& more = {}, int unknownMs = 0)
    {
        link->stopHeartbeat();
        QTRY_VERIFY_WITH_TIMEOUT(!link->isHeartbeatThreadAlive(), 10000);
        meter->set(times, unknownMs);
        GateDirect::instance()->reset();
        link->setUpstreams(QStringList { kA, kB, kC } + more, kA);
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

        QVERIFY(GameLink::setFailoverBudgetForTest(0));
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
        QTRY_VERIFY_WITH_TIMEOUT(presences(kA) >= 3, 10000);
        const StandIns::Request r = world->requests(kA, 3005).last();
        QCOMPARE(r.path, QByteArray("/api/game-presence"));
        QVERIFY(r.body.contains("token-hb"));
        QCOMPARE(presences(kB) + presences(kC), 0);
        QCOMPARE(link->heartbeatHost(), kA);

        // Here the wait is 300 ms at most, so only a stop that is never
        // seen shows; the 500 ms slices of the real 30 s wait are what make
        // it quick there.
        link->stopHeartbeat();
        QTRY_VERIFY_WITH_TIMEOUT(!link->isHeartbeatThreadAlive(), 3000);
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
            // Several bad periods and failover gaps go by: the first attempt
            // comes at the third cycle.
            QTRY_VERIFY_WITH_TIMEOUT(presences(kA) >= 6, 15000);
            QCOMPARE(presences(kB) + presences(kC), 0);
            QCOMPARE(link->heartbeatHost(), kA);
            QCOMPARE(link->upstreamOrder(), (QStringList { kA, kB, kC }));
            QVERIFY(world->requests(kDiscovery, 3724).isEmpty());
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(link->heartbeatHost(), winner, 15000);
            QCOMPARE(link->currentUpstream(), winner);
            // Already known: the order stays.
            QCOMPARE(link->upstreamOrder(), (QStringList { kA, kB, kC }));
            const QString loser = winner == kB ? kC : kB;
            QCOMPARE(presences(loser), 0);
            // The heartbeat goes on at the winner.
            const int before = presences(winner);
            QTRY_VERIFY_WITH_TIMEOUT(presences(winner) > before + 1, 10000);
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

    // A rediscovery that answers 200,000 hosts: merged with the known ones
    // and measured in time, and its fresh host still wins.
    void rediscoveryOfManyHosts()
    {
        // B refuses at once, so the rediscovery comes without a 6 s wait.
        QVERIFY(serve(kA, { 500, "{}" }));
        QVERIFY(serve(kB, { 403, "{}" }));
        QStringList many = manyHosts(200000);
        many.append(kD);
        QVERIFY(world->http(kDiscovery, 3724, { 200, discoveryOf(many) }));
        restart({ { kA, 400 }, { kB, 10 }, { kC, -1 }, { kD, 20 } });
        // A merge that looks each host up in a list takes minutes here.
        QTRY_COMPARE_WITH_TIMEOUT(link->heartbeatHost(), kD, 40000);
        QCOMPARE(link->upstreamOrder().first(), kD);
        QVERIFY(serve(kA, { 200, "{}" }));
        QVERIFY(serve(kB, { 200, "{}" }));
        QVERIFY(world->http(kDiscovery, 3724, { 200, discoveryOf({ kD }) }));
    }

    // A failover attempt over a long list of slow hosts ends at its budget
    // (the heartbeat goes on) and at once when the heartbeat is stopped.
    void longFailoverKeepsItsBudgetAndStops()
    {
        QVERIFY(GameLink::setFailoverBudgetForTest(800));
        // 2000 hosts of 20 ms each: 40 s for one attempt without a limit.
        restart({ { kA, 400 } }, manyHosts(2000), 20);
        // The first attempt begins at the third cycle; two more heartbeats
        // can only follow once it has given up.
        QTRY_VERIFY_WITH_TIMEOUT(presences(kA) >= 6, 20000);
        QCOMPARE(link->heartbeatHost(), kA);

        QVERIFY(GameLink::setFailoverBudgetForTest(0));
        restart({ { kA, 400 } }, manyHosts(2000), 20);
        // Inside the attempt's measurements.
        QTRY_VERIFY_WITH_TIMEOUT(meter->unknownCalls.load() > 0, 10000);
        link->stopHeartbeat();
        QTRY_VERIFY_WITH_TIMEOUT(!link->isHeartbeatThreadAlive(), 5000);
        meter->set({});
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
            QTRY_VERIFY_WITH_TIMEOUT(presences(kA) == 1, 10000);
            QTRY_VERIFY_WITH_TIMEOUT(!link->isHeartbeatThreadAlive(), 10000);
            QVERIFY(!link->isHeartbeatRunning());
            QTest::qWait(700);
            QCOMPARE(presences(kA), 1);
            QCOMPARE(forced.size(), 1);
        }
        QCOMPARE(forced.first().value(0).toString(), u"请更新"_s);

        QVERIFY(serve(kA, { 403, R"({"banned":true,"message":"封了"})" }));
        restart({ { kA, 1 }, { kB, 1 }, { kC, 1 } });
        QTRY_VERIFY_WITH_TIMEOUT(!link->isHeartbeatThreadAlive(), 10000);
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
        QTRY_VERIFY_WITH_TIMEOUT(presences(kA) == 1, 10000);
        QTest::qWait(200); // inside the heartbeat's 4 s wait for an answer

        QElapsedTimer quitting;
        QTimer::singleShot(0, QCoreApplication::instance(), [&quitting] {
            quitting.start();
            QCoreApplication::quit();
        });
        QCoreApplication::exec();
        // The shut-down waits 2 s at most for the thread; what counts is that
        // the thread was gone by then, not stuck in its 4 s wait.
        QVERIFY2(quitting.elapsed() < 4000, qPrintable(QString::number(quitting.elapsed())));
        QVERIFY(!link->isHeartbeatThreadAlive());
        QVERIFY(!link->isHeartbeatRunning());
    }
};

QTEST_GUILESS_MAIN(TestGameLinkHeartbeat)
#include "tst_GameLinkHeartbeat.moc"
