// The game session with the stand-in node and a recorded-reply hub: host
// and join, heartbeats and reclaim, leave, crash, and match tracking. The
// program's intervals run 50 times faster (KESTAL_TIME_SCALE).
#include "../fakes/easytier/MeshProtocol.h"
#include "FakeHub.h"
#include "MeshWorld.h"
#include "hub/HubRequest.h"
#include "lan/GameSession.h"
#include "platform/PortOwners.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

constexpr int kWait = 30000;
// In a table of hub answers: a 200 whose body passes the size cap.
constexpr int kPastCap = -1;
const QString kOver = u"这一局已结束（开局的玩家已离开），已自动退出，去公共大厅看看别的局吧"_s;
const QString kOwnOver = u"你开的这一局已在公共大厅结束，已自动退出，可以再开一局"_s;

QByteArray credentialsBody(const QString& id, const QString& token, bool gameConfig, const QByteArray& extra = {})
{
    QByteArray b = "{\"session_id\":\"" + id.toUtf8() + "\",\"network_name\":\"net-" + id.toUtf8()
        + "\",\"network_secret\":\"secret-1\",\"relay_url\":\"tcp://127.0.0.16:1\",\"member_token\":\"" + token.toUtf8()
        + "\"";
    if (gameConfig)
        b += ",\"game_config\":{\"map\":\"de_dust2\"}";
    return b + extra + "}";
}

struct Sessions {
    FakeHub hub;
    MeshWorld mesh;
    AppConfig config;

    Sessions()
    {
        config.hubBaseUrl = hub.base();
        config.easyTierPath = MeshWorld::corePath();
        config.easyTierCliPath = MeshWorld::cliPath();
        config.relayUrl = mesh.relayUrl();
        config.heartbeatSeconds = 15;
        config.defaultRpcBasePort = MeshWorld::freePort(MeshWorld::kPortsPerLauncher);
        hub.reply(u"/api/sessions/s1/heartbeat"_s, 204);
        hub.reply(u"/api/sessions/s1/leave"_s, 204);
    }
    bool nodeListening() const
    {
        return !kestal::platform::listeningProcesses("127.0.0.1:" + std::to_string(config.defaultRpcBasePort), 4000ms)
                    .empty();
    }
};

bool waitState(GameSession& s, GameSession::State state)
{
    return QTest::qWaitFor([&] { return s.state() == state; }, kWait);
}

} // namespace

class tst_GameSession : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void hostnames_data();
    void hostnames();
    void hostConnectsAndLeaves();
    void createAndJoinFailures();
    void refusedCredentials_data();
    void refusedCredentials();
    void rejoinPresentsTheLastToken();
    void lateAnswerIsDropped_data();
    void lateAnswerIsDropped();
    void joinerAddress_data();
    void joinerAddress();
    void heartbeatRules_data();
    void heartbeatRules();
    void reclaimGivesUpAfterThree();
    void reclaimOutcomes_data();
    void reclaimOutcomes();
    void nodeCrash();
    void joinerFollowsMatches();
    void joinerWithoutGameConfigNeverPolls();
    void hostReportsStartAndEnd();
    void destroyedWhileConnectedLeaves();

private:
    std::unique_ptr<testenv::TempFolder> m_app;
};

void tst_GameSession::initTestCase()
{
    testenv::isolateUserFolders();
}

void tst_GameSession::init()
{
    m_app = std::make_unique<testenv::TempFolder>();
    QVERIFY(AppConfig::setAppDirForTest(m_app->path()));
    AppConfig::userSettings().clear();
}

void tst_GameSession::hostnames_data()
{
    QTest::addColumn<QString>("raw");
    QTest::addColumn<QString>("name");
    QTest::newRow("clean long") << u"Desk-01-"_s.chopped(1) + QString(70, u'x') << u"Desk-01"_s + QString(70, u'x');
    QTest::newRow("underscore") << u"My_PC"_s << u"My-PC"_s;
    QTest::newRow("leading dash") << u"-abc"_s << u"abc-ef4807c8"_s;
    QTest::newRow("chinese") << u"电脑"_s << u"pc-1df2bfd3"_s;
    QTest::newRow("double dash") << u"My_PC--x"_s << u"My-PC-x-7ee6f9bd"_s;
    QTest::newRow("empty") << QString() << u"pc-811c9dc5"_s;
}

void tst_GameSession::hostnames()
{
    QFETCH(QString, raw);
    QFETCH(QString, name);
    QCOMPARE(GameSession::localHostnameFrom(raw), name);
}

void tst_GameSession::hostConnectsAndLeaves()
{
    Sessions w;
    QVERIFY(w.mesh.isReady());
    w.hub.reply(u"/api/sessions"_s, 201, credentialsBody(u"s1"_s, u"m1"_s, false));
    GameSession s(w.config, u"machine-1"_s);
    QSignalSpy states(&s, &GameSession::stateChanged);
    s.host(u"  cs16 "_s, u"来玩"_s);
    QVERIFY(waitState(s, GameSession::Connected));
    QCOMPARE(states.last().at(1).toString(), u"局网已建（局号#s1），请在游戏内局域网模式创建主机"_s);
    QVERIFY(s.isHost());
    QCOMPARE(s.creds.memberToken, u"m1"_s);
    const QJsonObject create = w.hub.last(u"/api/sessions"_s).json();
    QCOMPARE(create.value(u"game_id"_s).toString(), u"cs16"_s);
    QCOMPARE(create.value(u"machine_id"_s).toString(), u"machine-1"_s);
    QVERIFY(!create.value(u"host_name"_s).toString().isEmpty());
    // One heartbeat at once, without a peer count while none is known.
    QVERIFY(QTest::qWaitFor([&] { return w.hub.count(u"/api/sessions/s1/heartbeat"_s) >= 1; }, kWait));
    QVERIFY(!w.hub.requests(u"/api/sessions/s1/heartbeat"_s).first().json().contains(u"peers"_s));
    QVERIFY(QTest::qWaitFor([&] { return w.nodeListening(); }, kWait));

    // The peer check learns the node's address; the next heartbeat carries the count.
    QSignalSpy peers(&s, &GameSession::peersChecked);
    QVERIFY(QTest::qWaitFor(
        [&] {
            s.requestPeerCheck();
            return peers.wait(15000) && !peers.last().at(1).toString().isEmpty()
                && peers.last().at(1).toString() != u"-"_s;
        },
        kWait));
    QCOMPARE(peers.last().at(0).toInt(), 0);
    QCOMPARE(AppConfig::userSettings().value(u"sessionip/net-s1"_s).toString(), peers.last().at(1).toString());
    // A heartbeat already on its way may still lack the count; a later one has it.
    w.hub.clearLog();
    QVERIFY(QTest::qWaitFor(
        [&] {
            const auto beats = w.hub.requests(u"/api/sessions/s1/heartbeat"_s);
            return std::any_of(
                beats.begin(), beats.end(), [](const auto& r) { return r.json().value(u"peers"_s) == QJsonValue(0); });
        },
        kWait));

    s.leave(true, QString());
    QCOMPARE(s.state(), GameSession::Idle);
    QCOMPARE(states.last().at(1).toString(), u"已离开主局"_s);
    QVERIFY(s.creds.sessionId.isEmpty());
    QVERIFY(!w.nodeListening());
    QVERIFY(QTest::qWaitFor([&] { return w.hub.count(u"/api/sessions/s1/leave"_s) == 1; }, kWait));
    QCOMPARE(w.hub.last(u"/api/sessions/s1/leave"_s).json().value(u"member_token"_s).toString(), u"m1"_s);
    // The node's log keeps its output without the secret.
    QByteArray logs;
    for (const QFileInfo& f : QDir(m_app->path() + u"/logs"_s).entryInfoList(QDir::Files))
        logs += testenv::readFile(f.filePath());
    QVERIFY(logs.contains("network_secret = \"***\""));
    QVERIFY(!logs.contains("secret-1"));
}

void tst_GameSession::createAndJoinFailures()
{
    Sessions w;
    GameSession s(w.config, u"machine-1"_s);
    QSignalSpy states(&s, &GameSession::stateChanged);
    QSignalSpy auth(&s, &GameSession::authLost);

    s.host(u"   "_s, QString());
    QCOMPARE(states.last().at(1).toString(), u"请先在上面选择游戏，再点「开一局」"_s);
    s.join(u"  "_s);
    QCOMPARE(states.size(), 1); // already Error: nothing announced again

    w.hub.reply(u"/api/sessions"_s, 401, "{}");
    s.host(u"cs16"_s, QString());
    QVERIFY(auth.wait(kWait));
    QCOMPARE(s.state(), GameSession::Joining);
    s.join(u"s1"_s); // ignored while joining
    QTest::qWait(200);
    QCOMPARE(w.hub.count(u"/api/sessions/s1/join"_s), 0);
    s.leave(true, QString());

    w.hub.reply(u"/api/sessions"_s, 500, "oops");
    s.host(u"cs16"_s, QString());
    QVERIFY(waitState(s, GameSession::Error));
    QCOMPARE(states.last().at(1).toString(), u"开局失败：服务器开小差了，请稍后再试"_s);

    w.hub.reply(u"/api/sessions/s9/join"_s, 401, R"({"detail":"请先登录"})");
    s.join(u"s9"_s);
    QVERIFY(waitState(s, GameSession::Joining));
    QVERIFY(waitState(s, GameSession::Error));
    QCOMPARE(states.last().at(1).toString(), u"进入主局失败：请先登录"_s);
    QCOMPARE(auth.size(), 1);
}

void tst_GameSession::refusedCredentials_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("relay");
    // The membership the hub gave is left again when its reply named one.
    QTest::addColumn<bool>("left");
    QTest::newRow("secret with space") << QByteArray(
        R"({"session_id":"s1","network_name":"n","network_secret":"a b","member_token":"m"})")
                                       << QString() << true;
    QTest::newRow("no name") << QByteArray(R"({"session_id":"s1","network_secret":"k","member_token":"m"})")
                             << QString() << true;
    QTest::newRow("hub relay") << QByteArray(
        R"({"session_id":"s1","network_name":"n","network_secret":"k","relay_url":"http://x","member_token":"m"})")
                               << QString() << true;
    QTest::newRow("configured relay") << credentialsBody(u"s1"_s, u"m"_s, false) << u"ws://127.0.0.16:1"_s << true;
    QTest::newRow("not json") << QByteArray("<html>") << QString() << false;
}

void tst_GameSession::refusedCredentials()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, relay);
    QFETCH(bool, left);
    Sessions w;
    if (!relay.isEmpty())
        w.config.relayUrl = relay;
    w.hub.reply(u"/api/sessions/s1/join"_s, 200, body);
    GameSession s(w.config, u"machine-1"_s);
    QSignalSpy states(&s, &GameSession::stateChanged);
    s.join(u"s1"_s);
    QVERIFY(waitState(s, GameSession::Error));
    QCOMPARE(states.last().at(1).toString(), u"联机参数异常，请重新开局"_s);
    QVERIFY(s.creds.sessionId.isEmpty());
    QVERIFY(!w.nodeListening());
    if (left) {
        QVERIFY(QTest::qWaitFor([&] { return w.hub.count(u"/api/sessions/s1/leave"_s) == 1; }, kWait));
        QCOMPARE(w.hub.last(u"/api/sessions/s1/leave"_s).json().value(u"member_token"_s).toString(), u"m"_s);
    }
    // Leaving the error sends nothing more.
    s.leave(true, QString());
    QCOMPARE(s.state(), GameSession::Idle);
    QCOMPARE(w.hub.count(u"/api/sessions/s1/leave"_s), left ? 1 : 0);
}

void tst_GameSession::rejoinPresentsTheLastToken()
{
    Sessions w;
    QVERIFY(w.mesh.isReady());
    w.hub.reply(u"/api/sessions/s1/join"_s, 200, credentialsBody(u"s1"_s, u"m1"_s, false));
    w.hub.reply(u"/api/sessions/s2/join"_s, 200, credentialsBody(u"s2"_s, u"m2"_s, false));
    GameSession s(w.config, u"machine-1"_s);
    QSignalSpy states(&s, &GameSession::stateChanged);
    s.join(u"s1"_s);
    QVERIFY(waitState(s, GameSession::Connected));
    QCOMPARE(states.last().at(1).toString(), u"已进入局网，请在游戏内局域网列表选择主机加入"_s);
    s.leave(false, u"再见"_s);
    QCOMPARE(states.last().at(1).toString(), u"再见"_s);
    QCOMPARE(w.hub.count(u"/api/sessions/s1/leave"_s), 0);

    s.join(u"s1"_s, u"pw"_s);
    QVERIFY(waitState(s, GameSession::Connected));
    QCOMPARE(w.hub.last(u"/api/sessions/s1/join"_s).json(),
        QJsonObject(
            { { u"machine_id"_s, u"machine-1"_s }, { u"member_token"_s, u"m1"_s }, { u"password"_s, u"pw"_s } }));
    s.leave(true, QString());
    s.join(u"s2"_s);
    QVERIFY(waitState(s, GameSession::Connected));
    QCOMPARE(w.hub.last(u"/api/sessions/s2/join"_s).json(), QJsonObject({ { u"machine_id"_s, u"machine-1"_s } }));
}

void tst_GameSession::lateAnswerIsDropped_data()
{
    QTest::addColumn<bool>("hosting");
    QTest::newRow("join") << false;
    QTest::newRow("host") << true;
}

// The hub answers the first request after 1 s and the second after 3 s; the
// player left the first in between and must end up in the second.
void tst_GameSession::lateAnswerIsDropped()
{
    QFETCH(bool, hosting);
    Sessions w;
    QVERIFY(w.mesh.isReady());
    w.hub.reply(u"/api/sessions/s2/heartbeat"_s, 204);
    const FakeReply first(200, credentialsBody(u"s1"_s, u"m1"_s, false), {}, false, 1000);
    const FakeReply second(200, credentialsBody(u"s2"_s, u"m2"_s, false), {}, false, 3000);
    const QString firstPath = hosting ? u"/api/sessions"_s : u"/api/sessions/s1/join"_s;
    if (hosting) {
        w.hub.reply(firstPath, { first, second });
    } else {
        w.hub.reply(firstPath, { first });
        w.hub.reply(u"/api/sessions/s2/join"_s, { second });
    }
    GameSession s(w.config, u"machine-1"_s);
    const auto start = [&](const QString& id) { hosting ? s.host(u"cs16"_s, QString()) : s.join(id); };
    start(u"s1"_s);
    QVERIFY(QTest::qWaitFor([&] { return w.hub.count(firstPath) == 1; }, kWait));
    s.leave(true, QString());
    start(u"s2"_s);
    QVERIFY(waitState(s, GameSession::Connected));
    QCOMPARE(s.creds.sessionId, u"s2"_s);
    QCOMPARE(s.creds.memberToken, u"m2"_s);
    QCOMPARE(w.hub.count(u"/api/sessions/s1/heartbeat"_s), 0);
    s.leave(true, QString());
}

void tst_GameSession::joinerAddress_data()
{
    QTest::addColumn<QString>("remembered");
    QTest::addColumn<QByteArray>("option");
    QTest::newRow("10.24.") << u"10.24.0.5"_s << QByteArray("dhcp = true");
    QTest::newRow("10.14.") << u"10.14.0.9"_s << QByteArray("dhcp = true");
    QTest::newRow("not an address") << u"abc"_s << QByteArray("dhcp = true");
    QTest::newRow("ipv6") << u"::1"_s << QByteArray("dhcp = true");
    QTest::newRow("10.140.") << u" 10.140.0.1 "_s << QByteArray("ipv4 = \"10.140.0.1\"");
}

void tst_GameSession::joinerAddress()
{
    QFETCH(QString, remembered);
    QFETCH(QByteArray, option);
    Sessions w;
    QVERIFY(w.mesh.isReady());
    AppConfig::userSettings().setValue(u"sessionip/net-s1"_s, remembered);
    w.hub.reply(u"/api/sessions/s1/join"_s, 200, credentialsBody(u"s1"_s, u"m1"_s, false));
    GameSession s(w.config, u"machine-1"_s);
    s.join(u"s1"_s);
    QVERIFY(waitState(s, GameSession::Connected));
    QVERIFY(QTest::qWaitFor([&] { return w.nodeListening(); }, kWait)); // it has printed its configuration
    s.leave(false, QString());
    QByteArray logs;
    for (const QFileInfo& f : QDir(m_app->path() + u"/logs"_s).entryInfoList(QDir::Files))
        logs += testenv::readFile(f.filePath());
    QVERIFY2(logs.contains(option), logs.constData());
}

void tst_GameSession::heartbeatRules_data()
{
    QTest::addColumn<QList<int>>("statuses");
    QTest::addColumn<bool>("leaves");
    QTest::addColumn<int>("notices");
    QTest::addColumn<bool>("hosting");
    QTest::newRow("404 then 204 keeps") << QList<int> { 404, 204, 404, 204 } << false << 0 << false;
    QTest::newRow("404 500 404 leaves") << QList<int> { 404, 500, 404 } << true << 0 << false;
    // The host did not leave: he is told his session ended, not that its
    // host went.
    QTest::newRow("host: 404 500 404 leaves") << QList<int> { 404, 500, 404 } << true << 0 << true;
    QTest::newRow("five 500 one notice") << QList<int> { 500, 500, 500, 500, 500, 204 } << false << 1 << false;
    QTest::newRow("429 counts nothing") << QList<int> { 500, 500, 429, 204, 500, 500, 204 } << false << 0 << false;
    QTest::newRow("200 is a failure") << QList<int> { 200, 200, 200, 204 } << false << 1 << false;
    // An answer past the size cap keeps the session, as no answer does.
    QTest::newRow("past the cap keeps") << QList<int> { kPastCap, kPastCap, kPastCap, kPastCap, 204 } << false << 1
                                        << false;
    QTest::newRow("404 past the cap 404 leaves") << QList<int> { 404, kPastCap, 404 } << true << 0 << false;
}

void tst_GameSession::heartbeatRules()
{
    QFETCH(QList<int>, statuses);
    QFETCH(bool, leaves);
    QFETCH(int, notices);
    QFETCH(bool, hosting);
    Sessions w;
    QVERIFY(w.mesh.isReady());
    QList<FakeReply> replies;
    for (int status : statuses)
        replies << (status == kPastCap ? FakeReply(200, QByteArray(hubreq::kMaxReplyBytes + 1, ' '))
                                       : FakeReply(status, "{}"));
    w.hub.reply(u"/api/sessions/s1/heartbeat"_s, replies);
    w.hub.reply(
        hosting ? u"/api/sessions"_s : u"/api/sessions/s1/join"_s, 200, credentialsBody(u"s1"_s, u"m1"_s, false));
    GameSession s(w.config, u"machine-1"_s);
    QSignalSpy states(&s, &GameSession::stateChanged);
    QSignalSpy notice(&s, &GameSession::sessionNotice);
    if (hosting)
        s.host(u"cs16"_s, QString());
    else
        s.join(u"s1"_s);
    QVERIFY(waitState(s, GameSession::Connected));
    const int expected = leaves ? int(statuses.size()) : int(statuses.size()) + 2;
    QVERIFY(QTest::qWaitFor(
        [&] { return w.hub.count(u"/api/sessions/s1/heartbeat"_s) >= expected || s.state() == GameSession::Idle; },
        kWait));
    QTest::qWait(100);
    QCOMPARE(s.state(), leaves ? GameSession::Idle : GameSession::Connected);
    if (leaves) {
        QCOMPARE(states.last().at(1).toString(), hosting ? kOwnOver : kOver);
        QCOMPARE(w.hub.count(u"/api/sessions/s1/leave"_s), 0);
    }
    QCOMPARE(notice.size(), notices);
    if (notices)
        QCOMPARE(notice.first().first().toString(), u"与公共大厅的联系时断时续，不影响游戏联机"_s);
}

void tst_GameSession::reclaimGivesUpAfterThree()
{
    Sessions w;
    QVERIFY(w.mesh.isReady());
    w.hub.reply(u"/api/sessions/s1/heartbeat"_s, 401, "{}");
    w.hub.reply(
        u"/api/sessions/s1/join"_s, { FakeReply(200, credentialsBody(u"s1"_s, u"m1"_s, true)), FakeReply(500, "{}") });
    GameSession s(w.config, u"machine-1"_s);
    QSignalSpy notice(&s, &GameSession::sessionNotice);
    s.join(u"s1"_s);
    QVERIFY(waitState(s, GameSession::Connected));
    QVERIFY(QTest::qWaitFor([&] { return notice.size() == 2; }, kWait));
    QCOMPARE(notice[0][0].toString(), u"这一局的身份在别的窗口或设备使用了，正在尝试恢复"_s);
    QCOMPARE(notice[1][0].toString(),
        u"这一局的身份在别的设备使用了，不影响正在玩的游戏；方便时点「离开主局」后可重新加入"_s);
    QVERIFY(s.isLost());
    // Three reclaims carried the machine id alone.
    const QList<FakeRequest> joins = w.hub.requests(u"/api/sessions/s1/join"_s);
    QCOMPARE(joins.size(), 4);
    QCOMPARE(joins.last().json(), QJsonObject({ { u"machine_id"_s, u"machine-1"_s } }));
    // Then nothing more goes out, and the node keeps running.
    const int heartbeats = w.hub.count(u"/api/sessions/s1/heartbeat"_s);
    s.startMatchPolling();
    QTest::qWait(2000);
    QCOMPARE(w.hub.count(u"/api/sessions/s1/join"_s), 4);
    QCOMPARE(w.hub.count(u"/api/sessions/s1/heartbeat"_s), heartbeats);
    QCOMPARE(w.hub.count(u"/api/sessions/s1/state"_s), 0);
    QCOMPARE(s.state(), GameSession::Connected);
    QVERIFY(w.nodeListening());
    QCOMPARE(notice.size(), 2);
}

void tst_GameSession::reclaimOutcomes_data()
{
    QTest::addColumn<FakeReply>("reclaim");
    QTest::addColumn<bool>("recovered");
    QTest::addColumn<bool>("left");
    QTest::newRow("new token") << FakeReply(200, credentialsBody(QString(), u"m9"_s, false)) << true << false;
    QTest::newRow("no token") << FakeReply(200, credentialsBody(u"s1"_s, QString(), false)) << false << false;
    QTest::newRow("404") << FakeReply(404, "{}") << false << true;
}

void tst_GameSession::reclaimOutcomes()
{
    QFETCH(FakeReply, reclaim);
    QFETCH(bool, recovered);
    QFETCH(bool, left);
    Sessions w;
    QVERIFY(w.mesh.isReady());
    w.hub.reply(u"/api/sessions/s1/heartbeat"_s, { FakeReply(204), FakeReply(401, "{}"), FakeReply(204) });
    w.hub.reply(u"/api/sessions/s1/join"_s, { FakeReply(200, credentialsBody(u"s1"_s, u"m1"_s, false)), reclaim });
    GameSession s(w.config, u"machine-1"_s);
    QSignalSpy states(&s, &GameSession::stateChanged);
    s.join(u"s1"_s);
    QVERIFY(waitState(s, GameSession::Connected));
    QVERIFY(QTest::qWaitFor([&] { return w.hub.count(u"/api/sessions/s1/join"_s) >= 2; }, kWait));
    if (left) {
        QVERIFY(waitState(s, GameSession::Idle));
        QCOMPARE(states.last().at(1).toString(), kOver);
        return;
    }
    if (recovered) {
        // The session id falls back to the one asked for; heartbeats resume with the new token.
        QVERIFY(QTest::qWaitFor(
            [&] { return w.hub.last(u"/api/sessions/s1/heartbeat"_s).json().value(u"member_token"_s) == u"m9"_s; },
            kWait));
        QCOMPARE(s.creds.sessionId, u"s1"_s);
    } else {
        QVERIFY(QTest::qWaitFor([&] { return w.hub.count(u"/api/sessions/s1/join"_s) >= 3; }, kWait));
        QCOMPARE(s.creds.memberToken, u"m1"_s);
    }
    QCOMPARE(s.state(), GameSession::Connected);
}

void tst_GameSession::nodeCrash()
{
    Sessions w;
    QVERIFY(w.mesh.isReady());
    qputenv(fakemesh::kCoreMode, "exit:1:800");
    w.hub.reply(u"/api/sessions/s1/join"_s, 200, credentialsBody(u"s1"_s, u"m1"_s, false));
    GameSession s(w.config, u"machine-1"_s);
    QSignalSpy states(&s, &GameSession::stateChanged);
    s.join(u"s1"_s);
    QVERIFY(waitState(s, GameSession::Connected));
    qunsetenv(fakemesh::kCoreMode);
    QVERIFY(waitState(s, GameSession::Error));
    QCOMPARE(states.last().at(1).toString(), u"联机组件意外退出，主局已断开，请重新开局"_s);
    // The stay is over: the hub hears it at once, not after its member
    // timeout. The credentials stay for what is still sent with them.
    QVERIFY(QTest::qWaitFor([&] { return w.hub.count(u"/api/sessions/s1/leave"_s) == 1; }, kWait));
    QCOMPARE(w.hub.last(u"/api/sessions/s1/leave"_s).json().value(u"member_token"_s).toString(), u"m1"_s);
    QCOMPARE(s.creds.sessionId, u"s1"_s);
    QTest::qWait(500); // a heartbeat already on its way still arrives
    const int heartbeats = w.hub.count(u"/api/sessions/s1/heartbeat"_s);
    QTest::qWait(1000);
    QCOMPARE(w.hub.count(u"/api/sessions/s1/heartbeat"_s), heartbeats);
    // The player's own leave afterwards has nothing more to tell the hub.
    s.leave(true, QString());
    QCOMPARE(s.state(), GameSession::Idle);
    QVERIFY(s.creds.sessionId.isEmpty());

    // A missing program is the installer's problem: its text stands alone.
    w.hub.reply(u"/api/sessions/s2/join"_s, 200, credentialsBody(u"s2"_s, u"m2"_s, false));
    w.hub.reply(u"/api/sessions/s2/leave"_s, 204);
    w.config.easyTierPath = m_app->file(u"missing-core"_s);
    GameSession broken(w.config, u"machine-1"_s);
    QSignalSpy brokenStates(&broken, &GameSession::stateChanged);
    broken.join(u"s2"_s);
    QVERIFY(waitState(broken, GameSession::Error));
    QCOMPARE(brokenStates.last().at(1).toString(), u"联机组件不完整，请联系给您装软件的人"_s);
    // The membership the hub accepted has no node behind it: it is left.
    QVERIFY(QTest::qWaitFor([&] { return w.hub.count(u"/api/sessions/s2/leave"_s) == 1; }, kWait));
    QVERIFY(broken.creds.sessionId.isEmpty());
    // This leave went out after the player's own leave above: had that one
    // sent a second request, the hub would have it by now.
    QCOMPARE(w.hub.count(u"/api/sessions/s1/leave"_s), 1);
}

void tst_GameSession::joinerFollowsMatches()
{
    Sessions w;
    QVERIFY(w.mesh.isReady());
    w.hub.reply(u"/api/sessions/s1/join"_s, 200, credentialsBody(u"s1"_s, u"m1"_s, true));
    const QString statePath = u"/api/sessions/s1/state"_s;
    // The polls do not wait for each other's answers, and a loaded machine
    // has several out at once: each answer the hub gives stays until the
    // test has seen what it does, whichever poll takes it.
    const auto answerFromNowOn = [&](QList<FakeReply> replies) {
        w.hub.reply(statePath, std::move(replies));
        const int asked = w.hub.count(statePath);
        return QTest::qWaitFor([&] { return w.hub.count(statePath) > asked + 1; }, kWait);
    };
    const QByteArray started100 = R"({"match_started":1,"host_virtual_ip":"10.25.0.1","match_started_at":100})";
    const QByteArray started200 = R"({"match_started":1,"host_virtual_ip":"10.25.0.1","match_started_at":200})";
    w.hub.reply(statePath, 200, R"({"match_started":0})");
    GameSession s(w.config, u"machine-1"_s);
    s.autoLaunch = true;
    QSignalSpy states(&s, &GameSession::stateChanged);
    QSignalSpy started(&s, &GameSession::matchStarted);
    QSignalSpy restarted(&s, &GameSession::matchRestarted);
    QSignalSpy ended(&s, &GameSession::matchEnded);
    s.join(u"s1"_s);
    QVERIFY(waitState(s, GameSession::Connected));
    QCOMPARE(states.last().at(1).toString(), u"已进入局网，房主开始后自动进入游戏"_s);
    QTest::qWait(300);
    QCOMPARE(w.hub.count(statePath), 0); // polling not enabled yet
    s.startMatchPolling();
    // No match, a refusal to be polled so often, a start without an address:
    // none of them starts the match.
    QVERIFY(answerFromNowOn({ FakeReply(200, R"({"match_started":0})") }));
    QVERIFY(answerFromNowOn({ FakeReply(429, "{}"), FakeReply(200, R"({"match_started":1,"host_virtual_ip":""})") }));
    QCOMPARE(started.size(), 0);
    w.hub.reply(statePath, 200, started100);
    QVERIFY(started.wait(kWait));
    QCOMPARE(started.first().first().toString(), u"10.25.0.1"_s);
    QCOMPARE(s.matchStartEpoch, 100);
    // A newer start is a restart; an older one is not.
    w.hub.reply(statePath, 200, started200);
    QVERIFY(restarted.wait(kWait));
    QCOMPARE(restarted.first().first().toString(), u"10.25.0.1"_s);
    QCOMPARE(s.matchStartEpoch, 200);
    QVERIFY(answerFromNowOn({ FakeReply(200, started100) }));
    QCOMPARE(restarted.size(), 1);
    QCOMPARE(s.matchStartEpoch, 200);
    w.hub.reply(statePath, 200, R"({"match_started":0,"match_started_at":0})");
    QVERIFY(ended.wait(kWait));
    QCOMPARE(started.size(), 1);
    // The start poll runs again after the end.
    QVERIFY(answerFromNowOn({ FakeReply(200, R"({"match_started":0})") }));
    QCOMPARE(w.hub.last(statePath).json(), QJsonObject({ { u"member_token"_s, u"m1"_s } }));
    s.leave(true, QString());
    QCOMPARE(s.matchStartEpoch, 0);
}

void tst_GameSession::joinerWithoutGameConfigNeverPolls()
{
    Sessions w;
    QVERIFY(w.mesh.isReady());
    // The hub says the match runs, but the session has no game configuration.
    w.hub.reply(u"/api/sessions/s1/join"_s, 200,
        credentialsBody(u"s1"_s, u"m1"_s, false, R"(,"match_started":1,"host_virtual_ip":"10.25.0.1")"));
    GameSession s(w.config, u"machine-1"_s);
    QSignalSpy started(&s, &GameSession::matchStarted);
    s.join(u"s1"_s);
    QVERIFY(waitState(s, GameSession::Connected));
    s.startMatchPolling();
    QTest::qWait(1000);
    QCOMPARE(w.hub.count(u"/api/sessions/s1/state"_s), 0);
    QCOMPARE(started.size(), 0);

    // With a configuration, a match already running is taken at connect, without polling.
    s.leave(true, QString());
    w.hub.reply(u"/api/sessions/s1/join"_s, 200,
        credentialsBody(
            u"s1"_s, u"m1"_s, true, R"(,"match_started":1,"host_virtual_ip":"10.25.0.1","match_started_at":7)"));
    w.hub.reply(
        u"/api/sessions/s1/state"_s, 200, R"({"match_started":1,"host_virtual_ip":"10.25.0.1","match_started_at":7})");
    s.join(u"s1"_s);
    QVERIFY(started.wait(kWait));
    QCOMPARE(s.matchStartEpoch, 7);
}

void tst_GameSession::hostReportsStartAndEnd()
{
    Sessions w;
    QVERIFY(w.mesh.isReady());
    w.hub.reply(u"/api/sessions"_s, 201, credentialsBody(u"s1"_s, u"m1"_s, true));
    auto at = [](const char* v) { return QList<QPair<QByteArray, QByteArray>> { { "X-Match-Started-At", v } }; };
    w.hub.reply(u"/api/sessions/s1/start"_s,
        { FakeReply(500, "{}"), FakeReply(500, "{}"), FakeReply(204, {}, at("100")), FakeReply(204, {}, at("90")),
            FakeReply(422, "{}"), FakeReply(204, {}, {}) });
    w.hub.reply(u"/api/sessions/s1/match/end"_s, 500, "{}");
    GameSession s(w.config, u"machine-1"_s);
    QSignalSpy notice(&s, &GameSession::sessionNotice);
    QSignalSpy reported(&s, &GameSession::matchStartReported);
    s.host(u"cs16"_s, QString(), u"CS"_s, u"1.6"_s, u"de_dust2"_s, { { u"mp_timelimit"_s, 20 } });
    QVERIFY(waitState(s, GameSession::Connected));
    QCOMPARE(w.hub.last(u"/api/sessions"_s).json().value(u"game_config"_s).toObject(),
        QJsonObject({ { u"map"_s, u"de_dust2"_s }, { u"mp_timelimit"_s, 20 } }));

    s.reportMatchStarted(u"   "_s); // no address: nothing
    s.reportMatchStarted(u" 10.25.0.1 "_s);
    QVERIFY(reported.wait(kWait));
    QCOMPARE(reported.first().first().toBool(), true);
    QCOMPARE(w.hub.count(u"/api/sessions/s1/start"_s), 3);
    QCOMPARE(notice.size(), 1);
    QCOMPARE(notice.first().first().toString(), u"游戏已开始，大厅状态稍后自动同步，请别关掉Kestal联机"_s);
    QCOMPARE(w.hub.last(u"/api/sessions/s1/start"_s).json().value(u"host_ip"_s).toString(), u"10.25.0.1"_s);
    QCOMPARE(s.matchEpoch, 100);

    s.reportMatchStarted(u"10.25.0.1"_s);
    QVERIFY(reported.wait(kWait));
    QCOMPARE(s.matchStartEpoch, 90);
    QCOMPARE(s.matchEpoch, 100);

    // The end goes out three times with epoch 100, then stops.
    s.postMatchEnd();
    s.postMatchEnd(); // sent and not answered yet: a second one starts its own round
    QVERIFY(QTest::qWaitFor([&] { return w.hub.count(u"/api/sessions/s1/match/end"_s) >= 3; }, kWait));
    QTest::qWait(1500);
    const QList<FakeRequest> ends = w.hub.requests(u"/api/sessions/s1/match/end"_s);
    QVERIFY(ends.size() >= 3 && ends.size() <= 4);
    for (const FakeRequest& r : ends)
        QCOMPARE(r.json().value(u"epoch"_s).toInteger(), 100);

    // The next report asks for a restart; refused with 422, it goes again without.
    s.reportMatchStarted(u"10.25.0.1"_s);
    QVERIFY(QTest::qWaitFor([&] { return reported.size() == 3; }, kWait));
    QCOMPARE(reported.last().first().toBool(), true);
    const QList<FakeRequest> starts = w.hub.requests(u"/api/sessions/s1/start"_s);
    QCOMPARE(starts.size(), 6);
    QCOMPARE(starts[4].json().value(u"restart"_s), QJsonValue(true));
    QVERIFY(!starts[5].json().contains(u"restart"_s));
    QCOMPARE(notice.size(), 1);
}

void tst_GameSession::destroyedWhileConnectedLeaves()
{
    Sessions w;
    QVERIFY(w.mesh.isReady());
    w.hub.reply(u"/api/sessions/s1/join"_s, 200, credentialsBody(u"s1"_s, u"m1"_s, false));
    auto* s = new GameSession(w.config, u"machine-1"_s);
    QList<QPair<int, QString>> states;
    connect(s, &GameSession::stateChanged, this, [&](int st, const QString& t) { states << qMakePair(st, t); });
    s->join(u"s1"_s);
    QVERIFY(waitState(*s, GameSession::Connected));
    delete s;
    QCOMPARE(states.last(), qMakePair(0, u"已离开主局"_s));
    QVERIFY(QTest::qWaitFor([&] { return w.hub.count(u"/api/sessions/s1/leave"_s) == 1; }, kWait));
    QVERIFY(!w.nodeListening());
}

QTEST_GUILESS_MAIN(tst_GameSession)
#include "tst_GameSession.moc"
