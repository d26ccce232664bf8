// Two launchers' game sessions through the dev hub and the stand-in mesh:
// one hosts, the other joins, both nodes come up and see each other's
// route, the heartbeats keep the membership, a match starts, ends and
// starts again with the hub's epochs, and leaving tears the node down.
#include "../hub/HubWorld.h"
#include "MeshWorld.h"
#include "lan/GameSession.h"
#include "platform/PortOwners.h"
#include "support/TestEnv.h"

#include <QSignalSpy>
#include <QTest>

#include <cstdlib>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

constexpr int kWait = 60000;

bool nodeListening(quint16 port)
{
    return !kestal::platform::listeningProcesses("127.0.0.1:" + std::to_string(port), 4000ms).empty();
}

// Asks the node for its routes until it lists `peers` others; the own address.
QString waitForPeers(GameSession& s, int peers)
{
    QSignalSpy spy(&s, &GameSession::peersChecked);
    QString ip;
    const bool ok = QTest::qWaitFor(
        [&] {
            s.requestPeerCheck();
            if (!spy.wait(15000))
                return false;
            ip = spy.last().at(1).toString();
            return spy.last().at(0).toInt() == peers && !ip.isEmpty();
        },
        kWait);
    return ok ? ip : QString();
}

} // namespace

class tst_e2e_lan : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void hostJoinPlayLeave();

private:
    std::unique_ptr<testenv::TempFolder> m_app;
};

void tst_e2e_lan::initTestCase()
{
    testenv::isolateUserFolders();
    m_app = std::make_unique<testenv::TempFolder>();
    QVERIFY(AppConfig::setAppDirForTest(m_app->path()));
}

void tst_e2e_lan::hostJoinPlayLeave()
{
    HubWorld hub;
    QVERIFY2(hub.isReady(), qPrintable(hub.error()));
    MeshWorld mesh;
    QVERIFY(mesh.isReady());
    const QString tokenA = hub.signUp();
    const QString tokenB = hub.signUp();
    QVERIFY(!tokenA.isEmpty() && !tokenB.isEmpty());

    AppConfig config;
    config.hubBaseUrl = hub.base();
    config.easyTierPath = MeshWorld::corePath();
    config.easyTierCliPath = MeshWorld::cliPath();
    config.relayUrl = mesh.relayUrl();
    config.heartbeatSeconds = 15;
    AppConfig configA = config, configB = config;
    configA.defaultRpcBasePort = MeshWorld::freePort(MeshWorld::kPortsPerLauncher);
    do
        configB.defaultRpcBasePort = MeshWorld::freePort(MeshWorld::kPortsPerLauncher);
    while (std::abs(configB.defaultRpcBasePort - configA.defaultRpcBasePort) < MeshWorld::kPortsPerLauncher);

    GameSession host(configA, u"machine-a"_s);
    GameSession joiner(configB, u"machine-b"_s);
    host.client()->token = tokenA;
    joiner.client()->token = tokenB;
    host.autoLaunch = joiner.autoLaunch = true;

    host.host(u"cs16"_s, u"周末局"_s, u"反恐精英"_s, u"1.6"_s, u"de_dust2"_s, { { u"mp_timelimit"_s, 20 } });
    QVERIFY(QTest::qWaitFor([&] { return host.state() == GameSession::Connected; }, kWait));
    QVERIFY(host.creds.hasGameConfig);
    QVERIFY(!host.creds.sessionId.isEmpty());

    QSignalSpy joinerStates(&joiner, &GameSession::stateChanged);
    joiner.join(host.creds.sessionId);
    QVERIFY(QTest::qWaitFor([&] { return joiner.state() == GameSession::Connected; }, kWait));
    QCOMPARE(joinerStates.last().at(1).toString(), u"已进入局网，房主开始后自动进入游戏"_s);
    QVERIFY(QTest::qWaitFor([&] { return nodeListening(configA.defaultRpcBasePort); }, kWait));
    QVERIFY(QTest::qWaitFor([&] { return nodeListening(configB.defaultRpcBasePort); }, kWait));

    // Each node lists the other: the host at the address it asked for, the
    // joiner at the first free one of that subnet.
    const QString hostIp = waitForPeers(host, 1);
    const QString joinerIp = waitForPeers(joiner, 1);
    QCOMPARE(hostIp, u"10.25.0.1"_s);
    QCOMPARE(joinerIp, u"10.25.0.2"_s);

    // The heartbeats (one at once, then every 15 s) keep both memberships.
    QVERIFY(QTest::qWaitFor(
        [&] { return hub.requests(u"/api/sessions/%1/heartbeat"_s.arg(host.creds.sessionId), u"POST"_s).size() >= 3; },
        kWait));
    int members = 0;
    bool listed = false;
    host.client()->listSessions(u"cs16"_s, [&](bool ok, const QList<SessionSummary>& list, int, int, const QString&) {
        for (const SessionSummary& s : list)
            if (ok && s.sessionId == host.creds.sessionId)
                members = s.memberCount;
        listed = true;
    });
    QVERIFY(QTest::qWaitFor([&] { return listed; }, kWait));
    QCOMPARE(members, 2);

    // A match: the host reports its server, the joiner is told where to go.
    QSignalSpy reported(&host, &GameSession::matchStartReported);
    QSignalSpy started(&joiner, &GameSession::matchStarted);
    QSignalSpy ended(&joiner, &GameSession::matchEnded);
    QSignalSpy restarted(&joiner, &GameSession::matchRestarted);
    joiner.startMatchPolling();
    host.reportMatchStarted(hostIp);
    QVERIFY(reported.wait(kWait));
    QVERIFY(reported.first().first().toBool());
    const qint64 epoch1 = host.matchEpoch;
    QVERIFY(epoch1 != 0);
    QCOMPARE(host.matchStartEpoch, epoch1);
    // The joiner's poll may have seen the start before the host's answer came.
    QVERIFY(started.size() == 1 || started.wait(kWait));
    QCOMPARE(started.first().first().toString(), hostIp);
    QCOMPARE(joiner.matchStartEpoch, epoch1);

    host.postMatchEnd();
    QVERIFY(ended.wait(kWait));

    // The next match has a later epoch; the joiner follows it.
    QTest::qWait(50);
    host.reportMatchStarted(hostIp);
    QVERIFY(QTest::qWaitFor([&] { return reported.size() == 2; }, kWait));
    QVERIFY(reported.last().first().toBool());
    QVERIFY(host.matchEpoch > epoch1);
    QVERIFY(started.size() == 2 || started.wait(kWait));
    QCOMPARE(joiner.matchStartEpoch, host.matchEpoch);
    QCOMPARE(restarted.size(), 0);

    // Leaving tears the joiner's node down; the host's stays.
    joiner.leave(true, QString());
    QCOMPARE(joiner.state(), GameSession::Idle);
    QVERIFY(!nodeListening(configB.defaultRpcBasePort));
    const QString leavePath = u"/api/sessions/%1/leave"_s.arg(host.creds.sessionId);
    QVERIFY(QTest::qWaitFor([&] { return !hub.requests(leavePath).isEmpty(); }, kWait));
    QVERIFY(waitForPeers(host, 0) == hostIp);
    QCOMPARE(host.state(), GameSession::Connected);
    host.leave(true, QString());
    QVERIFY(!nodeListening(configA.defaultRpcBasePort));
}

QTEST_GUILESS_MAIN(tst_e2e_lan)
#include "tst_e2e_lan.moc"
