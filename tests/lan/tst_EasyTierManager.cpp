// The EasyTier supervisor with the stand-in node: its command line and
// checks, stop versus crash, the kill path, log files without the network
// secret, the leftover clean-up and the route table in each style the cli
// prints.
#include "../fakes/easytier/LoopbackAddresses.h"
#include "../fakes/easytier/MeshProtocol.h"
#include "MeshWorld.h"
#include "base/AppConfig.h"
#include "lan/EasyTierManager.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QUdpSocket>

using namespace Qt::StringLiterals;

namespace {

const QString kIncomplete = u"联机组件不完整，请联系给您装软件的人"_s;
const QString kSecret = u"Sekr1t-value_42"_s;

QStringList g_messages;

void captureMessages(QtMsgType, const QMessageLogContext&, const QString& text)
{
    g_messages << text;
}

// Sets an environment variable for the stand-ins started while it lives.
class EnvGuard {
public:
    EnvGuard(const char* name, const QByteArray& value)
        : m_name(name)
        , m_was(qEnvironmentVariableIsSet(name))
        , m_old(qgetenv(name))
    {
        qputenv(name, value);
    }
    ~EnvGuard()
    {
        if (m_was)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    const char* m_name;
    bool m_was;
    QByteArray m_old;
};

EasyTierManager::Params params(const QString& relay, quint16 port, const QString& tag = u"main"_s)
{
    EasyTierManager::Params p;
    p.networkName = u"net-1"_s;
    p.networkSecret = kSecret;
    p.relayUrl = relay;
    p.hostname = u"host-a"_s;
    p.rpcPort = port;
    p.instanceTag = tag;
    p.devName = u"kestal-session"_s;
    return p;
}

QStringList logFiles()
{
    return QDir(AppConfig::appDir() + u"/logs"_s).entryList({ u"easytier-*.log"_s }, QDir::Files, QDir::Name);
}

// One peer check, waited for; false when no answer came.
bool peerCheck(EasyTierManager& m, int* peers, QString* ip)
{
    bool done = false;
    m.checkPeers([&](int p, const QString& l) { *peers = p, *ip = l, done = true; });
    return QTest::qWaitFor([&] { return done; }, 15000);
}

// Whether `ip` is an address of this namespace's loopback device, where the
// stand-in nodes put their virtual addresses.
bool onLoopback(const QString& ip)
{
    QUdpSocket socket;
    return socket.bind(QHostAddress(ip), 0);
}

QByteArray allLogs()
{
    QByteArray all;
    for (const QString& f : logFiles())
        all += testenv::readFile(AppConfig::appDir() + u"/logs/"_s + f);
    return all;
}

} // namespace

class tst_EasyTierManager : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void arguments_data();
    void arguments();
    void validation_data();
    void validation();
    void refusedStartsLaunchNothing();
    void routeTable_data();
    void routeTable();
    void routeTableStyles_data();
    void routeTableStyles();
    void runCheckAndStop();
    void meshAddresses_data();
    void meshAddresses();
    void addressStaysInsideOutsideItsNamespace();
    void unrequestedExit_data();
    void unrequestedExit();
    void ignoredStopIsKilled();
    void programThatCannotRun();
    void logRotation();
    void leftoverNodeIsEnded();
    void otherProgramOnThePortIsLeft();
    void peerCheckWithoutAnswer();

private:
    std::unique_ptr<testenv::TempFolder> m_app;
};

void tst_EasyTierManager::initTestCase()
{
    testenv::isolateUserFolders();
    qInstallMessageHandler(captureMessages);
}

void tst_EasyTierManager::init()
{
    m_app = std::make_unique<testenv::TempFolder>();
    QVERIFY(AppConfig::setAppDirForTest(m_app->path()));
    g_messages.clear();
}

void tst_EasyTierManager::cleanup()
{
    // Neither the secret nor the command line reaches any diagnostic.
    for (const QString& m : std::as_const(g_messages)) {
        QVERIFY2(!m.contains(kSecret), qPrintable(m));
        QVERIFY2(!m.contains(u"--network"_s), qPrintable(m));
    }
    AppConfig::setAppDirForTest(QString());
    m_app.reset();
}

void tst_EasyTierManager::arguments_data()
{
    QTest::addColumn<QString>("devName");
    QTest::addColumn<bool>("broadcast");
    QTest::addColumn<QString>("ipv4");
    QTest::addColumn<QStringList>("tail");
    const QStringList fixed { u"--no-listener"_s, u"--tcp-whitelist"_s, u"3724"_s, u"8085"_s, u"3005"_s,
        u"--rpc-portal-whitelist"_s, u"127.0.0.1"_s };
    QTest::newRow("plain") << QString() << false << QString() << fixed + QStringList { u"--dhcp"_s };
    QTest::newRow("all") << u"kestal-net"_s << true << u"10.24.0.1"_s
                         << QStringList { u"--dev-name=kestal-net"_s, u"--enable-udp-broadcast-relay"_s } + fixed
            + QStringList { u"--ipv4=10.24.0.1"_s };
}

void tst_EasyTierManager::arguments()
{
    QFETCH(QString, devName);
    QFETCH(bool, broadcast);
    QFETCH(QString, ipv4);
    QFETCH(QStringList, tail);
    EasyTierManager::Params p = params(u"tcp://127.0.0.16:11010"_s, 15901);
    p.devName = devName;
    p.enableUdpBroadcastRelay = broadcast;
    p.ipv4 = ipv4;
    const QStringList head { u"--network-name=net-1"_s, u"--network-secret="_s + kSecret, u"-p"_s,
        u"tcp://127.0.0.16:11010"_s, u"--hostname=host-a"_s, u"--rpc-portal=127.0.0.1:15901"_s };
    QCOMPARE(EasyTierManager::buildArguments(p), head + tail);
}

void tst_EasyTierManager::validation_data()
{
    QTest::addColumn<bool>("relay");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("valid");
    for (const QString& scheme : { u"tcp"_s, u"udp"_s, u"tcp4"_s, u"tcp6"_s, u"udp4"_s, u"udp6"_s })
        QTest::addRow("%s", qPrintable(scheme)) << true << scheme + u"://relay.example-1.cn:11010/x_y"_s << true;
    QTest::newRow("relay 128") << true << u"tcp://"_s + QString(128, u'a') << true;
    QTest::newRow("relay 129") << true << u"tcp://"_s + QString(129, u'a') << false;
    QTest::newRow("ws") << true << u"ws://relay:1"_s << false;
    QTest::newRow("TCP upper") << true << u"TCP://relay:1"_s << false;
    QTest::newRow("nothing after") << true << u"tcp://"_s << false;
    QTest::newRow("blank") << true << u"tcp://relay :1"_s << false;
    QTest::newRow("query") << true << u"tcp://relay:1?x=1"_s << false;
    QTest::newRow("newline") << true << u"tcp://relay:1\n"_s << false;
    QTest::newRow("name 128") << false << QString(128, u'n') << true;
    QTest::newRow("name 129") << false << QString(129, u'n') << false;
    QTest::newRow("name empty") << false << QString() << false;
    QTest::newRow("name blank") << false << u"a b"_s << false;
    QTest::newRow("name option") << false << u"x --dhcp"_s << false;
    QTest::newRow("name chinese") << false << u"网络"_s << false;
    QTest::newRow("name marks") << false << u"A.z_0-9"_s << true;
}

void tst_EasyTierManager::validation()
{
    QFETCH(bool, relay);
    QFETCH(QString, value);
    QFETCH(bool, valid);
    QCOMPARE(relay ? EasyTierManager::validRelay(value) : EasyTierManager::validName(value), valid);
}

void tst_EasyTierManager::refusedStartsLaunchNothing()
{
    EasyTierManager m(nullptr, 15000);
    QSignalSpy crashed(&m, &EasyTierManager::crashed);
    QSignalSpy started(&m, &EasyTierManager::started);
    const quint16 port = MeshWorld::freePort();
    QCOMPARE(m.start(params(u"tcp://127.0.0.16:1"_s, port), m_app->file(u"none"_s), MeshWorld::cliPath()), kIncomplete);
    QCOMPARE(
        m.start(params(u"tcp://127.0.0.16:1"_s, port), MeshWorld::corePath(), m_app->file(u"none"_s)), kIncomplete);
    EasyTierManager::Params bad = params(u"tcp://127.0.0.16:1"_s, port);
    bad.networkSecret = kSecret + u" x"_s;
    QCOMPARE(m.start(bad, MeshWorld::corePath(), MeshWorld::cliPath()), u"联机参数异常，请重新进入组网"_s);
    QVERIFY(g_messages.last().contains(u"secret_len=%1"_s.arg(bad.networkSecret.size())));
    QVERIFY(!m.isRunning());
    QCOMPARE(m.currentRpcPort(), quint16(15000));
    QVERIFY(logFiles().isEmpty());
    QCOMPARE(crashed.size() + started.size(), 0);
}

void tst_EasyTierManager::routeTable_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<int>("peers");
    QTest::addColumn<QString>("localIp");
    const QString head = u"| ipv4 | hostname | proxy_cidrs | next_hop_ipv4 | next_hop_hostname | next_hop_lat |\n"
                         "|------|----------|-------------|---------------|-------------------|--------------|\n"_s;
    const QString self = u"| 10.25.0.1/24 | me |  | - | Local | 0 |\n"_s;
    QTest::newRow("own row only") << head + self << 0 << u"10.25.0.1"_s;
    QTest::newRow("probe only") << head + u"| 10.25.0.9/24 | vtq-probe | | 10.25.0.9 | vtq-probe | 3 |\n"_s << 0
                                << QString();
    QTest::newRow("header only") << head << -1 << QString();
    QTest::newRow("no table") << u"Error: failed to connect\n"_s << -1 << QString();
    QTest::newRow("own row without address yet") << head + u"| - | me |  | - | Local | 0 |\n"_s << 0 << QString();
    QTest::newRow("dash peer") << head + u"| - | other | | - | other | 1 |\n"_s << 0 << QString();
    QTest::newRow("peers and probe") << head + self
            + u"| 10.25.0.2/24 | b | | 10.25.0.2 | b | 1 |\r\n| 10.25.0.3 | c | | 10.25.0.2 | b | 9 |\n"
              "| 10.25.0.4/24 | vtq-probe | | 10.25.0.4 | vtq-probe | 1 |\n"_s
                                     << 2 << u"10.25.0.1"_s;
    QTest::newRow("short rows") << u"| 10.0.0.1 | x | Local |\n"_s << -1 << QString();
    // The other styles of EasyTier's releases.
    const QString aligned = u"| ipv4 | hostname | proxy_cidrs | next_hop_ipv4 | next_hop_hostname | next_hop_lat |\n"
                            "| :--- | :------- | :---------: | ------------: | :---------------- | :----------- |\n"_s;
    QTest::newRow("alignment row") << aligned + self << 0 << u"10.25.0.1"_s;
    QTest::newRow("alignment row, no data") << aligned << -1 << QString();
    QTest::newRow("box drawing")
        << u"┌──────────────┬───────────┬─────────────┬───────────────┬───────────────────┬──────────────┐\n"
           "│ ipv4         │ hostname  │ proxy_cidrs │ next_hop_ipv4 │ next_hop_hostname │ next_hop_lat │\n"
           "├──────────────┼───────────┼─────────────┼───────────────┼───────────────────┼──────────────┤\n"
           "│ 10.25.0.1/24 │ me        │             │ -             │ Local             │ 0            │\n"
           "├──────────────┼───────────┼─────────────┼───────────────┼───────────────────┼──────────────┤\n"
           "│ 10.25.0.2/24 │ b         │             │ 10.25.0.2     │ b                 │ 1            │\n"
           "│ 10.25.0.4/24 │ vtq-probe │             │ 10.25.0.4     │ vtq-probe         │ 1            │\n"
           "└──────────────┴───────────┴─────────────┴───────────────┴───────────────────┴──────────────┘\n"_s
        << 1 << u"10.25.0.1"_s;
    QTest::newRow("rounded box, double rule")
        << u"╭──────┬──────────┬─────────────┬───────────────┬───────────────────┬──────────────╮\r\n"
           "│ ipv4 │ hostname │ proxy_cidrs │ next_hop_ipv4 │ next_hop_hostname │ next_hop_lat │\r\n"
           "╞══════╪══════════╪═════════════╪═══════════════╪═══════════════════╪══════════════╡\r\n"
           "│ -    │ me       │             │ -             │ Local             │ 0            │\r\n"
           "│ -    │ other    │             │ -             │ other             │ 1            │\r\n"
           "╰──────┴──────────┴─────────────┴───────────────┴───────────────────┴──────────────╯\r\n"_s
        << 0 << QString();
    QTest::newRow("no prefix, blank lines") << u"\n\n| 10.0.0.7 | me | | | Local |\n\n"_s << 0 << u"10.0.0.7"_s;
}

void tst_EasyTierManager::routeTable()
{
    QFETCH(QString, table);
    QFETCH(int, peers);
    QFETCH(QString, localIp);
    QString ip = u"stale"_s;
    QCOMPARE(EasyTierManager::parseRoutes(table, &ip), peers);
    QCOMPARE(ip, localIp);
}

// Each style of table that EasyTier's cli prints gives the same peer count
// and own address.
void tst_EasyTierManager::routeTableStyles_data()
{
    QTest::addColumn<QByteArray>("style");
    QTest::newRow("dashed rule") << QByteArray();
    QTest::newRow("alignment row") << QByteArray("aligned");
    QTest::newRow("box drawing") << QByteArray("box");
}

void tst_EasyTierManager::routeTableStyles()
{
    QFETCH(QByteArray, style);
    MeshWorld mesh;
    QVERIFY(mesh.isReady());
    EnvGuard env(fakemesh::kCliStyle, style);
    EasyTierManager self, peer;
    EasyTierManager::Params a = params(mesh.relayUrl(), MeshWorld::freePort(), u"a"_s);
    a.ipv4 = u"10.25.0.1"_s;
    EasyTierManager::Params b = params(mesh.relayUrl(), MeshWorld::freePort(), u"b"_s);
    b.hostname = u"host-b"_s;
    b.ipv4 = u"10.25.0.2"_s;
    QCOMPARE(self.start(a, MeshWorld::corePath(), MeshWorld::cliPath()), QString());
    QCOMPARE(peer.start(b, MeshWorld::corePath(), MeshWorld::cliPath()), QString());
    // The first node has heard of the second.
    QVERIFY(QTest::qWaitFor(
        [] {
            const QStringList files = logFiles().filter(u"easytier-a-"_s);
            return !files.isEmpty()
                && testenv::readFile(AppConfig::appDir() + u"/logs/"_s + files.first())
                       .contains("peers changed, 2 members");
        },
        20000));
    int peers = -2;
    QString ip;
    QVERIFY(peerCheck(self, &peers, &ip));
    QCOMPARE(peers, 1);
    QCOMPARE(ip, u"10.25.0.1"_s);
    self.stop();
    peer.stop();
}

void tst_EasyTierManager::runCheckAndStop()
{
    MeshWorld mesh;
    QVERIFY(mesh.isReady());
    EasyTierManager m;
    QSignalSpy started(&m, &EasyTierManager::started);
    QSignalSpy crashed(&m, &EasyTierManager::crashed);
    const quint16 port = MeshWorld::freePort();
    EasyTierManager::Params p = params(mesh.relayUrl(), port);
    p.ipv4 = u"10.25.0.1"_s;
    QCOMPARE(m.start(p, MeshWorld::corePath(), MeshWorld::cliPath()), QString());
    QVERIFY(started.size() == 1 || started.wait(10000));
    QVERIFY(m.isRunning());
    QCOMPARE(m.currentRpcPort(), port);
    QCOMPARE(logFiles().size(), 1);
    QVERIFY(logFiles().first().startsWith(u"easytier-main-"_s));

    // The route table: the node's own row with the address it asked for.
    int peers = -2;
    QString ip;
    QVERIFY(QTest::qWaitFor([&] { return peerCheck(m, &peers, &ip) && !ip.isEmpty(); }, 20000));
    QCOMPARE(peers, 0);
    QCOMPARE(ip, u"10.25.0.1"_s);

    // Started and reported: another start only repeats the signal.
    QCOMPARE(m.start(p, MeshWorld::corePath(), MeshWorld::cliPath()), QString());
    QCOMPARE(started.size(), 2);

    m.stop();
    QVERIFY(!m.isRunning());
    QTest::qWait(200);
    QCOMPARE(crashed.size(), 0);

    // The node printed its configuration and a warning with the secret; the
    // log file has both with the secret masked.
    const QByteArray log = allLogs();
    QVERIFY2(log.contains("network_secret = \"***\""), log.constData());
    QVERIFY(log.contains("WARN secret *** is short"));
    QVERIFY(!log.contains(kSecret.toUtf8()));
    QVERIFY(!log.contains("--network"));
}

// The stand-in mesh does with the address options what EasyTier does: a
// fixed address is kept, by two nodes that ask for the same one too; a DHCP
// node takes the first free address of its peers' subnet, of 10.126.126.0/24
// when no peer has one, and none while it has no peer; a node of another
// network is no peer. The addresses reach this namespace's loopback device.
void tst_EasyTierManager::meshAddresses_data()
{
    QTest::addColumn<QString>("firstAsks"); // "--ipv4" value; empty asks by DHCP
    QTest::addColumn<QString>("secondAsks");
    QTest::addColumn<QString>("secondNetwork");
    QTest::addColumn<QString>("firstIp");
    QTest::addColumn<QString>("secondIp");
    QTest::newRow("fixed and dhcp") << u"10.24.0.1"_s << QString() << u"net-1"_s << u"10.24.0.1"_s << u"10.24.0.2"_s;
    QTest::newRow("fixed with a prefix") << u"10.30.7.9/16"_s << QString() << u"net-1"_s << u"10.30.7.9"_s
                                         << u"10.30.0.1"_s;
    QTest::newRow("one fixed address twice")
        << u"10.24.0.1"_s << u"10.24.0.1"_s << u"net-1"_s << u"10.24.0.1"_s << u"10.24.0.1"_s;
    QTest::newRow("two dhcp") << QString() << QString() << u"net-1"_s << u"10.126.126.1"_s << u"10.126.126.2"_s;
    QTest::newRow("another network") << u"10.24.0.1"_s << QString() << u"net-2"_s << u"10.24.0.1"_s << QString();
}

void tst_EasyTierManager::meshAddresses()
{
    QFETCH(QString, firstAsks);
    QFETCH(QString, secondAsks);
    QFETCH(QString, secondNetwork);
    QFETCH(QString, firstIp);
    QFETCH(QString, secondIp);
    MeshWorld mesh;
    QVERIFY(mesh.isReady());
    EasyTierManager first, second;
    EasyTierManager::Params a = params(mesh.relayUrl(), MeshWorld::freePort(), u"a"_s);
    a.ipv4 = firstAsks;
    EasyTierManager::Params b = params(mesh.relayUrl(), MeshWorld::freePort(), u"b"_s);
    b.hostname = u"host-b"_s;
    b.networkName = secondNetwork;
    b.ipv4 = secondAsks;
    QCOMPARE(first.start(a, MeshWorld::corePath(), MeshWorld::cliPath()), QString());
    // The first node is in the network before the second comes.
    QVERIFY(QTest::qWaitFor([] { return allLogs().contains("peers changed, 1 members"); }, 10000));
    QCOMPARE(second.start(b, MeshWorld::corePath(), MeshWorld::cliPath()), QString());

    const int peers = secondNetwork == a.networkName ? 1 : 0;
    int firstPeers = -2, secondPeers = -2;
    QString ipA, ipB;
    QVERIFY(QTest::qWaitFor(
        [&] {
            return peerCheck(first, &firstPeers, &ipA) && peerCheck(second, &secondPeers, &ipB) && firstPeers == peers
                && secondPeers == peers && ipA == firstIp && ipB == secondIp;
        },
        20000));
    QTest::qWait(300); // and it stays so
    QVERIFY(peerCheck(first, &firstPeers, &ipA) && peerCheck(second, &secondPeers, &ipB));
    QCOMPARE(ipA, firstIp);
    QCOMPARE(ipB, secondIp);

    // The peer list names the other node at its address with its prefix.
    QProcess cli;
    cli.start(MeshWorld::cliPath(), { u"-p"_s, u"127.0.0.1:%1"_s.arg(b.rpcPort), u"-o"_s, u"json"_s, u"peer"_s });
    QVERIFY(cli.waitForFinished(10000));
    const QJsonArray list = QJsonDocument::fromJson(cli.readAllStandardOutput()).array();
    QCOMPARE(list.size(), 1 + peers);
    if (peers == 1) {
        const QJsonObject other = list.last().toObject();
        QCOMPARE(other.value(u"hostname"_s).toString(), u"host-a"_s);
        QCOMPARE(other.value(u"ipv4"_s).toString().section(u'/', 0, 0), firstIp);
        QVERIFY(other.value(u"ipv4"_s).toString().contains(u'/'));
    }

    // Each address is on the loopback device while a node holds it. A
    // stopped node's address goes with its process, as a TUN device's does,
    // once the system (here the node's keeper) has taken it away.
    QVERIFY(onLoopback(firstIp));
    QVERIFY(secondIp.isEmpty() || onLoopback(secondIp));
    first.stop();
    if (firstIp == secondIp) {
        QVERIFY(QTest::qWaitFor([&] { return LoopbackAddresses::holders(firstIp) == 1; }, 20000));
        QVERIFY(onLoopback(firstIp));
    } else {
        QVERIFY(QTest::qWaitFor([&] { return !onLoopback(firstIp); }, 20000));
    }
    second.stop();
    QVERIFY(
        QTest::qWaitFor([&] { return !onLoopback(firstIp) && (secondIp.isEmpty() || !onLoopback(secondIp)); }, 20000));
    QCOMPARE(LoopbackAddresses::holders(firstIp), 0);
}

// A node that does not run in the namespace isolate made leaves the
// loopback device alone: its address exists only inside the stand-in.
void tst_EasyTierManager::addressStaysInsideOutsideItsNamespace()
{
    MeshWorld mesh;
    QVERIFY(mesh.isReady());
    EnvGuard elsewhere(fakemesh::kPrivateNetns, "net:[1]");
    EasyTierManager m;
    EasyTierManager::Params p = params(mesh.relayUrl(), MeshWorld::freePort());
    p.ipv4 = u"10.24.0.1"_s;
    QCOMPARE(m.start(p, MeshWorld::corePath(), MeshWorld::cliPath()), QString());
    int peers = -2;
    QString ip;
    QVERIFY(QTest::qWaitFor([&] { return peerCheck(m, &peers, &ip) && ip == u"10.24.0.1"_s; }, 20000));
    QVERIFY(!onLoopback(ip));
    QVERIFY(allLogs().contains("10.24.0.1 is not on the loopback device: not inside a private network namespace"));
    m.stop();
}

void tst_EasyTierManager::unrequestedExit_data()
{
    QTest::addColumn<QByteArray>("mode");
    QTest::newRow("exit 0") << QByteArray("exit:0:300");
    QTest::newRow("exit 3") << QByteArray("exit:3:300");
    QTest::newRow("portal taken") << QByteArray("portal-taken");
}

void tst_EasyTierManager::unrequestedExit()
{
    QFETCH(QByteArray, mode);
    MeshWorld mesh;
    QVERIFY(mesh.isReady());
    quint16 port = MeshWorld::freePort();
    QTcpServer holder; // a port held by this test: the node cannot open its portal and leaves
    if (mode == "portal-taken") {
        QVERIFY(holder.listen(QHostAddress(u"127.0.0.1"_s), 0));
        port = holder.serverPort();
    }
    EnvGuard env(fakemesh::kCoreMode, mode);
    EasyTierManager m;
    QSignalSpy crashed(&m, &EasyTierManager::crashed);
    QCOMPARE(m.start(params(mesh.relayUrl(), port), MeshWorld::corePath(), MeshWorld::cliPath()), QString());
    QVERIFY(crashed.wait(15000));
    QCOMPARE(crashed.first().first().toString(), u"联机组件意外退出"_s);
    QVERIFY(!m.isRunning());
    QVERIFY(holder.isListening() || mode != "portal-taken");
    // After a crash a new start launches a fresh node.
    qunsetenv(fakemesh::kCoreMode);
    QSignalSpy started(&m, &EasyTierManager::started);
    QCOMPARE(m.start(params(mesh.relayUrl(), MeshWorld::freePort()), MeshWorld::corePath(), MeshWorld::cliPath()),
        QString());
    QVERIFY(started.size() == 1 || started.wait(10000));
    m.stop();
    QCOMPARE(crashed.size(), 1);
}

void tst_EasyTierManager::ignoredStopIsKilled()
{
    MeshWorld mesh;
    QVERIFY(mesh.isReady());
    EnvGuard env(fakemesh::kCoreMode, "ignore-stop");
    auto* m = new EasyTierManager;
    QSignalSpy started(m, &EasyTierManager::started);
    QSignalSpy crashed(m, &EasyTierManager::crashed);
    EasyTierManager::Params p = params(mesh.relayUrl(), MeshWorld::freePort());
    p.ipv4 = u"10.24.0.9"_s;
    QCOMPARE(m->start(p, MeshWorld::corePath(), MeshWorld::cliPath()), QString());
    QVERIFY(started.size() == 1 || started.wait(10000));
    QTest::qWait(300); // the node has set up its signal handling
    QVERIFY(m->isRunning());
    QVERIFY(QTest::qWaitFor([] { return onLoopback(u"10.24.0.9"_s); }, 20000));
    m->stop();
    QVERIFY(!m->isRunning());
    QTest::qWait(200);
    QCOMPARE(crashed.size(), 0);
    // The killed node's address goes with it, as a TUN device's does.
    QVERIFY(QTest::qWaitFor([] { return !onLoopback(u"10.24.0.9"_s); }, 20000));
    // The destructor of a stopped manager does nothing more.
    delete m;
}

void tst_EasyTierManager::programThatCannotRun()
{
    testenv::TempFolder dir;
    QVERIFY(dir.write(u"easytier-core"_s, "not a program"));
    EasyTierManager m;
    QStringList order;
    connect(&m, &EasyTierManager::crashed, this, [&](const QString& reason) { order << reason; });
    const QString result = m.start(
        params(u"tcp://127.0.0.16:1"_s, MeshWorld::freePort()), dir.file(u"easytier-core"_s), MeshWorld::cliPath());
    order << result;
    QCOMPARE(order, QStringList({ kIncomplete, u"联机组件启动失败"_s }));
    QVERIFY(!m.isRunning());
}

void tst_EasyTierManager::logRotation()
{
    const QString logs = AppConfig::appDir() + u"/logs/"_s;
    const QStringList old { u"easytier-20240101-000000.log"_s, u"easytier-main-20230101-000000.log"_s,
        u"easytier-main-20240101-000000.log"_s, u"easytier-mesh-20200101-000000.log"_s,
        u"easytier-mesh-20240101-000000.log"_s };
    for (const QString& f : old)
        QVERIFY(testenv::writeFile(logs + f, "old"));
    QVERIFY(testenv::writeFile(logs + u"other.log"_s, "kept"));
    MeshWorld mesh;
    QVERIFY(mesh.isReady());
    EasyTierManager m;
    QSignalSpy started(&m, &EasyTierManager::started);
    QCOMPARE(
        m.start(params(mesh.relayUrl(), MeshWorld::freePort(), QString()), MeshWorld::corePath(), MeshWorld::cliPath()),
        QString());
    QVERIFY(started.size() == 1 || started.wait(10000));
    m.stop();
    const QStringList now = logFiles();
    QCOMPARE(now.size(), 4);
    QCOMPARE(now.mid(1, 3), old.mid(2));
    QVERIFY(now.first().startsWith(u"easytier-2"_s)); // the new untagged one sorts first
    QVERIFY(QFile::exists(logs + u"other.log"_s));
}

void tst_EasyTierManager::leftoverNodeIsEnded()
{
    MeshWorld mesh;
    QVERIFY(mesh.isReady());
    const quint16 port = MeshWorld::freePort();
    // A node of an earlier run that still holds the RPC port.
    QProcess leftover;
    leftover.start(MeshWorld::corePath(), EasyTierManager::buildArguments(params(mesh.relayUrl(), port)));
    QVERIFY(leftover.waitForStarted(10000));
    QVERIFY(QTest::qWaitFor([&] { return leftover.readAllStandardOutput().contains("rpc portal listening"); }, 10000)
        || QTest::qWaitFor([&] { return leftover.state() == QProcess::Running; }, 100));
    QTest::qWait(300);

    EasyTierManager m;
    QSignalSpy started(&m, &EasyTierManager::started);
    QSignalSpy crashed(&m, &EasyTierManager::crashed);
    QCOMPARE(m.start(params(mesh.relayUrl(), port), MeshWorld::corePath(), MeshWorld::cliPath()), QString());
    QVERIFY(leftover.waitForFinished(5000));
    QVERIFY(started.size() == 1 || started.wait(10000));
    QTest::qWait(1000); // the new node holds the portal now and stays
    QVERIFY(m.isRunning());
    QCOMPARE(crashed.size(), 0);
    QVERIFY(std::any_of(
        g_messages.cbegin(), g_messages.cend(), [](const QString& s) { return s.contains(u"已清理占端口"_s); }));
    m.stop();
}

void tst_EasyTierManager::otherProgramOnThePortIsLeft()
{
    const quint16 port = MeshWorld::freePort();
    QProcess other; // the relay stand-in, a program of another name, on the RPC port
    other.start(QStringLiteral(EASYTIER_FAKES "/easytier-relay"), { u"127.0.0.1"_s, QString::number(port) });
    QVERIFY(other.waitForStarted(10000));
    QVERIFY(QTest::qWaitFor([&] { return other.canReadLine(); }, 10000));
    EasyTierManager m;
    m.cleanupOrphanCore(MeshWorld::corePath());
    QVERIFY(!other.waitForFinished(500));
    QCOMPARE(other.state(), QProcess::Running);
    other.kill();
    other.waitForFinished(5000);
}

void tst_EasyTierManager::peerCheckWithoutAnswer()
{
    // No start yet: no cli known, the answer comes before checkPeers returns.
    EasyTierManager m;
    int peers = -2;
    m.checkPeers([&](int p, const QString&) { peers = p; });
    QCOMPARE(peers, -1);

    MeshWorld mesh;
    QVERIFY(mesh.isReady());
    QSignalSpy started(&m, &EasyTierManager::started);
    QCOMPARE(m.start(params(mesh.relayUrl(), MeshWorld::freePort()), MeshWorld::corePath(), MeshWorld::cliPath()),
        QString());
    QVERIFY(started.size() == 1 || started.wait(10000));

    // A cli that never answers: (-1, empty) after 10 s, exactly once.
    EnvGuard hang(fakemesh::kCliMode, "hang");
    int calls = 0;
    QString ip = u"x"_s;
    m.checkPeers([&](int p, const QString& l) { peers = p, ip = l, ++calls; });
    QVERIFY(QTest::qWaitFor([&] { return calls > 0; }, 30000));
    QTest::qWait(500);
    QCOMPARE(calls, 1);
    QCOMPARE(peers, -1);
    QVERIFY(ip.isEmpty());
    m.stop();
}

QTEST_GUILESS_MAIN(tst_EasyTierManager)
#include "tst_EasyTierManager.moc"
