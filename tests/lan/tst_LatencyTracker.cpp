// The latency tracker with a recorded-reply hub and the stand-in mesh: the
// probe queue (its limit of twenty, its order, repeats and expiry), probes
// against real probe nodes that read the host's latency from the json route
// table, the credential checks, rate limiting, the freeing of a busy slot
// port, the main route, and shutdown. Intervals run 50 times faster; the
// tracker's clock is fixed where a test moves time.
#include "../fakes/easytier/MeshProtocol.h"
#include "FakeHub.h"
#include "MeshWorld.h"
#include "base/Clock.h"
#include "lan/LatencyTracker.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

constexpr int kWait = 30000;
// The test runs in its own network namespace: fixed ports are free.
constexpr int kMainRpcPort = 15901;
constexpr quint16 kSlot0Port = kMainRpcPort + 2;
constexpr qint64 kT0 = 1'800'000'000'000;
const QString kMissing = u"/nonexistent/easytier-core"_s;

SessionSummary session(const QString& id, const QString& host = u"host"_s, int members = 2)
{
    SessionSummary s;
    s.sessionId = id;
    s.hostName = host;
    s.memberCount = members;
    return s;
}

QList<SessionSummary> sessions(int count, int from = 0)
{
    QList<SessionSummary> list;
    for (int i = from; i < from + count; ++i)
        list << session(u"s%1"_s.arg(i));
    return list;
}

QString probePath(const QString& id)
{
    return u"/api/sessions/%1/probe"_s.arg(id);
}

QByteArray probeBody(const QString& id, const QString& net, const QString& secret, const QString& relay)
{
    return QJsonDocument(
        QJsonObject { { u"session_id"_s, id }, { u"network_name"_s, net }, { u"network_secret"_s, secret },
            { u"relay_url"_s, relay }, { u"expires_at"_s, u"2030-01-01T00:00:00Z"_s } })
        .toJson(QJsonDocument::Compact);
}

QStringList ids(const QSignalSpy& spy)
{
    QStringList out;
    for (const QList<QVariant>& args : spy)
        out << args.at(0).toString();
    return out;
}

bool listening(quint16 port)
{
    QTcpSocket s;
    s.connectToHost(u"127.0.0.1"_s, port);
    return s.waitForConnected(1000);
}

struct EndProcess {
    void operator()(QProcess* p) const
    {
        p->kill();
        p->waitForFinished(10000);
        delete p;
    }
};
using Node = std::unique_ptr<QProcess, EndProcess>;

// A stand-in node of a session's network, as a launcher runs it: a host's
// with its fixed address, the others' with DHCP.
Node startNode(const QString& hostname, const QString& net, const QString& secret, const QString& relay,
    quint16 rpcPort, const QString& latency = QString(), const QString& ipv4 = QString())
{
    Node node(new QProcess);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!latency.isEmpty())
        env.insert(QString::fromLatin1(fakemesh::kLatency), latency);
    node->setProcessEnvironment(env);
    node->setStandardOutputFile(QProcess::nullDevice());
    node->setStandardErrorFile(QProcess::nullDevice());
    node->start(MeshWorld::corePath(),
        { u"--network-name="_s + net, u"--network-secret="_s + secret, u"-p"_s, relay, u"--hostname="_s + hostname,
            u"--rpc-portal=127.0.0.1:%1"_s.arg(rpcPort), ipv4.isEmpty() ? u"--dhcp"_s : u"--ipv4="_s + ipv4 });
    if (!node->waitForStarted(10000) || !QTest::qWaitFor([&] { return listening(rpcPort); }, kWait))
        return nullptr;
    return node;
}

// Sets an environment variable of this process (and so of the programs the
// tracker starts) for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const QByteArray& value)
        : m_name(name)
    {
        qputenv(name, value);
    }
    ~ScopedEnv() { qunsetenv(m_name); }

private:
    const char* m_name;
};

struct World {
    FakeHub hub;
    MeshWorld mesh;
    LatencyTracker tracker;
    QSignalSpy finished { &tracker, &LatencyTracker::probeFinished };
    QSignalSpy settled { &tracker, &LatencyTracker::cycleSettled };
    explicit World(const QString& core = MeshWorld::corePath())
        : tracker(hub.base(), core, MeshWorld::cliPath(), kMainRpcPort)
    {
    }
    void answer(const QString& id, const QString& net = u"net-a"_s, const QString& secret = u"sec-a"_s)
    {
        hub.reply(probePath(id), 200, probeBody(id, net, secret, mesh.relayUrl()));
    }
    int state(const QString& id) const { return tracker.entry(id).state; }
    bool waitFinished(const QString& id, int times = 1)
    {
        return QTest::qWaitFor([&] { return ids(finished).count(id) >= times; }, kWait);
    }
};

} // namespace

class tst_LatencyTracker : public QObject {
    Q_OBJECT

private slots:
    void cleanup();
    void queueTakesTheFirstTwentyInOrder();
    void listsInTheSamePlacesStillCopyHostsAndCounts();
    void failuresTurnDormantAndResetQueuesThem();
    void repeatedIdIsProbedOnceAndProbingSurvivesTheList();
    void goneEntriesExpire();
    void sortKeysAndRoles();
    void ownSessionKeepsItsMark();
    void probeReadsTheHostLatencyFromTheMesh();
    void measurementIsReusedForThreeMinutes();
    void routeTables_data();
    void routeTables();
    void badCredentialsFailWithoutACore_data();
    void badCredentialsFailWithoutACore();
    void rateLimitedWaitsFiveMinutes();
    void coreThatEndsFailsTheProbe();
    void busySlotPort();
    void mainRoute();
    void shutdownEndsEverything();
};

void tst_LatencyTracker::cleanup()
{
    Clock::resetForTest();
}

void tst_LatencyTracker::queueTakesTheFirstTwentyInOrder()
{
    // Without the programs every probe fails at once, so the order in which
    // the queue hands out its sessions is the order of the signals.
    World w(kMissing);
    w.tracker.onDataset(sessions(25));
    QStringList expected;
    for (int i = 0; i < 20; ++i)
        expected << u"s%1"_s.arg(i);
    QCOMPARE(ids(w.finished), expected);
    QVERIFY(w.settled.size() >= 1);
    for (int i = 0; i < 20; ++i)
        QCOMPARE(w.state(u"s%1"_s.arg(i)), int(LatencyTracker::Failed));
    // Past the twentieth: known, positioned, never queued.
    QCOMPARE(w.state(u"s20"_s), int(LatencyTracker::None));
    QCOMPARE(w.tracker.entry(u"s24"_s).hostName, u"host"_s);
    QCOMPARE(w.tracker.sortKey(u"s24"_s).order, 24);
    QCOMPARE(w.hub.count(probePath(u"s0"_s)), 0);

    // A new list reorders: the queue follows the new positions.
    w.finished.clear();
    QList<SessionSummary> list = sessions(25);
    std::reverse(list.begin(), list.end());
    w.tracker.onDataset(list);
    expected.clear();
    for (int i = 24; i >= 5; --i)
        expected << u"s%1"_s.arg(i);
    QCOMPARE(ids(w.finished), expected);
}

// A busy hub answers with the same sessions in the same places most times;
// what such a list copies into the entries still follows it, there and back.
void tst_LatencyTracker::listsInTheSamePlacesStillCopyHostsAndCounts()
{
    World w(kMissing);
    QList<SessionSummary> list = sessions(30);
    w.tracker.onDataset(list);
    const QList<SessionSummary> first = list;
    list[25].hostName = u"host-b"_s;
    list[25].memberCount = 5;
    w.tracker.onDataset(list);
    QCOMPARE(w.tracker.entry(u"s25"_s).hostName, u"host-b"_s);
    QCOMPARE(w.tracker.entry(u"s25"_s).memberCount, 5);
    w.tracker.onDataset(first);
    QCOMPARE(w.tracker.entry(u"s25"_s).hostName, u"host"_s);
    QCOMPARE(w.tracker.entry(u"s25"_s).memberCount, 2);
    QCOMPARE(w.tracker.sortKey(u"s25"_s).order, 25);
    QCOMPARE(w.state(u"s25"_s), int(LatencyTracker::None));
}

void tst_LatencyTracker::failuresTurnDormantAndResetQueuesThem()
{
    World w(kMissing);
    QList<SessionSummary> list = sessions(21);
    for (int round = 1; round <= 3; ++round) {
        w.tracker.onDataset(list);
        QCOMPARE(w.tracker.entry(u"s0"_s).failCount, round);
        QCOMPARE(w.tracker.latencyRole(u"s0"_s), round < 3 ? -3 : -1);
    }
    QCOMPARE(w.state(u"s19"_s), int(LatencyTracker::Dormant));
    w.finished.clear();
    w.settled.clear();
    // Dormant sessions are no longer queued by lists; nothing to wait for.
    w.tracker.onDataset(list);
    QCOMPARE(w.finished.size(), 0);
    QCOMPARE(w.settled.size(), 1);

    // A reset queues them again, whatever their position, also past twenty.
    list.move(0, 20); // s0 is now at position 20
    w.tracker.onDataset(list);
    w.finished.clear();
    w.tracker.resetDormant();
    QCOMPARE(w.finished.size(), 20);
    QVERIFY(ids(w.finished).contains(u"s0"_s));
    QCOMPARE(w.tracker.entry(u"s0"_s).failCount, 1);
    QCOMPARE(w.state(u"s20"_s), int(LatencyTracker::Failed)); // queued once, failed at once

    // Without dormant entries a reset does nothing at all.
    w.finished.clear();
    w.settled.clear();
    w.tracker.resetDormant();
    QCOMPARE(w.finished.size(), 0);
    QCOMPARE(w.settled.size(), 0);
}

void tst_LatencyTracker::repeatedIdIsProbedOnceAndProbingSurvivesTheList()
{
    World w;
    // The hub answers late, so the first two sessions hold both slots while
    // the next lists arrive.
    for (const QString& id : { u"a"_s, u"b"_s, u"c"_s })
        w.hub.reply(probePath(id), { FakeReply(500, {}, {}, false, 1500) });
    w.tracker.onDataset({ session(u"a"_s), session(u"b"_s), session(u"c"_s) });
    QCOMPARE(w.state(u"a"_s), int(LatencyTracker::Probing));
    QCOMPARE(w.state(u"c"_s), int(LatencyTracker::Queued));
    w.tracker.onDataset({ session(u"b"_s), session(u"c"_s) });
    QCOMPARE(w.state(u"a"_s), int(LatencyTracker::Probing)); // keeps its slot
    QCOMPARE(w.state(u"c"_s), int(LatencyTracker::Queued));

    QVERIFY(QTest::qWaitFor([&] { return w.finished.size() == 3 && !w.settled.isEmpty(); }, kWait));
    QTest::qWait(200);
    QCOMPARE(w.hub.count(probePath(u"c"_s)), 1);
    QCOMPARE(w.finished.size(), 3);
    QCOMPARE(w.state(u"a"_s), int(LatencyTracker::Failed));
}

void tst_LatencyTracker::goneEntriesExpire()
{
    World w(kMissing);
    Clock::setNowForTest(kT0);
    w.tracker.onDataset({ session(u"a"_s), session(u"b"_s) });
    w.settled.clear();
    w.tracker.onDataset({});
    QCOMPARE(w.state(u"a"_s), int(LatencyTracker::Gone));
    QCOMPARE(w.tracker.entry(u"a"_s).goneSince, kT0);
    QCOMPARE(w.settled.size(), 1);

    Clock::setNowForTest(kT0 + 300000);
    w.tracker.onDataset({ session(u"b"_s) });
    QCOMPARE(w.tracker.entry(u"a"_s).goneSince, kT0); // kept from the first list without it
    QVERIFY(w.tracker.hasEntry(u"a"_s));
    QCOMPARE(w.tracker.sortKey(u"a"_s).order, 0);
    Clock::setNowForTest(kT0 + 300001);
    w.tracker.onDataset({ session(u"b"_s) });
    QVERIFY(!w.tracker.hasEntry(u"a"_s));
    QCOMPARE(w.tracker.sortKey(u"a"_s).order, 1073741824);

    // Listed again after a failure: from the start, and queued.
    w.tracker.onDataset({});
    w.finished.clear();
    w.tracker.onDataset({ session(u"b"_s) });
    QCOMPARE(ids(w.finished), QStringList { u"b"_s });
}

void tst_LatencyTracker::sortKeysAndRoles()
{
    World w(kMissing);
    using Key = LatencyTracker::SortKey;
    QCOMPARE(w.tracker.sortKey(u"never"_s), (Key { 1, 0, 1073741824 }));
    QCOMPARE(w.tracker.latencyRole(u"never"_s), -1);

    w.tracker.setLocalSession(u"own"_s);
    w.tracker.onDataset({ session(u"x"_s), session(u"own"_s) });
    QCOMPARE(w.tracker.sortKey(u"own"_s), (Key { 0, 0, 1 }));
    QCOMPARE(w.tracker.latencyRole(u"own"_s), -2);
    QCOMPARE(w.tracker.sortKey(u"x"_s), (Key { 1, 0, 0 }));
    QCOMPARE(w.tracker.latencyRole(u"x"_s), -3);
    QCOMPARE(w.hub.count(probePath(u"own"_s)), 0);

    // The same own session again changes nothing; none leaves it, and the
    // session the user left is not probed by the lists that still hold it.
    w.tracker.setLocalSession(u"own"_s);
    QCOMPARE(w.state(u"own"_s), int(LatencyTracker::OwnSession));
    w.tracker.setLocalSession(QString());
    QCOMPARE(w.state(u"own"_s), int(LatencyTracker::Dormant));
    w.tracker.onDataset({ session(u"x"_s), session(u"own"_s) });
    QCOMPARE(w.state(u"own"_s), int(LatencyTracker::Dormant));
    QCOMPARE(ids(w.finished), QStringList({ u"x"_s, u"x"_s })); // only x's failures

    QVERIFY((Key { 0, 2, 5 } < Key { 1, 0, 0 }));
    QVERIFY((Key { 0, 0, 9 } < Key { 0, 2, 0 }));
    QVERIFY((Key { 0, 2, 0 } < Key { 0, 2, 1 }));
}

void tst_LatencyTracker::ownSessionKeepsItsMark()
{
    World w;
    // A refresh sent before the own session existed is answered without it.
    w.tracker.setLocalSession(u"own"_s);
    w.tracker.onDataset({ session(u"x"_s) });
    QCOMPARE(w.tracker.latencyRole(u"own"_s), -2);
    w.settled.clear();
    w.tracker.onDataset({ session(u"x"_s), session(u"own"_s) });
    QCOMPARE(w.tracker.latencyRole(u"own"_s), -2);
    QCOMPARE(w.tracker.sortKey(u"own"_s), (LatencyTracker::SortKey { 0, 0, 1 }));
    // Once x's probe has failed on the hub, nothing is left to run: no probe
    // was ever started into the own network.
    QVERIFY(QTest::qWaitFor([&] { return !w.settled.isEmpty(); }, kWait));
    QCOMPARE(w.state(u"x"_s), int(LatencyTracker::Failed));
    QCOMPARE(w.hub.count(probePath(u"own"_s)), 0);
    QCOMPARE(w.state(u"own"_s), int(LatencyTracker::OwnSession));

    // A session that becomes the own one while its probe runs keeps the mark
    // when the probe ends.
    w.hub.reply(probePath(u"y"_s), 500);
    w.tracker.onDataset({ session(u"y"_s) });
    QCOMPARE(w.state(u"y"_s), int(LatencyTracker::Probing));
    w.tracker.setLocalSession(u"y"_s);
    w.tracker.onDataset({ session(u"y"_s) });
    QVERIFY(w.waitFinished(u"y"_s));
    QCOMPARE(w.tracker.latencyRole(u"y"_s), -2);
    QCOMPARE(w.tracker.entry(u"y"_s).failCount, 0);
}

void tst_LatencyTracker::probeReadsTheHostLatencyFromTheMesh()
{
    World w;
    w.tracker.setBearerToken(u"tok-1"_s);
    const auto host
        = startNode(u"host-a"_s, u"net-a"_s, u"sec-a"_s, w.mesh.relayUrl(), 16001, u"23.5"_s, u"10.25.0.1"_s);
    QVERIFY(host);
    w.answer(u"sa"_s);
    Clock::setNowForTest(kT0); // the time limit never passes here
    w.tracker.onDataset({ session(u"sa"_s, u"host-a"_s) });
    QVERIFY(w.waitFinished(u"sa"_s));

    const LatencyTracker::LatencyEntry e = w.tracker.entry(u"sa"_s);
    QCOMPARE(e.state, int(LatencyTracker::Measured));
    QCOMPARE(e.latencyMs, 24);
    QCOMPARE(e.failCount, 0);
    QCOMPARE(e.lastProbeAt, kT0);
    QCOMPARE(w.tracker.latencyRole(u"sa"_s), 24);
    QCOMPARE(w.tracker.sortKey(u"sa"_s), (LatencyTracker::SortKey { 0, 0, 0 }));
    QCOMPARE(w.hub.last(probePath(u"sa"_s)).headers.value("authorization"), QByteArray("Bearer tok-1"));
    QCOMPARE(w.hub.last(probePath(u"sa"_s)).method, QByteArray("POST"));
    QVERIFY(!w.settled.isEmpty());
    // The probe node is gone with its probe.
    QVERIFY(QTest::qWaitFor([] { return !listening(kSlot0Port); }, kWait));
}

void tst_LatencyTracker::measurementIsReusedForThreeMinutes()
{
    World w;
    const auto host
        = startNode(u"host-a"_s, u"net-a"_s, u"sec-a"_s, w.mesh.relayUrl(), 16001, u"250"_s, u"10.25.0.1"_s);
    QVERIFY(host);
    w.answer(u"sa"_s);
    Clock::setNowForTest(kT0);
    w.tracker.onDataset({ session(u"sa"_s, u"host-a"_s) });
    QVERIFY(w.waitFinished(u"sa"_s));
    QCOMPARE(w.tracker.entry(u"sa"_s).lastProbeAt, kT0);
    QCOMPARE(w.tracker.sortKey(u"sa"_s).bucket, 2);

    Clock::setNowForTest(kT0 + 179999);
    w.tracker.onDataset({ session(u"sa"_s, u"host-a"_s) });
    QCOMPARE(w.state(u"sa"_s), int(LatencyTracker::Measured));
    QCOMPARE(w.hub.count(probePath(u"sa"_s)), 1);

    Clock::setNowForTest(kT0 + 180000);
    w.tracker.onDataset({ session(u"sa"_s, u"host-a"_s) });
    QCOMPARE(w.state(u"sa"_s), int(LatencyTracker::Probing));
    // While measured again it keeps showing the last figure.
    QCOMPARE(w.tracker.latencyRole(u"sa"_s), 250);
    QVERIFY(w.waitFinished(u"sa"_s, 2));
    QCOMPARE(w.hub.count(probePath(u"sa"_s)), 2);
}

void tst_LatencyTracker::routeTables_data()
{
    QTest::addColumn<QString>("hostName");
    QTest::addColumn<int>("members");
    QTest::addColumn<QByteArray>("table");
    QTest::addColumn<int>("expected"); // -100: no result, the probe runs to its limit

    auto row = [](const char* host, const char* ip, const char* hop, const QJsonValue& latency) {
        QJsonObject o { { u"hostname"_s, QString::fromUtf8(host) }, { u"ipv4"_s, QString::fromUtf8(ip) },
            { u"next_hop_hostname"_s, QString::fromUtf8(hop) } };
        if (!latency.isUndefined())
            o.insert(u"path_latency"_s, latency);
        return o;
    };
    auto table = [](std::initializer_list<QJsonObject> rows) {
        QJsonArray a;
        for (const QJsonObject& r : rows)
            a << r;
        return QJsonDocument(a).toJson();
    };
    const QJsonObject self = row("vtq-probe", "10.0.0.2", "Local", 0);
    QTest::newRow("host found, rounded half up")
        << "host-a" << 2 << table({ self, row("host-a", "10.0.0.1", "host-a", 23.5) }) << 24;
    QTest::newRow("host with a negative figure")
        << "host-a" << 1 << table({ self, row("host-a", "10.0.0.1", "host-a", -23.5) }) << -100;
    QTest::newRow("host without a figure, then a peer")
        << "host-a" << 1 << table({ row("host-a", "10.0.0.1", "host-a", u"x"_s), row("p", "10.0.0.3", "p", 9) })
        << -100;
    QTest::newRow("single other peer, one member")
        << "host-a" << 1 << table({ self, row("renamed", "10.0.0.1", "renamed", 40.4) }) << 40;
    QTest::newRow("single other peer without a figure")
        << "host-a" << 1 << table({ self, row("renamed", "10.0.0.1", "renamed", QJsonValue()) }) << -1;
    QTest::newRow("single other peer, two members")
        << "host-a" << 2 << table({ self, row("renamed", "10.0.0.1", "renamed", 40) }) << -100;
    QTest::newRow("two other peers") << "host-a" << 1
                                     << table({ row("p1", "10.0.0.1", "p1", 4), row("p2", "10.0.0.3", "p2", 5) })
                                     << -100;
    QTest::newRow("other probe nodes and addressless rows are no candidates")
        << "host-a" << 1
        << table({ row("vtq-probe", "10.0.0.5", "vtq-probe", 3), row("p0", "-", "p0", 2), row("p00", "", "p00", 2),
               row("p1", "10.0.0.1", "p1", 7) })
        << 7;
    QTest::newRow("a Local row is never the host")
        << "host-a" << 2 << table({ row("host-a", "10.0.0.1", "Local", 5) }) << -100;
    QTest::newRow("empty host name is never matched") << "" << 1 << table({ row("", "10.0.0.1", "x", 5) }) << -100;
    QTest::newRow("not an array") << "host-a" << 1 << QByteArray("{\"hostname\":\"host-a\"}") << -100;
}

void tst_LatencyTracker::routeTables()
{
    QFETCH(QString, hostName);
    QFETCH(int, members);
    QFETCH(QByteArray, table);
    QFETCH(int, expected);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath(u"routes.json"_s);
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(table);
    f.close();
    const ScopedEnv cli(fakemesh::kCliMode, "table:" + file.toUtf8());

    World w;
    w.answer(u"sa"_s);
    Clock::setNowForTest(kT0);
    w.tracker.onDataset({ session(u"sa"_s, hostName, members) });
    if (expected != -100) {
        QVERIFY(w.waitFinished(u"sa"_s));
        QCOMPARE(w.state(u"sa"_s), int(LatencyTracker::Measured));
        QCOMPARE(w.tracker.entry(u"sa"_s).latencyMs, expected);
        return;
    }
    // Read twice with no result; then the limit passes and the next poll fails it.
    QFile reads(file + u".reads"_s);
    QVERIFY(QTest::qWaitFor([&] { return reads.size() >= 10; }, kWait));
    QCOMPARE(w.finished.size(), 0);
    QCOMPARE(w.state(u"sa"_s), int(LatencyTracker::Probing));
    Clock::setNowForTest(kT0 + 10001);
    QVERIFY(w.waitFinished(u"sa"_s));
    QCOMPARE(w.state(u"sa"_s), int(LatencyTracker::Failed));
}

void tst_LatencyTracker::badCredentialsFailWithoutACore_data()
{
    QTest::addColumn<QString>("net");
    QTest::addColumn<QString>("secret");
    QTest::addColumn<QString>("relay");
    QTest::newRow("network name of 129") << QString(129, u'n') << "sec"
                                         << "tcp://127.0.0.16:11010";
    QTest::newRow("secret with a blank") << "net"
                                         << "se c"
                                         << "tcp://127.0.0.16:11010";
    QTest::newRow("relay over http") << "net"
                                     << "sec"
                                     << "http://127.0.0.16:11010";
    QTest::newRow("relay with a query") << "net"
                                        << "sec"
                                        << "udp6://h:1/?x=1";
    // A pattern ending in "$" alone would take these: it also matches before a last line feed.
    QTest::newRow("network name ending in a line feed") << "net\n"
                                                        << "sec"
                                                        << "tcp://127.0.0.16:11010";
    QTest::newRow("relay ending in a line feed") << "net"
                                                 << "sec"
                                                 << "tcp://127.0.0.16:11010\n";
}

void tst_LatencyTracker::badCredentialsFailWithoutACore()
{
    QFETCH(QString, net);
    QFETCH(QString, secret);
    QFETCH(QString, relay);
    World w;
    w.hub.reply(probePath(u"sx"_s), 200, probeBody(u"sx"_s, net, secret, relay));
    // The log line names the session, never the secret.
    QTest::ignoreMessage(QtDebugMsg, "[LatencyTracker] probe 凭证未通过校验, 按失败收口 sid= sx");
    w.tracker.onDataset({ session(u"sx"_s) });
    QVERIFY(w.waitFinished(u"sx"_s));
    QCOMPARE(w.state(u"sx"_s), int(LatencyTracker::Failed));
    QVERIFY(!listening(kSlot0Port));
}

void tst_LatencyTracker::rateLimitedWaitsFiveMinutes()
{
    World w;
    Clock::setNowForTest(kT0);
    w.hub.reply(probePath(u"sa"_s), 429, "{\"detail\":\"slow down\"}");
    w.tracker.onDataset({ session(u"sa"_s) });
    QVERIFY(w.waitFinished(u"sa"_s));
    const LatencyTracker::LatencyEntry e = w.tracker.entry(u"sa"_s);
    QCOMPARE(e.state, int(LatencyTracker::RateLimited));
    QCOMPARE(e.failCount, 0);
    QCOMPARE(e.retryAt, kT0 + 300000);
    QCOMPARE(w.tracker.latencyRole(u"sa"_s), -1);
    QVERIFY(QTest::qWaitFor([&] { return !w.settled.isEmpty(); }, kWait));

    Clock::setNowForTest(kT0 + 299999);
    w.tracker.onDataset({ session(u"sa"_s) });
    QCOMPARE(w.state(u"sa"_s), int(LatencyTracker::RateLimited));
    // At position 20 a passed limit only makes it None, also when the list
    // is the same as the one before.
    QList<SessionSummary> list = sessions(20, 100);
    list << session(u"sa"_s);
    for (int i = 100; i < 120; ++i)
        w.hub.reply(probePath(u"s%1"_s.arg(i)), 429);
    w.tracker.onDataset(list);
    QCOMPARE(w.state(u"sa"_s), int(LatencyTracker::RateLimited));
    Clock::setNowForTest(kT0 + 300000);
    w.tracker.onDataset(list);
    QCOMPARE(w.state(u"sa"_s), int(LatencyTracker::None));
    QVERIFY(QTest::qWaitFor([&] { return w.hub.count(probePath(u"s119"_s)) == 1; }, kWait));
    QCOMPARE(w.hub.count(probePath(u"sa"_s)), 1);
}

void tst_LatencyTracker::coreThatEndsFailsTheProbe()
{
    const ScopedEnv core(fakemesh::kCoreMode, "exit:3:200");
    World w;
    w.answer(u"sa"_s);
    Clock::setNowForTest(kT0); // the time limit never passes here
    w.tracker.onDataset({ session(u"sa"_s, u"host-a"_s) });
    QVERIFY(w.waitFinished(u"sa"_s));
    QCOMPARE(w.state(u"sa"_s), int(LatencyTracker::Failed));
}

void tst_LatencyTracker::busySlotPort()
{
    World w;
    const auto host = startNode(u"host-a"_s, u"net-a"_s, u"sec-a"_s, w.mesh.relayUrl(), 16001, u"12"_s, u"10.25.0.1"_s);
    QVERIFY(host);
    w.answer(u"sa"_s);

    // A stale probe node left on slot 0's port is ended and the probe goes on.
    const auto stale = startNode(u"vtq-probe"_s, u"old"_s, u"old"_s, w.mesh.relayUrl(), kSlot0Port);
    QVERIFY(stale);
    Clock::setNowForTest(kT0); // the time limit never passes here
    w.tracker.onDataset({ session(u"sa"_s, u"host-a"_s) });
    QVERIFY(w.waitFinished(u"sa"_s));
    QCOMPARE(w.tracker.entry(u"sa"_s).latencyMs, 12);
    QVERIFY(QTest::qWaitFor([&] { return stale->state() == QProcess::NotRunning; }, kWait));

    // Another program on the port is left alone; the probe is tried anyway,
    // and its node, which cannot open its portal, ends it as a failure.
    QTcpServer other;
    QVERIFY(other.listen(QHostAddress(u"127.0.0.1"_s), kSlot0Port));
    w.finished.clear();
    Clock::setNowForTest(kT0 + 200000);
    w.tracker.onDataset({ session(u"sa"_s, u"host-a"_s) });
    QVERIFY(QTest::qWaitFor([&] { return !w.finished.isEmpty(); }, kWait));
    QCOMPARE(w.state(u"sa"_s), int(LatencyTracker::Failed));
    QCOMPARE(w.hub.count(probePath(u"sa"_s)), 2);
    QVERIFY(other.isListening());
}

void tst_LatencyTracker::mainRoute()
{
    // Without a core program every probe fails as it is taken, so no probe
    // runs beside the main route and a list that queued a session shows at once.
    World w(kMissing);
    const auto host
        = startNode(u"host-a"_s, u"net-a"_s, u"sec-a"_s, w.mesh.relayUrl(), 16001, u"7.4"_s, u"10.25.0.1"_s);
    QVERIFY(host);
    // The user's own node of the joined session, on the main RPC port.
    const auto mine = startNode(u"me"_s, u"net-a"_s, u"sec-a"_s, w.mesh.relayUrl(), kMainRpcPort);
    QVERIFY(mine);
    w.tracker.setLocalSession(QString());
    w.tracker.onDataset({ session(u"other"_s, u"nobody"_s) });
    // Without an entry, nothing happens.
    w.tracker.pollMainRoute(u"sa"_s);
    w.tracker.setLocalSession(u"sa"_s); // an entry with no host name yet
    w.tracker.setLocalSession(QString());
    w.tracker.pollMainRoute(u"sa"_s);
    QTest::qWait(100);
    QVERIFY(!ids(w.finished).contains(u"sa"_s));

    // Listed with its host: the latency comes from the main node's routes.
    Clock::setNowForTest(kT0);
    QList<SessionSummary> list { session(u"sa"_s, u"host-a"_s), session(u"sb"_s, u"ghost"_s) };
    w.tracker.onDataset(list);
    w.finished.clear();
    w.tracker.pollMainRoute(u"sa"_s);
    w.tracker.pollMainRoute(u"sa"_s); // one query at a time
    QVERIFY(w.waitFinished(u"sa"_s));
    QTest::qWait(200);
    QCOMPARE(ids(w.finished), QStringList { u"sa"_s });
    LatencyTracker::LatencyEntry e = w.tracker.entry(u"sa"_s);
    QCOMPARE(e.state, int(LatencyTracker::MainRoute));
    QCOMPARE(e.latencyMs, 7);
    QCOMPARE(e.lastProbeAt, kT0);
    // A host the routes do not list gives -1, and leaves the times alone.
    w.tracker.pollMainRoute(u"sb"_s);
    QVERIFY(w.waitFinished(u"sb"_s));
    QCOMPARE(w.state(u"sb"_s), int(LatencyTracker::MainRoute));
    QCOMPARE(w.tracker.latencyRole(u"sb"_s), -1);
    QCOMPARE(w.tracker.entry(u"sb"_s).lastProbeAt, 0);
    // A main-route entry is not queued by a list.
    w.tracker.onDataset(list);
    QCOMPARE(w.state(u"sa"_s), int(LatencyTracker::MainRoute));
    QCOMPARE(w.state(u"sb"_s), int(LatencyTracker::MainRoute));

    // Left: the joined session is probed no more, whether its latency was
    // known or not.
    w.finished.clear();
    w.tracker.dropMainRoute();
    QCOMPARE(ids(w.finished).size(), 2);
    QCOMPARE(w.state(u"sa"_s), int(LatencyTracker::Dormant));
    QCOMPARE(w.state(u"sb"_s), int(LatencyTracker::Dormant));
    w.finished.clear();
    w.tracker.dropMainRoute();
    // Without a core program a queued probe would fail as it is taken.
    w.tracker.onDataset(list);
    QCOMPARE(w.finished.size(), 0);
}

void tst_LatencyTracker::shutdownEndsEverything()
{
    World w;
    const auto host = startNode(u"host-a"_s, u"net-a"_s, u"sec-a"_s, w.mesh.relayUrl(), 16001, u"7"_s, u"10.25.0.1"_s);
    QVERIFY(host);
    const ScopedEnv cli(fakemesh::kCliMode, "hang");
    w.answer(u"sa"_s);
    Clock::setNowForTest(kT0); // the probe runs until the shutdown
    w.tracker.onDataset({ session(u"sa"_s, u"host-a"_s), session(u"sb"_s), session(u"sc"_s) });
    // The probe node is up (its route queries hang).
    QVERIFY(QTest::qWaitFor([] { return listening(kSlot0Port); }, kWait));

    w.tracker.shutdown();
    QVERIFY(!listening(kSlot0Port));
    w.tracker.shutdown();
    const int before = int(w.finished.size() + w.settled.size());
    w.tracker.onDataset({ session(u"sd"_s) });
    w.tracker.resetDormant();
    w.tracker.pollMainRoute(u"sa"_s);
    QTest::qWait(300);
    QCOMPARE(int(w.finished.size() + w.settled.size()), before);
    QVERIFY(!w.tracker.hasEntry(u"sd"_s));
    // Reading and marking go on.
    w.tracker.setLocalSession(u"sc"_s);
    QCOMPARE(w.tracker.latencyRole(u"sc"_s), -2);
}

QTEST_GUILESS_MAIN(tst_LatencyTracker)
#include "tst_LatencyTracker.moc"
