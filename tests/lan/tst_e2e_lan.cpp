// Two launchers' game sessions through the dev hub and the stand-in mesh:
// one hosts, the other joins, both nodes come up and see each other's
// route, the heartbeats keep the membership, a match starts, ends and
// starts again with the hub's epochs, and leaving tears the node down; a
// node that dies ends the stay on the hub at once.
#include "../fakes/easytier/MeshProtocol.h"
#include "../hub/HubWorld.h"
#include "MeshWorld.h"
#include "lan/GameSession.h"
#include "lan/SessionClient.h"
#include "platform/PortOwners.h"
#include "support/TestEnv.h"

#include <QScopeGuard>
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

// The sessions of `gameId` that `client`'s hub lists, by id; empty when the
// list did not come.
QStringList listedSessions(SessionClient* client, const QString& gameId)
{
    QStringList ids;
    bool answered = false;
    client->listSessions(gameId, [&](bool ok, const QList<SessionSummary>& list, int, int, const QString&) {
        for (const SessionSummary& s : list)
            if (ok)
                ids << s.sessionId;
        answered = true;
    });
    (void)QTest::qWaitFor([&] { return answered; }, kWait);
    return ids;
}

} // namespace

class tst_e2e_lan : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void hostJoinPlayLeave();
    void deadNodeLeavesTheHub();

private:
    std::unique_ptr<testenv::TempFolder> m_app;
    // The dev hub and the stand-in mesh; each case signs up players of its own.
    std::unique_ptr<HubWorld> m_hub;
    std::unique_ptr<MeshWorld> m_mesh;
};

void tst_e2e_lan::initTestCase()
{
    testenv::isolateUserFolders();
    m_app = std::make_unique<testenv::TempFolder>();
    QVERIFY(AppConfig::setAppDirForTest(m_app->path()));
    m_hub = std::make_unique<HubWorld>();
    QVERIFY2(m_hub->isReady(), qPrintable(m_hub->error()));
    m_mesh = std::make_unique<MeshWorld>();
    QVERIFY(m_mesh->isReady());
}

void tst_e2e_lan::hostJoinPlayLeave()
{
    HubWorld& hub = *m_hub;
    const MeshWorld& mesh = *m_mesh;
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

// A host whose node dies a moment after it came up: the player is told to
// start afresh, and the other players' lobby no longer lists the session
// as one to join.
void tst_e2e_lan::deadNodeLeavesTheHub()
{
    HubWorld& hub = *m_hub;
    GameSession host(m_mesh->sessionConfig(hub.base()), u"machine-a"_s);
    host.client()->token = hub.signUp();
    SessionClient other(hub.base());
    other.token = hub.signUp();
    QVERIFY(!host.client()->token.isEmpty() && !other.token.isEmpty());

    qputenv(fakemesh::kCoreMode, "exit:3:300");
    const auto liveNodes = qScopeGuard([] { qunsetenv(fakemesh::kCoreMode); });
    QSignalSpy states(&host, &GameSession::stateChanged);
    host.host(u"cs16"_s, u"周末局"_s);
    QVERIFY(QTest::qWaitFor([&] { return host.state() == GameSession::Connected; }, kWait));
    const QString id = host.creds.sessionId;
    QVERIFY(!id.isEmpty());
    QVERIFY(QTest::qWaitFor([&] { return host.state() == GameSession::Error; }, kWait));
    qunsetenv(fakemesh::kCoreMode);
    QCOMPARE(states.last().at(1).toString(), u"联机组件意外退出，主局已断开，请重新开局"_s);

    const QString leavePath = u"/api/sessions/%1/leave"_s.arg(id);
    QVERIFY(QTest::qWaitFor([&] { return hub.requests(leavePath, u"POST"_s).size() == 1; }, kWait));
    QVERIFY(!listedSessions(&other, u"cs16"_s).contains(id));

    // The player leaves too, then starts afresh: that leave told the hub
    // nothing more.
    host.leave(true, QString());
    QCOMPARE(host.state(), GameSession::Idle);
    host.host(u"cs16"_s, u"再来"_s);
    QVERIFY(QTest::qWaitFor([&] { return host.state() == GameSession::Connected; }, kWait));
    QVERIFY(host.creds.sessionId != id);
    const QStringList listed = listedSessions(&other, u"cs16"_s);
    QVERIFY(listed.contains(host.creds.sessionId));
    QVERIFY(!listed.contains(id));
    QCOMPARE(hub.requests(leavePath, u"POST"_s).size(), 1);
    host.leave(true, QString());
}

QTEST_GUILESS_MAIN(tst_e2e_lan)
#include "tst_e2e_lan.moc"
