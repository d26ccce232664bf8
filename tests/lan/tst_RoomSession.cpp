// The private mesh room with the stand-in node and a recorded-reply hub: the
// key check, create and join, heartbeats, leave, answers that arrive late,
// and the move off a colliding virtual address. Intervals run 50 times faster.
#include "../fakes/easytier/MeshProtocol.h"
#include "FakeHub.h"
#include "MeshWorld.h"
#include "lan/RoomSession.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QUdpSocket>

using namespace Qt::StringLiterals;

namespace {

constexpr int kWait = 30000;

QByteArray roomBody(const QString& key, const QString& secret = u"mesh-secret"_s)
{
    return u"{\"key\":\"%1\",\"network_name\":\"room-%1\",\"network_secret\":\"%2\",\"relay_url\":\"tcp://"
           u"127.0.0.16:9\","
           "\"expires_at\":\"2030-01-01\"}"_s.arg(key, secret)
               .toUtf8();
}

struct Rooms {
    FakeHub hub;
    MeshWorld mesh;
    AppConfig config;
    Rooms()
    {
        config.hubBaseUrl = hub.base();
        config.easyTierPath = MeshWorld::corePath();
        config.easyTierCliPath = MeshWorld::cliPath();
        config.relayUrl = mesh.relayUrl();
        config.heartbeatSeconds = 5;
        config.defaultRpcBasePort = MeshWorld::freePort() - 1;
        hub.reply(u"/api/rooms/12345678/heartbeat"_s, 204);
    }
};

bool waitState(RoomSession& s, RoomSession::State state)
{
    return QTest::qWaitFor([&] { return s.state() == state; }, kWait);
}

// One peer check, with the address check it may start: (peers, own address).
std::pair<int, QString> peerCheck(RoomSession& s)
{
    QSignalSpy spy(&s, &RoomSession::peersChecked);
    s.requestPeerCheck();
    if (!spy.wait(kWait))
        return { -2, QString() };
    // The address check's process goes once its answer is handled.
    (void)QTest::qWaitFor([&] { return s.findChildren<QProcess*>(Qt::FindDirectChildrenOnly).isEmpty(); }, kWait);
    return { spy.first().at(0).toInt(), spy.first().at(1).toString() };
}

// Checks until `s` is connected with one peer and its own address is `ip`.
bool reaches(RoomSession& s, const QString& ip)
{
    return QTest::qWaitFor(
        [&] { return peerCheck(s) == std::pair(1, ip) && s.state() == RoomSession::Connected; }, kWait);
}

QByteArray logs(const QString& appDir)
{
    QByteArray all;
    for (const QFileInfo& f : QDir(appDir + u"/logs"_s).entryInfoList(QDir::Files, QDir::Name))
        all += testenv::readFile(f.filePath());
    return all;
}

} // namespace

class tst_RoomSession : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void keyCheck_data();
    void keyCheck();
    void createConnectsAndLeaves();
    void hubRefusals();
    void lateAnswerIsDropped();
    void addressCheck_data();
    void addressCheck();
    void twoMembers_data();
    void twoMembers();
    void nodeCrash();

private:
    std::unique_ptr<testenv::TempFolder> m_app;
};

void tst_RoomSession::initTestCase()
{
    testenv::isolateUserFolders();
}

void tst_RoomSession::init()
{
    m_app = std::make_unique<testenv::TempFolder>();
    QVERIFY(AppConfig::setAppDirForTest(m_app->path()));
    AppConfig::userSettings().clear();
}

void tst_RoomSession::keyCheck_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("valid");
    QTest::newRow("blanks around") << u"  12345678 "_s << true;
    QTest::newRow("seven") << u"1234567"_s << false;
    QTest::newRow("nine") << u"123456789"_s << false;
    QTest::newRow("blank inside") << u"1234 5678"_s << false;
    QTest::newRow("full width") << u"１２３４５６７８"_s << false;
    QTest::newRow("line feed") << u"12345678\n9"_s << false;
}

void tst_RoomSession::keyCheck()
{
    QFETCH(QString, key);
    QFETCH(bool, valid);
    Rooms w;
    w.hub.reply(u"/api/rooms/12345678"_s, 404, R"({"detail":"没有这个房间"})");
    RoomSession s(w.config);
    QSignalSpy states(&s, &RoomSession::stateChanged);
    s.joinByKey(key);
    if (!valid) {
        QCOMPARE(s.state(), RoomSession::Error);
        QCOMPARE(states.last().at(1).toString(), u"私域组网号是 8 位数字，请检查输入"_s);
        QTest::qWait(100);
        QCOMPARE(w.hub.count(u"/api/rooms/12345678"_s), 0);
        return;
    }
    QCOMPARE(states.first().at(1).toString(), u"正在进入私域网…"_s);
    QVERIFY(waitState(s, RoomSession::Error));
    QCOMPARE(states.last().at(1).toString(), u"进入私域组网失败：没有这个房间"_s);
    QCOMPARE(w.hub.count(u"/api/rooms/12345678"_s), 1);
}

void tst_RoomSession::createConnectsAndLeaves()
{
    Rooms w;
    QVERIFY(w.mesh.isReady());
    w.hub.reply(u"/api/rooms"_s, 200, roomBody(u"12345678"_s));
    RoomSession s(w.config);
    QSignalSpy states(&s, &RoomSession::stateChanged);
    QSignalSpy key(&s, &RoomSession::roomKeyAssigned);
    s.createAndJoin();
    QVERIFY(waitState(s, RoomSession::Connected));
    QCOMPARE(key.first().first().toString(), u"12345678"_s);
    QCOMPARE(states.last().at(1).toString(), u"已进入私域网 1234 5678，把私域组网号发给朋友吧"_s);
    s.createAndJoin(); // ignored while connected
    QVERIFY(QTest::qWaitFor([&] { return w.hub.count(u"/api/rooms/12345678/heartbeat"_s) >= 2; }, kWait));
    QCOMPARE(w.hub.count(u"/api/rooms"_s), 1);

    QSignalSpy peers(&s, &RoomSession::peersChecked);
    QVERIFY(QTest::qWaitFor(
        [&] {
            s.requestPeerCheck();
            return peers.wait(15000) && !peers.last().at(1).toString().isEmpty();
        },
        kWait));
    QCOMPARE(AppConfig::userSettings().value(u"roomip/room-12345678"_s).toString(), peers.last().at(1).toString());

    s.leave();
    QCOMPARE(states.last().at(0).toInt(), int(RoomSession::Idle));
    QCOMPARE(states.last().at(1).toString(), u"已离开私域网"_s);
    QVERIFY(s.room.key.isEmpty());
    const int count = int(states.size());
    s.leave();
    QCOMPARE(states.size(), count);
    const QByteArray log = logs(m_app->path());
    QVERIFY(log.contains("ipv4 = \"10.24.0.1\""));
    QVERIFY(!log.contains("mesh-secret"));
}

void tst_RoomSession::hubRefusals()
{
    Rooms w;
    RoomSession s(w.config);
    QSignalSpy states(&s, &RoomSession::stateChanged);
    QSignalSpy auth(&s, &RoomSession::authLost);
    w.hub.reply(u"/api/rooms"_s, 401, "{}");
    s.createAndJoin();
    QVERIFY(auth.wait(kWait));
    QCOMPARE(s.state(), RoomSession::Joining);
    s.leave();
    w.hub.reply(u"/api/rooms"_s, 503, "{}");
    s.createAndJoin();
    QVERIFY(waitState(s, RoomSession::Error));
    QVERIFY(states.last().at(1).toString().startsWith(u"创建私域组网失败："_s));
    // Malformed credentials from the hub start no node.
    w.hub.reply(u"/api/rooms/12345678"_s, 200, roomBody(u"12345678"_s, u"bad secret"_s));
    s.joinByKey(u"12345678"_s);
    QVERIFY(QTest::qWaitFor(
        [&] { return states.last().at(1).toString() == u"联机参数异常，请重新进入私域组网"_s; }, kWait));
    QCOMPARE(s.state(), RoomSession::Error);
}

void tst_RoomSession::lateAnswerIsDropped()
{
    Rooms w;
    QVERIFY(w.mesh.isReady());
    // The first join's answer comes late, while a create runs: it must not
    // put the player into the room they left.
    w.hub.reply(u"/api/rooms/87654321"_s, { FakeReply(200, roomBody(u"87654321"_s), {}, false, 1500) });
    w.hub.reply(u"/api/rooms"_s, { FakeReply(200, roomBody(u"12345678"_s), {}, false, 2500) });
    RoomSession s(w.config);
    s.joinByKey(u"87654321"_s);
    QVERIFY(QTest::qWaitFor([&] { return w.hub.count(u"/api/rooms/87654321"_s) == 1; }, kWait));
    s.leave();
    s.createAndJoin();
    QVERIFY(waitState(s, RoomSession::Connected));
    QCOMPARE(s.room.key, u"12345678"_s);
    s.leave();
}

void tst_RoomSession::addressCheck_data()
{
    QTest::addColumn<QString>("peerRow");
    QTest::addColumn<QString>("text");
    QTest::newRow("taken") << u"| 10.24.0.9/24 | other | | | p2p |"_s << u"虚拟 IP 与其他玩家冲突，正在自动更换…"_s;
    QTest::newRow("same subnet") << u"| 10.24.0.7/24 | other | | | p2p |"_s << QString();
    QTest::newRow("other subnet") << u"| 10.26.0.3/24 | other | | | p2p |"_s << u"检测到网段不一致，正在自动调整…"_s;
    QTest::newRow("dash") << u"| - | other | | | p2p |"_s << QString();
}

void tst_RoomSession::addressCheck()
{
    QFETCH(QString, peerRow);
    QFETCH(QString, text);
    Rooms w;
    QVERIFY(w.mesh.isReady());
    AppConfig::userSettings().setValue(u"roomip/room-12345678"_s, u"10.24.0.9"_s);
    w.hub.reply(u"/api/rooms/12345678"_s, 200, roomBody(u"12345678"_s));
    const QString table = m_app->file(u"table.txt"_s);
    QVERIFY(testenv::writeFile(table,
        (u"| ipv4 | hostname | proxy_cidrs | next_hop_ipv4 | cost |\n|---|---|---|---|---|\n"
         "| 10.24.0.9/24 | me | | | Local |\n"_s
            + peerRow + u"\n"_s)
            .toUtf8()));
    qputenv(fakemesh::kCliMode, "table:" + table.toUtf8());
    RoomSession s(w.config);
    QSignalSpy states(&s, &RoomSession::stateChanged);
    s.joinByKey(u"12345678"_s);
    QVERIFY(waitState(s, RoomSession::Connected));
    QSignalSpy peers(&s, &RoomSession::peersChecked);
    s.requestPeerCheck();
    QVERIFY(peers.wait(kWait));
    QCOMPARE(peers.first().at(1).toString(), u"10.24.0.9"_s);
    if (text.isEmpty()) {
        QTest::qWait(1500);
        QCOMPARE(s.state(), RoomSession::Connected);
    } else {
        auto seen = [&] {
            return std::any_of(states.cbegin(), states.cend(), [&](const QList<QVariant>& st) {
                return st.at(0).toInt() == RoomSession::Joining && st.at(1).toString() == text;
            });
        };
        QVERIFY(QTest::qWaitFor(seen, kWait));
        QVERIFY(waitState(s, RoomSession::Connected));
        // The new node asked the network for an address; no further check runs.
        const int count = int(states.size());
        s.requestPeerCheck();
        QVERIFY(peers.wait(kWait));
        QTest::qWait(1500);
        QCOMPARE(states.size(), count);
        QVERIFY(logs(m_app->path()).contains("dhcp = true"));
    }
    qunsetenv(fakemesh::kCliMode);
    s.leave();
}

// A host and a friend, each with a node of its own on the stand-in mesh:
// the host keeps 10.24.0.1 unless the friend's address lies in another
// subnet; a friend that asks for the host's address moves off it. Whatever
// style of route table the cli prints.
void tst_RoomSession::twoMembers_data()
{
    QTest::addColumn<QByteArray>("style"); // of the cli's tables
    QTest::addColumn<QString>("remembered"); // the friend's address from an earlier stay
    QTest::addColumn<bool>("hostChecksFirst");
    QTest::addColumn<QString>("text"); // of the one automatic rejoin; empty: none
    QTest::addColumn<QString>("hostIp");
    QTest::addColumn<QString>("friendIp");
    const std::pair<const char*, QByteArray> styles[]
        = { { "dashed rule", QByteArray() }, { "alignment row", "aligned" }, { "box drawing", "box" } };
    for (const auto& [name, style] : styles) {
        QTest::addRow("new friend, %s", name)
            << style << QString() << true << QString() << u"10.24.0.1"_s << u"10.24.0.2"_s;
        QTest::addRow("friend back at its address, %s", name)
            << style << u"10.24.0.9"_s << true << QString() << u"10.24.0.1"_s << u"10.24.0.9"_s;
        QTest::addRow("friend from another subnet, %s", name)
            << style << u"10.26.0.3"_s << true << u"检测到网段不一致，正在自动调整…"_s << u"10.26.0.1"_s
            << u"10.26.0.3"_s;
        QTest::addRow("friend on the host's address, %s", name)
            << style << u"10.24.0.1"_s << false << u"虚拟 IP 与其他玩家冲突，正在自动更换…"_s << u"10.24.0.1"_s
            << u"10.24.0.2"_s;
    }
}

void tst_RoomSession::twoMembers()
{
    QFETCH(QByteArray, style);
    QFETCH(QString, remembered);
    QFETCH(bool, hostChecksFirst);
    QFETCH(QString, text);
    QFETCH(QString, hostIp);
    QFETCH(QString, friendIp);
    qputenv(fakemesh::kCliStyle, style);
    const auto plainStyle = qScopeGuard([] { qunsetenv(fakemesh::kCliStyle); });
    Rooms w;
    QVERIFY(w.mesh.isReady());
    w.hub.reply(u"/api/rooms"_s, 200, roomBody(u"12345678"_s));
    w.hub.reply(u"/api/rooms/12345678"_s, 200, roomBody(u"12345678"_s));
    AppConfig friendConfig = w.config;
    while (std::abs(int(friendConfig.defaultRpcBasePort) - int(w.config.defaultRpcBasePort)) < 2)
        friendConfig.defaultRpcBasePort = MeshWorld::freePort() - 1;

    RoomSession host(w.config);
    host.createAndJoin();
    QVERIFY(waitState(host, RoomSession::Connected));
    // The friend's own machine remembers its address of the last stay.
    if (remembered.isEmpty())
        AppConfig::userSettings().remove(u"roomip/room-12345678"_s);
    else
        AppConfig::userSettings().setValue(u"roomip/room-12345678"_s, remembered);
    RoomSession friendSession(friendConfig);
    friendSession.joinByKey(u"12345678"_s);
    QVERIFY(waitState(friendSession, RoomSession::Connected));

    QSignalSpy hostStates(&host, &RoomSession::stateChanged);
    QSignalSpy friendStates(&friendSession, &RoomSession::stateChanged);
    RoomSession& first = hostChecksFirst ? host : friendSession;
    RoomSession& second = hostChecksFirst ? friendSession : host;
    QVERIFY(QTest::qWaitFor([&] { return peerCheck(first).first == 1; }, kWait));
    QVERIFY(reaches(first, hostChecksFirst ? hostIp : friendIp));
    QVERIFY(reaches(second, hostChecksFirst ? friendIp : hostIp));
    QVERIFY(reaches(first, hostChecksFirst ? hostIp : friendIp));

    QSignalSpy& firstStates = hostChecksFirst ? hostStates : friendStates;
    QSignalSpy& secondStates = hostChecksFirst ? friendStates : hostStates;
    QCOMPARE(secondStates.size(), 0);
    if (text.isEmpty()) {
        QCOMPARE(firstStates.size(), 0);
    } else {
        QCOMPARE(firstStates.size(), 2);
        QCOMPARE(firstStates.at(0).at(0).toInt(), int(RoomSession::Joining));
        QCOMPARE(firstStates.at(0).at(1).toString(), text);
        QCOMPARE(firstStates.at(1).at(0).toInt(), int(RoomSession::Connected));
    }

    // A game on the host's virtual address hears the friend's.
    QUdpSocket game, player;
    QVERIFY(game.bind(QHostAddress(hostIp), 0));
    QVERIFY(player.bind(QHostAddress(friendIp), 0));
    QCOMPARE(player.writeDatagram("hello", QHostAddress(hostIp), game.localPort()), 5);
    QVERIFY(QTest::qWaitFor([&] { return game.hasPendingDatagrams(); }, kWait));
    QHostAddress sender;
    game.readDatagram(nullptr, 0, &sender);
    QCOMPARE(sender.toString(), friendIp);
    friendSession.leave();
    host.leave();
}

void tst_RoomSession::nodeCrash()
{
    Rooms w;
    QVERIFY(w.mesh.isReady());
    w.hub.reply(u"/api/rooms"_s, 200, roomBody(u"12345678"_s));
    qputenv(fakemesh::kCoreMode, "exit:0:800");
    RoomSession s(w.config);
    QSignalSpy states(&s, &RoomSession::stateChanged);
    s.createAndJoin();
    QVERIFY(waitState(s, RoomSession::Connected));
    qunsetenv(fakemesh::kCoreMode);
    QVERIFY(waitState(s, RoomSession::Error));
    QCOMPARE(states.last().at(1).toString(), u"联机组件意外退出，请重新进入私域组网"_s);
    QCOMPARE(s.room.key, u"12345678"_s);
    s.leave();
    QCOMPARE(states.last().at(1).toString(), u"已离开私域网"_s);
}

QTEST_GUILESS_MAIN(tst_RoomSession)
#include "tst_RoomSession.moc"
