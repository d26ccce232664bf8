// Gateway discovery, the gateways and the file-server manifest of
// kestal-devservice on their dev addresses, and the stand-in game client
// (fakewow) playing against gateway A, directly and through a relay.
#include "support/DevService.h"
#include "support/TestEnv.h"

#include "devservice_values.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMessageAuthenticationCode>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUuid>
#include <QtTest>

namespace {

const QString kGatewayA = QStringLiteral("127.0.0.3");
const QString kGatewayB = QStringLiteral("127.0.0.4");

struct HttpResult {
    int status = 0; // 0: no HTTP answer
    QByteArray body;
    qint64 elapsedMs = 0;
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
};

HttpResult httpCall(const QByteArray& method, const QUrl& url, const QByteArray& body = {},
    const QList<QPair<QByteArray, QByteArray>>& headers = {}, int timeoutMs = 5000)
{
    QNetworkAccessManager nam;
    nam.setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest request(url);
    if (url.scheme() == QStringLiteral("https"))
        request.setSslConfiguration(DevService::sslConfiguration());
    request.setTransferTimeout(timeoutMs);
    if (!body.isEmpty())
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    for (const auto& h : headers)
        request.setRawHeader(h.first, h.second);
    QElapsedTimer timer;
    timer.start();
    QNetworkReply* reply = nam.sendCustomRequest(request, method, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(timeoutMs + 2000, &loop, &QEventLoop::quit);
    loop.exec();
    HttpResult r;
    r.elapsedMs = timer.elapsed();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (reply->isFinished() && status.isValid()) {
        r.status = status.toInt();
        r.body = reply->readAll();
    }
    reply->abort();
    delete reply;
    return r;
}

QByteArray freshNonce()
{
    return QUuid::createUuid().toString(QUuid::Id128).left(16).toLatin1();
}

// Signature version 2 as the wire format defines it, written here a second time.
QByteArray authorization(const QByteArray& method, const QByteArray& path, const QByteArray& body, qint64 ts,
    const QByteArray& nonce, const QByteArray& key)
{
    const QByteArray t = QByteArray::number(ts);
    const QByteArray message = method + '\n' + path + '\n' + t + '\n' + nonce + '\n'
        + QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex();
    return "HMAC " + t + '.' + nonce + '.'
        + QMessageAuthenticationCode::hash(message, key, QCryptographicHash::Sha256).toHex();
}

QByteArray presenceBody(const QString& gameIp = QStringLiteral("127.0.0.9"))
{
    const QJsonObject o { { QStringLiteral("fingerprintId"), QStringLiteral("fp-0123") },
        { QStringLiteral("gatewayId"), QStringLiteral("zj") },
        { QStringLiteral("ts"), QDateTime::currentSecsSinceEpoch() },
        { QStringLiteral("client_version"), QStringLiteral("0.1.54") },
        { QStringLiteral("launcher_id"), QStringLiteral("qt") }, { QStringLiteral("game_ip"), gameIp },
        { QStringLiteral("token"), QStringLiteral("tok-abc") } };
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

HttpResult postPresence(const QString& host, const QByteArray& body, const QByteArray& auth,
    const QByteArray& sigVer = "2", int timeoutMs = 5000)
{
    QList<QPair<QByteArray, QByteArray>> headers { { "Authorization", auth } };
    if (!sigVer.isEmpty())
        headers.append({ "X-Sig-Ver", sigVer });
    return httpCall(
        "POST", QUrl(QStringLiteral("http://%1:3005/api/game-presence").arg(host)), body, headers, timeoutMs);
}

struct RawRead {
    bool connected = false;
    bool closed = false; // the peer ended the stream
    int reads = 0;
    QByteArray bytes;
};

// Connects, sends nothing, and reads until the peer closes or the time is up.
RawRead rawRead(const QString& host, quint16 port, int timeoutMs)
{
    RawRead r;
    QTcpSocket socket;
    socket.connectToHost(host, port);
    r.connected = socket.waitForConnected(2000);
    if (!r.connected)
        return r;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        if (socket.waitForReadyRead(int(timeoutMs - timer.elapsed()))) {
            r.bytes += socket.readAll();
            ++r.reads;
            continue;
        }
        r.bytes += socket.readAll();
        r.closed = socket.state() == QAbstractSocket::UnconnectedState;
        break;
    }
    return r;
}

bool connects(const QString& host, quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(host, port);
    return socket.waitForConnected(2000);
}

// The launcher's relay in miniature: 127.0.0.1:3724 and :8085 to gateway A's
// 3730 and 8086, passing on what is left when either side closes.
class TestRelay : public QObject {
public:
    bool start() { return open(3724, 3730) && open(8085, 8086); }

private:
    bool open(quint16 local, quint16 remote)
    {
        auto* server = new QTcpServer(this);
        connect(server, &QTcpServer::pendingConnectionAvailable, this, [this, server, remote] {
            while (QTcpSocket* client = server->nextPendingConnection())
                pair(client, remote);
        });
        return server->listen(QHostAddress(QStringLiteral("127.0.0.1")), local);
    }

    void pair(QTcpSocket* client, quint16 remote)
    {
        auto* upstream = new QTcpSocket(client);
        connect(client, &QTcpSocket::readyRead, upstream, [client, upstream] { upstream->write(client->readAll()); });
        connect(upstream, &QTcpSocket::readyRead, client, [client, upstream] { client->write(upstream->readAll()); });
        connect(upstream, &QTcpSocket::disconnected, client, [client, upstream] {
            client->write(upstream->readAll());
            client->disconnectFromHost();
        });
        connect(client, &QTcpSocket::disconnected, client, [client, upstream] {
            upstream->write(client->readAll());
            upstream->disconnectFromHost();
            client->deleteLater();
        });
        upstream->connectToHost(kGatewayA, remote);
    }
};

} // namespace

class TestGateways : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void defaultAddresses();
    void discovery_data();
    void discovery();
    void presence_data();
    void presence();
    void presenceNonceOnce();
    void presenceRefusals_data();
    void presenceRefusals();
    void presenceHangsAndSlows();
    void egressProbe_data();
    void egressProbe();
    void gatewayDown();
    void manifest_data();
    void manifest();

    void fakeFolderChecks_data();
    void fakeFolderChecks();
    void fakeAgainstGatewayDirectly();
    void fakeThroughRelay();
    void fakeWrongChecksum();
    void fakeLosesWorldAndTerminates();

private:
    // A client folder with fakewow as Wow.exe and the files the launcher's
    // preparation writes; `files` replaces or (with empty content) removes some.
    QString makeClient(const QHash<QString, QByteArray>& files = {}, const QStringList& dirs = {});
    QProcessEnvironment fakeEnvironment(const QHash<QString, QString>& extra) const;
    QByteArray fakeLog(const QString& clientDir) const;
    QJsonArray connections(const QString& gateway);
    // Patches an area's state; false when the service refused the patch.
    bool patch(const QString& area, const QJsonObject& patch);

    std::unique_ptr<DevService> m_svc;
    std::unique_ptr<testenv::TempFolder> m_root;
    int m_clients = 0;
};

void TestGateways::initTestCase()
{
    if (!qEnvironmentVariableIsSet("KESTAL_ISOLATED"))
        QSKIP("binds the gateways' fixed addresses; runs through support/isolate");
    m_svc = std::make_unique<DevService>(QStringList {
        QStringLiteral("--areas"), QStringLiteral("discovery,gateway-a,gateway-b,gateway-private,files") });
    QVERIFY2(m_svc->isReady(), qPrintable(m_svc->error()));
    m_root = std::make_unique<testenv::TempFolder>();
}

void TestGateways::init()
{
    QVERIFY(m_svc->reset());
}

void TestGateways::defaultAddresses()
{
    QCOMPARE(m_svc->address(QStringLiteral("discovery")), QStringLiteral("127.0.0.2:3724"));
    QCOMPARE(m_svc->address(QStringLiteral("gateway-a")), QStringLiteral("127.0.0.3:3005"));
    QCOMPARE(m_svc->address(QStringLiteral("gateway-b")), QStringLiteral("127.0.0.4:3005"));
    QCOMPARE(m_svc->address(QStringLiteral("gateway-private")), QStringLiteral("127.0.0.5:3005"));
    QCOMPARE(m_svc->address(QStringLiteral("files")), QStringLiteral("127.0.0.11:443"));
    for (const QString& host : { kGatewayA, kGatewayB, QStringLiteral("127.0.0.5") }) {
        for (quint16 port : { 3005, 3732, 3730, 8086 })
            QVERIFY2(connects(host, port), qPrintable(host + QLatin1Char(':') + QString::number(port)));
    }
}

void TestGateways::discovery_data()
{
    QTest::addColumn<QByteArray>("statePatch");
    QTest::addColumn<QByteArray>("knob");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body"); // compared as JSON when it parses, else byte for byte

    QTest::newRow("gateways A and B") << QByteArray() << QByteArray() << 200
                                      << QByteArray(R"({"gateways":[{"host":"127.0.0.3"},{"host":"127.0.0.4"}]})");
    QTest::newRow("lying hosts") << QByteArray(R"({"gateways":["127.0.0.3/x","u@127.0.0.4","127.0.0.3:80"," g1 "]})")
                                 << QByteArray() << 200
                                 << QByteArray(R"({"gateways":[{"host":"127.0.0.3/x"},{"host":"u@127.0.0.4"},)"
                                               R"({"host":"127.0.0.3:80"},{"host":" g1 "}]})");
    QTest::newRow("empty list, ip fallback") << QByteArray(R"({"gateways":[],"ip":"127.0.0.4"})") << QByteArray() << 200
                                             << QByteArray(R"({"gateways":[],"ip":"127.0.0.4"})");
    QTest::newRow("raw body") << QByteArray(R"({"raw":"{\"gateways\":[\"g2\",{\"host\":\"\"}]}"})") << QByteArray()
                              << 200 << QByteArray(R"({"gateways":["g2",{"host":""}]})");
    QTest::newRow("refused with 503") << QByteArray()
                                      << QByteArray(R"({"area":"discovery","action":"fail","status":503})") << 503
                                      << QByteArray();
    QTest::newRow("204 answer") << QByteArray() << QByteArray(R"({"area":"discovery","action":"answer","status":204})")
                                << 204 << QByteArray();
    QTest::newRow("hangs") << QByteArray() << QByteArray(R"({"area":"discovery","action":"hang"})") << 0
                           << QByteArray();
}

void TestGateways::discovery()
{
    QFETCH(QByteArray, statePatch);
    QFETCH(QByteArray, knob);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    if (!statePatch.isEmpty())
        QVERIFY(patch(QStringLiteral("discovery"), QJsonDocument::fromJson(statePatch).object()));
    if (!knob.isEmpty())
        QVERIFY(m_svc->knob(QJsonDocument::fromJson(knob).object()).value(QStringLiteral("ok")).toBool());

    const HttpResult r
        = httpCall("GET", QUrl(QStringLiteral("http://127.0.0.2:3724/api/gateway")), {}, {}, status == 0 ? 1500 : 5000);
    QCOMPARE(r.status, status);
    if (!body.isEmpty())
        QCOMPARE(QJsonDocument::fromJson(r.body), QJsonDocument::fromJson(body));
    QCOMPARE(m_svc->received(QStringLiteral("discovery")).size(), 1);
}

void TestGateways::presence_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("status");

    QTest::newRow("good signature") << QString() << 200;
    QTest::newRow("wrong key") << QStringLiteral("key") << 401;
    QTest::newRow("body changed after signing") << QStringLiteral("body") << 401;
    QTest::newRow("signed over the full URL") << QStringLiteral("url") << 401;
    QTest::newRow("no X-Sig-Ver") << QStringLiteral("sigver") << 401;
    QTest::newRow("timestamp 301 s old") << QStringLiteral("old") << 401;
    QTest::newRow("game_ip empty") << QStringLiteral("gameip") << 400;
}

void TestGateways::presence()
{
    QFETCH(QString, fault);
    QFETCH(int, status);

    QByteArray body = presenceBody(fault == QLatin1String("gameip") ? QString() : QStringLiteral("127.0.0.9"));
    const QByteArray key
        = fault == QLatin1String("key") ? QByteArray("another-key") : QByteArray(devservice::values::kHmacKey);
    const QByteArray path = fault == QLatin1String("url") ? QByteArray("http://127.0.0.3:3005/api/game-presence")
                                                          : QByteArray("/api/game-presence");
    const qint64 ts = QDateTime::currentSecsSinceEpoch() - (fault == QLatin1String("old") ? 301 : 0);
    const QByteArray auth = authorization("POST", path, body, ts, freshNonce(), key);
    if (fault == QLatin1String("body"))
        body.replace("tok-abc", "tok-xyz");

    const HttpResult r = postPresence(kGatewayA, body, auth, fault == QLatin1String("sigver") ? QByteArray() : "2");
    QCOMPARE(r.status, status);

    const QJsonArray presences = m_svc->state(QStringLiteral("gateway-a")).value(QStringLiteral("presences")).toArray();
    QCOMPARE(presences.size(), status == 200 ? 1 : 0);
    QCOMPARE(m_svc->state(QStringLiteral("gateway-b")).value(QStringLiteral("presences")).toArray().size(), 0);
    if (status == 200) {
        const QJsonObject p = presences.first().toObject();
        QCOMPARE(p.value(QStringLiteral("fingerprintId")).toString(), QStringLiteral("fp-0123"));
        QCOMPARE(p.value(QStringLiteral("token")).toString(), QStringLiteral("tok-abc"));
        QCOMPARE(p.value(QStringLiteral("game_ip")).toString(), QStringLiteral("127.0.0.9"));
        QVERIFY(qAbs(p.value(QStringLiteral("ts")).toInteger() - QDateTime::currentSecsSinceEpoch()) < 10);
    }
    const QJsonArray received = m_svc->received(QStringLiteral("gateway-a"));
    QCOMPARE(received.size(), 1);
    QCOMPARE(received.first().toObject().value(QStringLiteral("accepted")).toBool(), status == 200);
}

void TestGateways::presenceNonceOnce()
{
    const QByteArray body = presenceBody();
    const QByteArray auth = authorization("POST", "/api/game-presence", body, QDateTime::currentSecsSinceEpoch(),
        freshNonce(), devservice::values::kHmacKey);
    QCOMPARE(postPresence(kGatewayA, body, auth).status, 200);
    QCOMPARE(postPresence(kGatewayA, body, auth).status, 401);
    QCOMPARE(m_svc->state(QStringLiteral("gateway-a")).value(QStringLiteral("presences")).toArray().size(), 1);
}

void TestGateways::presenceRefusals_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");

    QTest::newRow("426 too old") << QByteArray(R"({"status":426,"message":"请更新启动器"})") << 426
                                 << QByteArray(R"({"message":"请更新启动器"})");
    QTest::newRow("403 banned") << QByteArray(R"({"status":403,"banned":true,"message":"设备已封禁"})") << 403
                                << QByteArray(R"({"banned":true,"message":"设备已封禁"})");
    QTest::newRow("403 not banned") << QByteArray(R"({"status":403,"banned":false,"message":"拒绝"})") << 403
                                    << QByteArray(R"({"banned":false,"message":"拒绝"})");
}

void TestGateways::presenceRefusals()
{
    QFETCH(QByteArray, answer);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    const QJsonObject answerPatch { { QStringLiteral("presence_answer"), QJsonDocument::fromJson(answer).object() } };
    QVERIFY(patch(QStringLiteral("gateway-b"), answerPatch));

    const QByteArray presence = presenceBody();
    const QByteArray auth = authorization("POST", "/api/game-presence", presence, QDateTime::currentSecsSinceEpoch(),
        freshNonce(), devservice::values::kHmacKey);
    const HttpResult r = postPresence(kGatewayB, presence, auth);
    QCOMPARE(r.status, status);
    QCOMPARE(QJsonDocument::fromJson(r.body), QJsonDocument::fromJson(body));
    QCOMPARE(m_svc->state(QStringLiteral("gateway-b")).value(QStringLiteral("presences")).toArray().size(), 0);

    // Gateway A is not affected.
    const QByteArray authA = authorization("POST", "/api/game-presence", presence, QDateTime::currentSecsSinceEpoch(),
        freshNonce(), devservice::values::kHmacKey);
    QCOMPARE(postPresence(kGatewayA, presence, authA).status, 200);
}

void TestGateways::presenceHangsAndSlows()
{
    const auto signedPost = [](int timeoutMs) {
        const QByteArray body = presenceBody();
        return postPresence(kGatewayA, body,
            authorization("POST", "/api/game-presence", body, QDateTime::currentSecsSinceEpoch(), freshNonce(),
                devservice::values::kHmacKey),
            "2", timeoutMs);
    };
    QVERIFY(patch(QStringLiteral("gateway-a"), { { QStringLiteral("delay_ms"), 800 } }));
    HttpResult r = signedPost(5000);
    QCOMPARE(r.status, 200);
    QVERIFY2(r.elapsedMs >= 700, qPrintable(QString::number(r.elapsedMs)));

    QVERIFY(
        patch(QStringLiteral("gateway-a"), { { QStringLiteral("delay_ms"), 0 }, { QStringLiteral("hang"), true } }));
    // The ranking connect still succeeds; nothing is answered.
    QVERIFY(connects(kGatewayA, 3005));
    r = signedPost(1500);
    QCOMPARE(r.status, 0);
    const RawRead probe = rawRead(kGatewayA, 3732, 1000);
    QVERIFY(probe.connected);
    QVERIFY(probe.bytes.isEmpty());
    QVERIFY(!probe.closed);
}

void TestGateways::egressProbe_data()
{
    QTest::addColumn<QByteArray>("reply"); // JSON value of probe_reply; empty: default
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<int>("minReads");

    QTest::newRow("default line") << QByteArray() << QByteArray("IP=127.0.0.9\n") << 1;
    QTest::newRow("lie: relay address") << QByteArray(R"("IP=127.0.0.1\r\n")") << QByteArray("IP=127.0.0.1\r\n") << 1;
    QTest::newRow("lie: no line end") << QByteArray(R"("IP=127.0.0.9")") << QByteArray("IP=127.0.0.9") << 1;
    QTest::newRow("split over two reads")
        << QByteArray(R"(["IP=127.0","  .0.9\n"])") << QByteArray("IP=127.0  .0.9\n") << 2;
}

void TestGateways::egressProbe()
{
    QFETCH(QByteArray, reply);
    QFETCH(QByteArray, expected);
    QFETCH(int, minReads);
    if (!reply.isEmpty()) {
        const QJsonObject replyPatch = QJsonDocument::fromJson("{\"probe_reply\":" + reply + '}').object();
        QVERIFY(!replyPatch.isEmpty());
        QVERIFY(patch(QStringLiteral("gateway-a"), replyPatch));
    }
    const RawRead r = rawRead(kGatewayA, 3732, 3000);
    QVERIFY(r.connected);
    QVERIFY(r.closed);
    QCOMPARE(r.bytes, expected);
    QVERIFY2(r.reads >= minReads, qPrintable(QString::number(r.reads)));
    QCOMPARE(rawRead(kGatewayB, 3732, 3000).bytes, QByteArray("IP=127.0.0.9\n"));

    const QJsonArray received = m_svc->received(QStringLiteral("gateway-a"));
    QCOMPARE(received.size(), 1);
    QCOMPARE(received.first().toObject().value(QStringLiteral("kind")).toString(), QStringLiteral("probe"));
}

void TestGateways::gatewayDown()
{
    QVERIFY(patch(QStringLiteral("gateway-a"), { { QStringLiteral("listening"), false } }));
    for (quint16 port : { 3005, 3732, 3730, 8086 })
        QVERIFY2(!connects(kGatewayA, port), qPrintable(QString::number(port)));
    QVERIFY(connects(kGatewayB, 3005));

    QVERIFY(patch(QStringLiteral("gateway-a"), { { QStringLiteral("listening"), true } }));
    for (quint16 port : { 3005, 3732, 3730, 8086 })
        QVERIFY2(connects(kGatewayA, port), qPrintable(QString::number(port)));
}

void TestGateways::manifest_data()
{
    QTest::addColumn<QByteArray>("key"); // "-": no header
    QTest::addColumn<int>("status");

    QTest::newRow("file key") << QByteArray(devservice::values::kFileKey) << 200;
    QTest::newRow("no key") << QByteArray("-") << 403;
    QTest::newRow("wrong key") << QByteArray("not-the-file-key") << 403;
    QTest::newRow("key with a byte missing") << QByteArray(devservice::values::kFileKey).chopped(1) << 403;
}

void TestGateways::manifest()
{
    QFETCH(QByteArray, key);
    QFETCH(int, status);
    QList<QPair<QByteArray, QByteArray>> headers { { "Cache-Control", "no-cache" } };
    if (key != "-")
        headers.append({ "X-Wow-Key", key });
    const QUrl url(QStringLiteral("https://127.0.0.11/api/files/manifest.json"));

    HttpResult r = httpCall("GET", url, {}, headers);
    QCOMPARE(r.status, status);
    if (status != 200)
        return;
    const QJsonObject m = r.json();
    QVERIFY(m.value(QStringLiteral("allowed_mpq")).toArray().contains(QStringLiteral("patch-k.MPQ")));
    const QJsonObject managed = m.value(QStringLiteral("managed_files")).toArray().first().toObject();
    QCOMPARE(managed.value(QStringLiteral("path")).toString(), QStringLiteral("Data/patch-k.MPQ"));
    QCOMPARE(managed.value(QStringLiteral("size")).toInt(), 17);
    const QJsonObject cheat = m.value(QStringLiteral("cheat_files")).toArray().first().toObject();
    QCOMPARE(cheat.value(QStringLiteral("md5")).toString(),
        QString::fromLatin1(QCryptographicHash::hash("not a real cheat\n", QCryptographicHash::Md5).toHex()));

    // Settable for later tests: a merged key, then a broken document.
    QVERIFY(patch(QStringLiteral("files"),
        { { QStringLiteral("manifest_merge"),
            QJsonObject { { QStringLiteral("allowed_mpq"), QJsonArray { QStringLiteral(" PATCH.mpq ") } } } } }));
    r = httpCall("GET", url, {}, headers);
    QCOMPARE(r.json().value(QStringLiteral("allowed_mpq")).toArray(), QJsonArray { QStringLiteral(" PATCH.mpq ") });
    QVERIFY(r.json().contains(QStringLiteral("cheat_files")));
    QVERIFY(patch(QStringLiteral("files"), { { QStringLiteral("manifest_raw"), QStringLiteral("{not json") } }));
    QCOMPARE(httpCall("GET", url, {}, headers).body, QByteArray("{not json"));
}

QString TestGateways::makeClient(const QHash<QString, QByteArray>& files, const QStringList& dirs)
{
    const QString dir = m_root->file(QStringLiteral("client%1/Game").arg(++m_clients));
    QDir().mkpath(dir + QStringLiteral("/WTF"));
    for (const QString& d : dirs)
        QDir().mkpath(dir + QLatin1Char('/') + d);
    const QString exe = dir + QStringLiteral("/Wow.exe");
    if (!QFile::copy(QStringLiteral(KESTAL_FAKEWOW), exe))
        return {};
    QFile::setPermissions(exe, QFile::permissions(exe) | QFile::ExeOwner);

    QHash<QString, QByteArray> content { { QStringLiteral("realmlist.wtf"), "set realmlist 127.0.0.1\r\n" },
        { QStringLiteral("WTF/Config.wtf"),
            "SET gxResolution \"1024x768\"\r\nSET portal \"127.0.0.1\"\r\nSET realmlist \"127.0.0.1\"\r\n" } };
    for (const QString& d : dirs) {
        if (d.startsWith(QStringLiteral("Data/")))
            content.insert(d + QStringLiteral("/realmlist.wtf"), "set realmlist 127.0.0.1\r\n");
    }
    content.insert(files);
    for (auto it = content.cbegin(); it != content.cend(); ++it) {
        if (it.value().isEmpty())
            continue;
        QFile f(dir + QLatin1Char('/') + it.key());
        if (!f.open(QIODevice::WriteOnly) || f.write(it.value()) != it.value().size())
            return {};
    }
    return dir;
}

QProcessEnvironment TestGateways::fakeEnvironment(const QHash<QString, QString>& extra) const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (auto it = extra.cbegin(); it != extra.cend(); ++it)
        env.insert(it.key(), it.value());
    return env;
}

QByteArray TestGateways::fakeLog(const QString& clientDir) const
{
    QFile f(clientDir + QStringLiteral("/fakewow.log"));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool TestGateways::patch(const QString& area, const QJsonObject& patch)
{
    const QJsonObject answer = m_svc->setState(area, patch);
    if (answer.isEmpty() || answer.contains(QStringLiteral("error"))) {
        qWarning() << "state patch refused:" << answer;
        return false;
    }
    return true;
}

QJsonArray TestGateways::connections(const QString& gateway)
{
    return m_svc->state(gateway).value(QStringLiteral("connections")).toArray();
}

void TestGateways::fakeFolderChecks_data()
{
    QTest::addColumn<QStringList>("dirs");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("content"); // empty: the file is missing
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("why");

    const QStringList none;
    const QStringList both { QStringLiteral("Data/zhCN"), QStringLiteral("Data/enUS") };
    // A prepared folder passes the check; the refused logon then makes it give up (5).
    QTest::newRow("prepared") << none << QByteArray() << QByteArray() << 5 << QByteArray();
    QTest::newRow("prepared, both locales") << both << QByteArray() << QByteArray() << 5 << QByteArray();
    QTest::newRow("quoted value, capital SET")
        << none << QByteArray("realmlist.wtf") << QByteArray("SET realmlist \"127.0.0.1\"\n") << 5 << QByteArray();
    QTest::newRow("no realmlist.wtf") << none << QByteArray("realmlist.wtf") << QByteArray() << 2
                                      << QByteArray("realmlist.wtf is missing");
    QTest::newRow("realmlist names the real server")
        << none << QByteArray("realmlist.wtf") << QByteArray("set realmlist logon.example.org\r\n") << 2
        << QByteArray("not the relay");
    QTest::newRow("realmListName only") << none << QByteArray("realmlist.wtf")
                                        << QByteArray("set realmListName 127.0.0.1\r\n") << 2
                                        << QByteArray("not the relay");
    QTest::newRow("zhCN realmlist missing") << both << QByteArray("Data/zhCN/realmlist.wtf") << QByteArray() << 2
                                            << QByteArray("zhCN/realmlist.wtf is missing");
    QTest::newRow("enUS realmlist stale")
        << both << QByteArray("Data/enUS/realmlist.wtf") << QByteArray("set realmlist 10.0.0.1\r\n") << 2
        << QByteArray("not the relay");
    QTest::newRow("no Config.wtf") << none << QByteArray("WTF/Config.wtf") << QByteArray() << 2
                                   << QByteArray("Config.wtf is missing");
    QTest::newRow("Config.wtf realmlist stale")
        << none << QByteArray("WTF/Config.wtf")
        << QByteArray("SET portal \"127.0.0.1\"\r\nSET realmlist \"127.0.0.1\"\r\nSET realmlist \"10.0.0.1\"\r\n") << 2
        << QByteArray("sets realmlist");
    QTest::newRow("Config.wtf without portal")
        << none << QByteArray("WTF/Config.wtf") << QByteArray("SET realmlist \"127.0.0.1\"\r\n") << 2
        << QByteArray("sets portal");
}

void TestGateways::fakeFolderChecks()
{
    QFETCH(QStringList, dirs);
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, content);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, why);
    QHash<QString, QByteArray> files;
    if (!file.isEmpty())
        files.insert(QString::fromLatin1(file), content);
    const QString dir = makeClient(files, dirs);
    QVERIFY(!dir.isEmpty());
    if (!file.isEmpty() && content.isEmpty())
        QFile::remove(dir + QLatin1Char('/') + QString::fromLatin1(file));

    QProcess wow;
    wow.setProcessEnvironment(
        fakeEnvironment({ { QStringLiteral("KESTAL_FAKEWOW_LOGON"), QStringLiteral("127.0.0.1:1") },
            { QStringLiteral("KESTAL_FAKEWOW_ATTEMPTS"), QStringLiteral("1") } }));
    wow.start(dir + QStringLiteral("/Wow.exe"), {});
    QVERIFY(wow.waitForFinished(10000));
    QCOMPARE(wow.exitStatus(), QProcess::NormalExit);
    QCOMPARE(wow.exitCode(), exitCode);
    const QByteArray err = wow.readAllStandardError();
    if (why.isEmpty()) {
        QVERIFY2(err.isEmpty(), err.constData());
        QVERIFY(fakeLog(dir).contains("logon_connect_failed addr=127.0.0.1:1"));
    } else {
        QVERIFY2(err.contains(why), err.constData());
    }
}

void TestGateways::fakeAgainstGatewayDirectly()
{
    QVERIFY(patch(QStringLiteral("gateway-a"),
        { { QStringLiteral("world_address"), QStringLiteral("127.0.0.3:8086") },
            { QStringLiteral("world_hold_ms"), 200 } }));
    const QString dir = makeClient();
    QVERIFY(!dir.isEmpty());
    QProcess wow;
    wow.setProcessEnvironment(
        fakeEnvironment({ { QStringLiteral("KESTAL_FAKEWOW_LOGON"), QStringLiteral("127.0.0.3:3730") },
            { QStringLiteral("KESTAL_FAKEWOW_ID"), QStringLiteral("direct-1") },
            { QStringLiteral("KESTAL_FAKEWOW_ATTEMPTS"), QStringLiteral("1") } }));
    wow.start(dir + QStringLiteral("/Wow.exe"), {});
    QTRY_VERIFY_WITH_TIMEOUT(wow.state() == QProcess::NotRunning, 20000);
    const QByteArray log = fakeLog(dir);
    QVERIFY2(wow.exitCode() == 0, log.constData());
    // Its output was pointed away from our pipes once the folder was checked.
    QVERIFY(wow.readAllStandardOutput().isEmpty());
    QVERIFY(wow.readAllStandardError().isEmpty());
    QVERIFY2(log.contains("logon_final ok=1 bytes=16384 then=closed"), log.constData());
    QVERIFY2(log.contains("world_final ok=1 bytes=16384 then=closed"), log.constData());
    QVERIFY(log.contains("exit code=0 reason=quit"));

    const QJsonArray records = connections(QStringLiteral("gateway-a"));
    QCOMPARE(records.size(), 2);
    const QStringList routes { QStringLiteral("logon"), QStringLiteral("world") };
    for (int i = 0; i < 2; ++i) {
        const QJsonObject c = records.at(i).toObject();
        QCOMPARE(c.value(QStringLiteral("route")).toString(), routes.at(i));
        QCOMPARE(c.value(QStringLiteral("gateway")).toString(), QStringLiteral("gateway-a"));
        QCOMPARE(c.value(QStringLiteral("client_id")).toString(), QStringLiteral("direct-1"));
        QCOMPARE(c.value(QStringLiteral("bulk_bytes")).toInt(), 4096);
        QVERIFY(c.value(QStringLiteral("bytes_in")).toInt() > 4096);
        QVERIFY(c.value(QStringLiteral("bytes_out")).toInt() > 16384);
        QCOMPARE(c.value(QStringLiteral("checksum_ok")), QJsonValue(true));
        QCOMPARE(c.value(QStringLiteral("final_sent")).toBool(), true);
        QCOMPARE(c.value(QStringLiteral("open")).toBool(), false);
        QCOMPARE(c.value(QStringLiteral("error")).toString(), QString());
    }
    QCOMPARE(records.at(1).toObject().value(QStringLiteral("quit_sent")).toBool(), true);
    QVERIFY(connections(QStringLiteral("gateway-b")).isEmpty());
}

void TestGateways::fakeThroughRelay()
{
    TestRelay relay;
    QVERIFY(relay.start());
    QVERIFY(patch(QStringLiteral("gateway-a"),
        { { QStringLiteral("world_hold_ms"), 100 }, { QStringLiteral("final_bytes"), 256 * 1024 } }));
    const QString dir = makeClient({}, { QStringLiteral("Data/zhCN") });
    QVERIFY(!dir.isEmpty());
    QProcess wow;
    wow.setProcessEnvironment(fakeEnvironment({ { QStringLiteral("KESTAL_FAKEWOW_ID"), QStringLiteral("relayed-7") },
        { QStringLiteral("KESTAL_FAKEWOW_BULK"), QStringLiteral("100000") },
        { QStringLiteral("KESTAL_FAKEWOW_ATTEMPTS"), QStringLiteral("1") } }));
    wow.start(dir + QStringLiteral("/Wow.exe"), {});
    QTRY_VERIFY_WITH_TIMEOUT(wow.state() == QProcess::NotRunning, 20000);
    const QByteArray log = fakeLog(dir);
    QVERIFY2(wow.exitCode() == 0, log.constData());
    QVERIFY2(log.contains("logon_connected addr=127.0.0.1:3724"), log.constData());
    QVERIFY2(log.contains("logon_world addr=127.0.0.1:8085"), log.constData());
    QVERIFY2(log.contains("world_final ok=1 bytes=262144 then=closed"), log.constData());

    const QJsonArray records = connections(QStringLiteral("gateway-a"));
    QCOMPARE(records.size(), 2);
    for (const QJsonValue& v : records) {
        const QJsonObject c = v.toObject();
        QCOMPARE(c.value(QStringLiteral("client_id")).toString(), QStringLiteral("relayed-7"));
        QCOMPARE(c.value(QStringLiteral("bulk_bytes")).toInt(), 100000);
        QCOMPARE(c.value(QStringLiteral("checksum_ok")), QJsonValue(true));
    }
}

void TestGateways::fakeWrongChecksum()
{
    const QString dir = makeClient();
    QProcess wow;
    wow.setProcessEnvironment(
        fakeEnvironment({ { QStringLiteral("KESTAL_FAKEWOW_LOGON"), QStringLiteral("127.0.0.3:3730") },
            { QStringLiteral("KESTAL_FAKEWOW_CORRUPT"), QStringLiteral("1") } }));
    wow.start(dir + QStringLiteral("/Wow.exe"), {});
    QTRY_VERIFY_WITH_TIMEOUT(wow.state() == QProcess::NotRunning, 20000);
    QCOMPARE(wow.exitCode(), 4);
    QVERIFY(fakeLog(dir).contains("logon_refused reason=checksum"));
    const QJsonArray records = connections(QStringLiteral("gateway-a"));
    QCOMPARE(records.size(), 1);
    QCOMPARE(records.first().toObject().value(QStringLiteral("checksum_ok")), QJsonValue(false));
    QCOMPARE(records.first().toObject().value(QStringLiteral("error")).toString(), QStringLiteral("checksum"));
}

void TestGateways::fakeLosesWorldAndTerminates()
{
    QVERIFY(
        patch(QStringLiteral("gateway-a"), { { QStringLiteral("world_address"), QStringLiteral("127.0.0.3:8086") } }));
    const QString dir = makeClient();
    QProcess wow;
    wow.setProcessEnvironment(
        fakeEnvironment({ { QStringLiteral("KESTAL_FAKEWOW_LOGON"), QStringLiteral("127.0.0.3:3730") },
            { QStringLiteral("KESTAL_FAKEWOW_RETRY_MS"), QStringLiteral("100") } }));
    wow.start(dir + QStringLiteral("/Wow.exe"), {});
    const auto worldOpen = [this] {
        const QJsonArray records = connections(QStringLiteral("gateway-a"));
        return records.size() == 2 && records.at(1).toObject().value(QStringLiteral("open")).toBool();
    };
    QTRY_VERIFY_WITH_TIMEOUT(worldOpen(), 10000);

    // The gateway dies under the player: the client notices and keeps trying.
    QVERIFY(patch(QStringLiteral("gateway-a"), { { QStringLiteral("listening"), false } }));
    QTRY_VERIFY_WITH_TIMEOUT(fakeLog(dir).contains("logon_connect_failed addr=127.0.0.3:3730"), 10000);
    QVERIFY(fakeLog(dir).contains("world_lost step=play"));
    QCOMPARE(connections(QStringLiteral("gateway-a")).at(1).toObject().value(QStringLiteral("error")).toString(),
        QStringLiteral("gateway down"));
    QCOMPARE(wow.state(), QProcess::Running);

    wow.terminate();
    QTRY_VERIFY_WITH_TIMEOUT(wow.state() == QProcess::NotRunning, 5000);
    QCOMPARE(wow.exitStatus(), QProcess::NormalExit);
    QCOMPARE(wow.exitCode(), 0);
    QVERIFY(fakeLog(dir).contains("exit code=0 reason=signal"));
}

QTEST_GUILESS_MAIN(TestGateways)
#include "tst_Gateways.moc"
