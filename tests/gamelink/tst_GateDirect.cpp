// The gateway choice against scripted discovery servers and gateways: slow,
// hanging, refusing and lying ones. Runs isolated: it binds the fixed ports.
#include "StandIns.h"
#include "support/TestEnv.h"

#include "base/Deployment.h"
#include "gameaccess/SecConfig.h"
#include "gamelink/GameReporter.h"
#include "gamelink/GateDirect.h"

#include <QAbstractEventDispatcher>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

const QString kDiscovery = u"127.0.0.2"_s;
const QString kGwA = u"127.0.0.3"_s;
const QString kGwB = u"127.0.0.4"_s;
const QString kPrivate = u"127.0.0.5"_s;
const QString kEgress = u"127.0.0.9"_s;

using Chunks = QList<QPair<int, QByteArray>>;

class ScriptedMeter : public GateDirect::ConnectMeter {
public:
    QHash<QString, int> times;
    int pauseMs = 0;
    std::atomic_int calls { 0 };
    int connectMs(const QString& host, quint16, int) override
    {
        ++calls;
        if (pauseMs)
            QThread::msleep(pauseMs);
        return times.value(host, -1);
    }
};

StandIns::LineReply lineOf(const QByteArray& bytes)
{
    return { { { 0, bytes } }, true };
}

// A healthy gateway: presence accepted, egress answered.
void healthyGateway(StandIns& world, const QString& ip, int presenceStatus = 200)
{
    QVERIFY(world.http(ip, 3005, { presenceStatus, "{}" }));
    QVERIFY(world.line(ip, 3732, lineOf("IP=127.0.0.9\n")));
}

QByteArray discoveryOf(const QStringList& hosts)
{
    QJsonArray array;
    for (const QString& h : hosts)
        array.append(QJsonObject { { u"host"_s, h } });
    return QJsonDocument(QJsonObject { { u"gateways"_s, array } }).toJson(QJsonDocument::Compact);
}

// Whether a connect to the address (as the kernel's table writes it) waits
// for its SYN's answer, looked at until limitMs without handling any event.
bool synSentTo(const QByteArray& remote, int limitMs)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < limitMs) {
        QFile table(u"/proc/net/tcp"_s);
        if (table.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : table.readAll().split('\n')) {
                const QList<QByteArray> fields = line.simplified().split(' ');
                if (fields.size() > 3 && fields.at(2) == remote && fields.at(3) == "02")
                    return true;
            }
        }
        QThread::msleep(5);
    }
    return false;
}

} // namespace

class TestGateDirect : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        testenv::isolateUserFolders();
        vtq::sec::initSecConfig();
        Deployment d = Deployment::current();
        d.discoveryHost = kDiscovery;
        d.gatewayCandidates = { kGwA, kGwB };
        d.privateGateway = kPrivate;
        QVERIFY(Deployment::overrideForTest(d));
    }

    void isValidIpv4_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("plain") << u"203.0.113.7"_s << true;
        QTest::newRow("other loopback") << u"127.0.0.9"_s << true;
        QTest::newRow("zeros") << u"0.0.0.0"_s << true;
        QTest::newRow("the relay's own") << u"127.0.0.1"_s << false;
        QTest::newRow("three parts") << u"10.0.1"_s << false;
        QTest::newRow("five parts") << u"10.0.0.1.5"_s << false;
        QTest::newRow("empty part") << u"10..0.1"_s << false;
        QTest::newRow("above 255") << u"10.0.0.256"_s << false;
        QTest::newRow("four digits") << u"10.0.0.0001"_s << false;
        QTest::newRow("sign") << u"10.0.+1.1"_s << false;
        QTest::newRow("blank") << u"10.0. 1.1"_s << false;
        QTest::newRow("ipv6") << u"::1"_s << false;
        QTest::newRow("name") << u"gw.example"_s << false;
    }
    void isValidIpv4()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QCOMPARE(GateDirect::isValidIpv4(text), valid);
    }

    // What one discovery answer leaves as the candidate list (before ranking).
    void discovery_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("expected");
        const QStringList fallback { kGwA, kGwB, kPrivate };
        QTest::newRow("mixed array")
            << 200
            << QByteArray(R"({"gateways":[{"host":"  127.0.0.6 "},{"host":""},"127.0.0.7",{"host":"127.0.0.8"}]})")
            << QStringList { u"127.0.0.6"_s, u"127.0.0.8"_s, kPrivate };
        QTest::newRow("ip fallback") << 200 << QByteArray(R"({"gateways":[],"ip":"127.0.0.6"})")
                                     << QStringList { u"127.0.0.6"_s, kPrivate };
        QTest::newRow("private already listed")
            << 200 << discoveryOf({ kPrivate, u"127.0.0.6"_s }) << QStringList { kPrivate, u"127.0.0.6"_s };
        QTest::newRow("dns name kept") << 200 << discoveryOf({ u"gw-1.example.test"_s })
                                       << QStringList { u"gw-1.example.test"_s, kPrivate };
        QTest::newRow("201 is a failure") << 201 << discoveryOf({ u"127.0.0.6"_s }) << fallback;
        QTest::newRow("not json") << 200 << QByteArray("<html>") << fallback;
        QTest::newRow("500") << 500 << QByteArray() << fallback;
        // Hosts that would move the presence post (and its token) elsewhere.
        QTest::newRow("path, user and port dropped") << 200
                                                     << discoveryOf({ u"127.0.0.6/evil"_s, u"x@127.0.0.7"_s,
                                                            u"127.0.0.8:9999"_s, u"h?q"_s, u"h#f"_s, u"127.0.0.6"_s })
                                                     << QStringList { u"127.0.0.6"_s, kPrivate };
        // A scope id names an interface of this machine, never a gateway.
        QTest::newRow("ipv6 scope ids dropped")
            << 200 << discoveryOf({ u"fe80::1%eth0"_s, u"fe80::1%anything"_s, u"fe80::1%"_s, u"2001:db8::1"_s })
            << QStringList { u"2001:db8::1"_s, kPrivate };
        QTest::newRow("only unsafe hosts") << 200 << discoveryOf({ u"127.0.0.6/x"_s }) << fallback;
        QTest::newRow("unsafe ip dropped") << 200 << QByteArray(R"({"gateways":[],"ip":"a@127.0.0.6"})") << fallback;
    }
    void discovery()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QStringList, expected);
        StandIns world;
        QVERIFY(world.http(kDiscovery, 3724, { status, body }));
        GateDirect gate;
        QVERIFY(gate.discover(3000));
        gate.rank(0);
        QCOMPARE(gate.candidates(), expected);
        const auto requests = world.requests(kDiscovery, 3724);
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().method, QByteArray("GET"));
        QCOMPARE(requests.first().path, QByteArray("/api/gateway"));
    }

    void discoveryFailureIsCachedAndBounded()
    {
        StandIns world;
        QVERIFY(world.http(kDiscovery, 3724, { 200, "{}", /*hang*/ true }));
        GateDirect gate;
        QElapsedTimer timer;
        timer.start();
        QVERIFY(gate.discover(1200));
        // Far below discovery's own 6 s, with room for a loaded machine.
        QVERIFY2(timer.elapsed() < 4000, qPrintable(QString::number(timer.elapsed())));
        gate.rank(0);
        QCOMPARE(gate.candidates(), (QStringList { kGwA, kGwB, kPrivate }));
        // Within ten minutes the fallback list counts like a discovered one.
        QVERIFY(gate.discover(1200));
        QCOMPARE(world.connections(kDiscovery, 3724), 1);
    }

    void ranking_data()
    {
        QTest::addColumn<QStringList>("hosts");
        QTest::addColumn<QList<int>>("times");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("fastest first, ties stable, unreachable last") << QStringList { u"h1"_s, u"h2"_s, u"h3"_s,
            u"h4"_s } << QList<int> { 40, 12, 40, -1 } << QStringList { u"h2"_s, u"h1"_s, u"h3"_s, u"h4"_s, kPrivate };
        QTest::newRow("2000 ms counts as unreachable") << QStringList { u"h1"_s, u"h2"_s,
            u"h3"_s } << QList<int> { 2000, -1, 1999 } << QStringList { u"h3"_s, u"h1"_s, u"h2"_s, kPrivate };
        QTest::newRow("zero rounds up to one")
            << QStringList { u"h1"_s, u"h2"_s } << QList<int> { 1, 0 } << QStringList { u"h1"_s, u"h2"_s, kPrivate };
    }
    void ranking()
    {
        QFETCH(QStringList, hosts);
        QFETCH(QList<int>, times);
        QFETCH(QStringList, expected);
        StandIns world;
        QVERIFY(world.http(kDiscovery, 3724, { 200, discoveryOf(hosts) }));
        auto meter = std::make_shared<ScriptedMeter>();
        for (qsizetype i = 0; i < hosts.size(); ++i)
            meter->times.insert(hosts[i], times[i]);
        GateDirect gate;
        gate.setConnectMeter(meter);
        QVERIFY(gate.discover(3000));
        gate.rank(10000);
        QCOMPARE(gate.candidates(), expected);
    }

    void rankingStopsWhenTimeRunsOut()
    {
        StandIns world;
        QVERIFY(world.http(kDiscovery, 3724, { 200, discoveryOf({ u"h1"_s, u"h2"_s, u"h3"_s }) }));
        auto meter = std::make_shared<ScriptedMeter>();
        meter->times = { { u"h1"_s, 50 }, { u"h2"_s, 5 }, { u"h3"_s, 1 } };
        meter->pauseMs = 150;
        GateDirect gate;
        gate.setConnectMeter(meter);
        QVERIFY(gate.discover(3000));
        gate.rank(100);
        // The first measurement used the whole limit: no second one began.
        QCOMPARE(meter->calls.load(), 1);
        QCOMPARE(gate.candidates(), (QStringList { u"h1"_s, u"h2"_s, u"h3"_s, kPrivate }));
    }

    // A discovery answer of 200,000 hosts: ranking still ends in its time
    // and keeps every host once, in order.
    void rankingManyHosts()
    {
        QStringList hosts;
        for (int i = 0; i < 200000; ++i)
            hosts << u"10.%1.%2.%3"_s.arg(i >> 16).arg((i >> 8) & 0xff).arg(i & 0xff);
        StandIns world;
        QVERIFY(world.http(kDiscovery, 3724, { 200, discoveryOf(hosts) }));
        auto meter = std::make_shared<ScriptedMeter>();
        meter->times = { { hosts.at(150000), 30 }, { hosts.at(7), 20 } };
        GateDirect gate;
        gate.setConnectMeter(meter);
        QVERIFY(gate.discover(6000));
        QElapsedTimer timer;
        timer.start();
        gate.rank(3000);
        const qint64 took = timer.elapsed();
        // A merge that looks each host up in a list takes minutes here.
        QVERIFY2(took < 10000, qPrintable(QString::number(took)));
        const QStringList ranked = gate.candidates();
        QCOMPARE(ranked.size(), hosts.size() + 1);
        QCOMPARE(ranked.at(0), hosts.at(7));
        QCOMPARE(ranked.at(1), hosts.at(150000));
        QCOMPARE(ranked.at(2), hosts.at(0));
        QCOMPARE(ranked.last(), kPrivate);
    }

    void probeEgress_data()
    {
        QTest::addColumn<Chunks>("chunks");
        QTest::addColumn<bool>("closeAfter");
        QTest::addColumn<QString>("expected");
        QTest::newRow("LF") << Chunks { { 0, "IP=127.0.0.9\n" } } << true << kEgress;
        QTest::newRow("CR LF") << Chunks { { 0, "IP=127.0.0.9\r\n" } } << true << kEgress;
        QTest::newRow("blanks") << Chunks { { 0, "IP=  127.0.0.9 \n" } } << true << kEgress;
        QTest::newRow("split over two reads") << Chunks { { 0, "IP=127." }, { 150, "0.0.9\n" } } << false << kEgress;
        QTest::newRow("line end arrives only after 64 bytes")
            << Chunks { { 0, "IP=127.0.0.9" + QByteArray(60, ' ') }, { 100, "\n" } } << false << QString();
        QTest::newRow("over 64 bytes with a line end inside")
            << Chunks { { 0, "IP=127.0.0.9" + QByteArray(60, ' ') + "\n" } } << true << QString();
        QTest::newRow("loopback refused") << Chunks { { 0, "IP=127.0.0.1\n" } } << true << QString();
        QTest::newRow("lower-case prefix") << Chunks { { 0, "Ip=127.0.0.9\n" } } << true << QString();
        QTest::newRow("first byte wrong") << Chunks { { 0, "XIP=127.0.0.9\n" } } << true << QString();
        QTest::newRow("no line end before close") << Chunks { { 0, "IP=127.0.0.9" } } << true << QString();
        QTest::newRow("not an address") << Chunks { { 0, "IP=300.1.1.1\n" } } << true << QString();
        QTest::newRow("nothing before close") << Chunks {} << true << QString();
    }
    void probeEgress()
    {
        QFETCH(Chunks, chunks);
        QFETCH(bool, closeAfter);
        QFETCH(QString, expected);
        StandIns world;
        QVERIFY(world.line(kGwA, 3732, { chunks, closeAfter }));
        GateDirect gate;
        QCOMPARE(gate.probeEgress(kGwA, 2500), expected);
    }

    void probeOfSilentGatewayKeepsItsLimit()
    {
        StandIns world;
        QVERIFY(world.line(kGwA, 3732, { {}, false }));
        GateDirect gate;
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(gate.probeEgress(kGwA, 600), QString());
        // Its own limit, not the 2.5 s of a read wait.
        QVERIFY2(timer.elapsed() >= 500 && timer.elapsed() < 2200, qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(gate.probeEgress(u"127.0.0.6"_s, 600), QString()); // nothing listening
    }

    // A gateway far away answers the connect after more than one of the
    // waits' slices. A full accept queue makes one here: the kernel drops
    // the first SYN and sends it again a second later.
    void aLateConnectIsWaitedFor()
    {
        QTcpServer server;
        server.setListenBacklogSize(0);
        QVERIFY(server.listen(QHostAddress(kGwB), 3005));
        QTcpSocket filler;
        filler.connectToHost(kGwB, 3005);
        QVERIFY(filler.waitForConnected(2000));
        GateDirect gate;
        std::atomic_int ms { -2 };
        std::thread worker([&] { ms = gate.measureConnect(kGwB, 5000); });
        // No event is handled here until the measure's SYN has gone out and
        // been dropped; then this thread's loop accepts the filler and the
        // queue has room for the SYN sent again.
        const bool dropped = synSentTo("0400007F:0BBD", 10000);
        const bool ended = QTest::qWaitFor([&] { return ms.load() != -2; }, 10000);
        worker.join();
        QVERIFY(dropped);
        QVERIFY(ended);
        QVERIFY2(ms.load() >= 300, qPrintable(QString::number(ms.load())));
    }

    void ensurePresence_data()
    {
        QTest::addColumn<int>("seconds");
        QTest::addColumn<QList<int>>("statuses");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<int>("attempts"); // negative: about that many
        QTest::addColumn<int>("refusing");
        QTest::newRow("one second, one attempt") << 1 << QList<int> { 500 } << false << 1 << 0;
        // Three attempts a second apart; an attempt slowed by a loaded
        // machine may leave room for two only.
        QTest::newRow("retries a second apart") << 3 << QList<int> { 500 } << false << -3 << 0;
        QTest::newRow("accepted on the second") << 6 << QList<int> { 502, 204 } << true << 2 << 0;
        QTest::newRow("426 stops at once") << 6 << QList<int> { 426 } << false << 1 << 426;
        QTest::newRow("403 stops at once") << 6 << QList<int> { 403 } << false << 1 << 403;
    }
    void ensurePresence()
    {
        QFETCH(int, seconds);
        QFETCH(QList<int>, statuses);
        QFETCH(bool, accepted);
        QFETCH(int, attempts);
        QFETCH(int, refusing);
        StandIns world;
        QList<StandIns::HttpReply> replies;
        for (int s : statuses)
            replies.append({ s, "{}" });
        QVERIFY(world.httpSequence(kGwA, 3005, replies));
        GateDirect gate;
        int status = 0;
        QCOMPARE(gate.ensurePresence(kGwA, seconds, &status), accepted);
        const qsizetype made = world.requests(kGwA, 3005).size();
        if (attempts < 0) // at most -attempts, at least one fewer
            QVERIFY2(made <= -attempts && made >= -attempts - 1, qPrintable(QString::number(made)));
        else
            QCOMPARE(made, attempts);
        QCOMPARE(status, refusing);
    }

    void assureChoosesRegistersAndCaches()
    {
        StandIns world;
        QVERIFY(world.http(kDiscovery, 3724, { 200, discoveryOf({ kGwA, kGwB }) }));
        healthyGateway(world, kGwA);
        healthyGateway(world, kGwB);
        GateDirect gate;
        gate.setPresenceToken(u"game-token"_s);
        const GateDirect::Result r = gate.assure(30000);
        QVERIFY2(r.ok, qPrintable(r.error));
        QVERIFY(r.host == kGwA || r.host == kGwB);
        QCOMPARE(r.egress, kEgress);
        QVERIFY(gate.isReady());
        QCOMPARE(gate.candidates().size(), 3);
        QVERIFY(gate.candidates().indexOf(r.host) <= 1);

        QTRY_COMPARE(world.requests(r.host, 3005).size(), 1);
        const auto posts = world.requests(r.host, 3005);
        const StandIns::Request& post = posts.first();
        QCOMPARE(post.method, QByteArray("POST"));
        QCOMPARE(post.path, QByteArray("/api/game-presence"));
        QCOMPARE(post.headers.value("x-sig-ver"), QByteArray("2"));
        QVERIFY(post.headers.value("authorization").startsWith("HMAC "));
        const QJsonObject body = QJsonDocument::fromJson(post.body).object();
        QCOMPARE(body.value(u"game_ip"_s).toString(), kEgress);
        QCOMPARE(body.value(u"token"_s).toString(), u"game-token"_s);

        // Within a minute the same answer, without any traffic.
        world.clearRecords();
        QElapsedTimer timer;
        timer.start();
        const GateDirect::Result again = gate.assure(30000);
        // No traffic (counted below) and no wait of any kind.
        QVERIFY2(timer.elapsed() < 1000, qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(again.host, r.host);
        QCOMPARE(again.egress, r.egress);
        QCOMPARE(world.connections(kDiscovery, 3724) + world.connections(kGwA, 3732) + world.connections(kGwB, 3732)
                + world.requests(r.host, 3005).size(),
            0);

        gate.reset();
        // Ranked afresh: the other gateway may connect faster this time.
        const GateDirect::Result afresh = gate.assure(30000);
        QVERIFY2(afresh.ok, qPrintable(afresh.error));
        // The stand-ins record a request once they have answered it; give
        // them their turn before counting.
        QTRY_COMPARE(world.connections(kDiscovery, 3724), 1);
        QTRY_COMPARE(world.requests(afresh.host, 3005).size(), 1);
    }

    // The enter sequence chooses on a thread started outside Qt, which ends
    // soon after. A timer the choice leaves running there outlives the
    // thread, and Qt for Windows deletes it from another thread ("Timers
    // cannot be stopped from another thread").
    void assureLeavesNoTimerOnItsThread()
    {
        StandIns world;
        QVERIFY(world.http(kDiscovery, 3724, { 200, discoveryOf({ kGwA }) }));
        healthyGateway(world, kGwA);
        GateDirect gate;
        std::atomic_bool done { false };
        bool ok = false;
        int running = -1;
        std::thread worker([&] {
            ok = gate.assure(30000).ok;
            // The heartbeat's own steps run on such a thread too.
            ok = ok && gate.heartbeatOnce(QString(), nullptr, nullptr, nullptr);
            running = 0;
            if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance()) {
                for (QObject* o : dispatcher->children())
                    running += !dispatcher->registeredTimers(o).isEmpty();
            }
            done = true;
        });
        const bool ended = QTest::qWaitFor([&] { return done.load(); }, 60000);
        worker.join();
        QVERIFY(ended);
        QVERIFY(ok);
        QCOMPARE(running, 0);
    }

    void assureTriesTheSecondWhenTheFirstLies()
    {
        StandIns world;
        QVERIFY(world.http(kDiscovery, 3724, { 200, discoveryOf({ kGwA, kGwB }) }));
        healthyGateway(world, kGwA);
        healthyGateway(world, kGwB);
        QVERIFY(world.line(kGwA, 3732, lineOf("IP=127.0.0.1\n")));
        auto meter = std::make_shared<ScriptedMeter>();
        meter->times = { { kGwA, 5 }, { kGwB, 9 } };
        GateDirect gate;
        gate.setConnectMeter(meter);
        const GateDirect::Result r = gate.assure(30000);
        QVERIFY2(r.ok, qPrintable(r.error));
        QCOMPARE(r.host, kGwB);
        QCOMPARE(world.requests(kGwA, 3005).size(), 0);
    }

    void assureFailures_data()
    {
        QTest::addColumn<int>("scenario");
        QTest::addColumn<QString>("error");
        QTest::newRow("nothing answers") << 0 << u"egress probe failed"_s;
        QTest::newRow("presence refused 426") << 1 << u"presence add failed"_s;
        QTest::newRow("presence refused 500") << 2 << u"presence add failed"_s;
    }
    void assureFailures()
    {
        QFETCH(int, scenario);
        QFETCH(QString, error);
        StandIns world;
        if (scenario > 0) {
            QVERIFY(world.http(kDiscovery, 3724, { 200, discoveryOf({ kGwA }) }));
            healthyGateway(world, kGwA, scenario == 1 ? 426 : 500);
        }
        QSignalSpy tooOld(GameReporter::instance(), &GameReporter::forceUpdate);
        GateDirect gate;
        QElapsedTimer timer;
        timer.start();
        const GateDirect::Result r = gate.assure(3000);
        QVERIFY(!r.ok);
        QCOMPARE(r.error, error);
        QVERIFY(r.host.isEmpty() && r.egress.isEmpty());
        QVERIFY(!gate.isReady());
        // About a second over the budget at most; slack for a loaded machine,
        // well short of a presence step that ignored the budget (15 s).
        QVERIFY2(timer.elapsed() < 5500, qPrintable(QString::number(timer.elapsed())));
        // A 426 reaches the reporter, which tells the player once per run.
        QCOMPARE(tooOld.size(), 0); // queued, not called from this thread
        if (scenario == 1)
            QTRY_COMPARE(tooOld.size(), 1);
        else
            QCOMPARE(tooOld.size(), 0);
    }

    // Whatever hangs, assure ends at most about a second after its budget.
    void assureKeepsItsBudget_data()
    {
        QTest::addColumn<QString>("hanging");
        QTest::newRow("discovery") << u"discovery"_s;
        QTest::newRow("probes") << u"probes"_s;
        QTest::newRow("presence") << u"presence"_s;
    }
    void assureKeepsItsBudget()
    {
        QFETCH(QString, hanging);
        StandIns world;
        QVERIFY(world.http(kDiscovery, 3724, { 200, discoveryOf({ kGwA, kGwB }), hanging == u"discovery"_s }));
        for (const QString& gw : { kGwA, kGwB }) {
            QVERIFY(world.http(gw, 3005, { 200, "{}", hanging == u"presence"_s }));
            if (hanging == u"probes"_s)
                QVERIFY(world.line(gw, 3732, { {}, false }));
            else
                QVERIFY(world.line(gw, 3732, lineOf("IP=127.0.0.9\n")));
        }
        // One probe's 2.5 s uses it all: a second probe that ignored the
        // budget would add 2.5 s more, a discovery that did would take 6 s.
        constexpr int budget = 2500;
        GateDirect gate;
        QElapsedTimer timer;
        timer.start();
        const GateDirect::Result r = gate.assure(budget);
        const qint64 took = timer.elapsed();
        QVERIFY2(took <= budget + 2000, qPrintable(QString::number(took)));
        // A discovery that ends just inside the budget may leave enough for a
        // quick probe and the presence's guaranteed second.
        if (hanging != u"discovery"_s)
            QVERIFY(!r.ok);
    }
};

QTEST_GUILESS_MAIN(TestGateDirect)
#include "tst_GateDirect.moc"
