// The game-site client without the service: signature version 2 against
// openssl, the signing-failure path, the presence body, and the blocking post
// against small loopback stand-ins of a gateway.
#include "base/AppConfig.h"
#include "base/Clock.h"
#include "base/Deployment.h"
#include "gameaccess/Fingerprint.h"
#include "gameaccess/KestalHttp.h"
#include "platform/Crypto.h"
#include "support/TestEnv.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUrl>

#include <atomic>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

// A plain HTTP/1.1 peer that records each request and answers it as told, or
// never (a gateway that accepts and then says nothing).
class LoopbackPeer : public QObject {
public:
    struct Request {
        QByteArray method;
        QByteArray path;
        QHash<QByteArray, QByteArray> headers; // lower-case names
        QByteArray body;
    };

    LoopbackPeer()
    {
        m_server.listen(QHostAddress(u"127.0.0.1"_s), 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                socket->setParent(this);
                QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onData(socket); });
            }
        });
    }

    quint16 port() const { return m_server.serverPort(); }
    void answer(int status, const QByteArray& body)
    {
        m_status = status;
        m_body = body;
    }
    void hang() { m_status = 0; }
    const QList<Request>& requests() const { return m_requests; }
    int connections() const { return m_connections; }

private:
    void onData(QTcpSocket* socket)
    {
        QByteArray& buffer = m_buffers[socket];
        if (buffer.isEmpty())
            ++m_connections;
        buffer += socket->readAll();
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        Request r;
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        r.method = first.value(0);
        r.path = first.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0)
                r.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
        }
        const qsizetype length = r.headers.value("content-length", "0").toLongLong();
        if (buffer.size() < end + 4 + length)
            return;
        r.body = buffer.mid(end + 4, length);
        m_requests << r;
        buffer.clear();
        if (m_status == 0)
            return;
        socket->write("HTTP/1.1 " + QByteArray::number(m_status) + " X\r\nContent-Type: application/json\r\n"
            + "Content-Length: " + QByteArray::number(m_body.size()) + "\r\nConnection: close\r\n\r\n" + m_body);
        socket->disconnectFromHost();
    }

    QTcpServer m_server;
    QHash<QTcpSocket*, QByteArray> m_buffers;
    QList<Request> m_requests;
    int m_connections = 0;
    int m_status = 200;
    QByteArray m_body;
};

struct Result {
    bool called = false;
    bool ok = true;
    int status = -1;
    QByteArray body = "untouched";
};

KestalHttp::Callback recordInto(Result* r)
{
    return [r](bool ok, int status, const QByteArray& body) {
        r->called = true;
        r->ok = ok;
        r->status = status;
        r->body = body;
    };
}

// openssl's HMAC-SHA256 of `message` as lowercase hex.
QByteArray opensslHmac(const QByteArray& key, const QByteArray& message)
{
    QProcess p;
    p.start(u"openssl"_s, { u"dgst"_s, u"-sha256"_s, u"-hmac"_s, QString::fromUtf8(key) });
    if (!p.waitForStarted(5000))
        return {};
    p.write(message);
    p.closeWriteChannel();
    p.waitForFinished(10000);
    const QByteArray out = p.readAllStandardOutput().trimmed(); // "HMAC-SHA2-256(stdin)= <hex>"
    return out.mid(out.lastIndexOf(' ') + 1);
}

void pointGameSiteAt(quint16 port)
{
    Deployment d = Deployment::builtIn();
    d.serviceDomain = u"127.0.0.1:%1"_s.arg(port);
    Deployment::overrideForTest(d);
}

} // namespace

class tst_KestalHttp : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void authHeaderMatchesOpenssl_data();
    void authHeaderMatchesOpenssl();
    void noncesDifferWithinOneSecond();
    void signingFailureCallsBackAtOnceAndSendsNothing();
    void presenceBody();
    void signedPostToAnswers_data();
    void signedPostToAnswers();
    void signedPostToGivesUpAfterItsTimeout();
    void repliesPastTheCap();
    void asyncTransportFailure();
    void plainGetPassesAnyStatus();
    void contextGoneMeansNoCallback();

private:
    testenv::TempFolder m_app;
};

void tst_KestalHttp::initTestCase()
{
    testenv::isolateUserFolders();
    QVERIFY(AppConfig::setAppDirForTest(m_app.path())); // no kestal.secfg: the built-in signing key
}

void tst_KestalHttp::cleanup()
{
    kestal::platform::setHmacFailureForTest(false);
    KestalHttp::setFixedNonceForTest(QString());
    Clock::resetForTest();
}

void tst_KestalHttp::authHeaderMatchesOpenssl_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("stringToSign");

    QTest::newRow("GET without body") << u"GET"_s << u"/api/secfg"_s << QByteArray()
                                      << QByteArray("GET\n/api/secfg\n1700000123\n0123456789abcdef\n"
                                                    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    QTest::newRow("POST with body and query")
        << u"POST"_s << u"/api/voice/rooms?page=2"_s << QByteArray("{\"a\":1}")
        << QByteArray("POST\n/api/voice/rooms?page=2\n1700000123\n0123456789abcdef\n"
                      "015abd7f5cc57a2dd94b7590f04ad8084273905ee33ec5cebeae62276a97f862");
    QTest::newRow("POST with empty body")
        << u"POST"_s << u"/api/game-presence"_s << QByteArray()
        << QByteArray("POST\n/api/game-presence\n1700000123\n0123456789abcdef\n"
                      "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    QTest::newRow("non-ASCII path as UTF-8")
        << u"GET"_s << u"/api/voice/rooms?name=房间"_s << QByteArray()
        << QByteArray("GET\n/api/voice/rooms?name=\xe6\x88\xbf\xe9\x97\xb4\n1700000123\n0123456789abcdef\n"
                      "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

void tst_KestalHttp::authHeaderMatchesOpenssl()
{
    QFETCH(QString, method);
    QFETCH(QString, path);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, stringToSign);

    QVERIFY(Clock::setNowForTest(1700000123456));
    QVERIFY(KestalHttp::setFixedNonceForTest(u"0123456789abcdef"_s));
    bool ok = false;
    const QByteArray header = KestalHttp::authHeader(method, path, body, &ok);
    QVERIFY(ok);

    const QByteArray expectedMac = opensslHmac(KESTAL_TEST_SEC_HMAC_KEY, stringToSign);
    QCOMPARE(expectedMac.size(), 64);
    QCOMPARE(header, "HMAC 1700000123.0123456789abcdef." + expectedMac);

    QNetworkRequest request;
    KestalHttp::applySignedHeaders(request, header);
    QCOMPARE(request.rawHeader("Authorization"), header);
    QCOMPARE(request.rawHeader("X-Sig-Ver"), QByteArray("2"));
}

void tst_KestalHttp::noncesDifferWithinOneSecond()
{
    QVERIFY(Clock::setNowForTest(1700000000000));
    const QRegularExpression form(u"^HMAC 1700000000\\.([0-9a-f]{16})\\.[0-9a-f]{64}$"_s);
    const auto first = form.match(QString::fromLatin1(KestalHttp::authHeader(u"GET"_s, u"/x"_s, {}, nullptr)));
    const auto second = form.match(QString::fromLatin1(KestalHttp::authHeader(u"GET"_s, u"/x"_s, {}, nullptr)));
    QVERIFY(first.hasMatch() && second.hasMatch());
    QVERIFY(first.captured(1) != second.captured(1));
}

void tst_KestalHttp::signingFailureCallsBackAtOnceAndSendsNothing()
{
    LoopbackPeer peer;
    pointGameSiteAt(peer.port());
    kestal::platform::setHmacFailureForTest(true);
    QObject context;

    bool ok = true;
    KestalHttp::authHeader(u"GET"_s, u"/x"_s, {}, &ok);
    QVERIFY(!ok);

    Result get, post, voice;
    KestalHttp::signedGet(u"/api/secfg"_s, &context, recordInto(&get));
    QVERIFY(get.called); // before signedGet returned
    KestalHttp::signedPost(u"/api/game-processes"_s, "{}", &context, recordInto(&post));
    QVERIFY(post.called);
    KestalHttp::voicePost(u"/api/voice/rooms"_s, "{}", &context, recordInto(&voice));
    QVERIFY(voice.called);
    for (const Result& r : { get, post, voice }) {
        QCOMPARE(r.ok, false);
        QCOMPARE(r.status, 0);
        QCOMPARE(r.body, QByteArray());
    }

    bool postOk = true;
    int status = 77;
    QByteArray out = "untouched";
    KestalHttp::signedPostTo(QUrl(u"http://127.0.0.1:%1/api/game-presence"_s.arg(peer.port())), u"/api/game-presence"_s,
        "{}", 2000, &postOk, &status, &out);
    QCOMPARE(postOk, false);
    QCOMPARE(status, 0);
    QCOMPARE(out, QByteArray("untouched"));

    QTest::qWait(200);
    QCOMPARE(peer.connections(), 0);
}

void tst_KestalHttp::presenceBody()
{
    QVERIFY(Clock::setNowForTest(1700000000999));
    const QByteArray fp = Fingerprint::machineId().toUtf8();
    QCOMPARE(KestalHttp::presenceBody(u"203.0.113.7"_s, QString()),
        "{\"client_version\":\"0.1.54\",\"fingerprintId\":\"" + fp
            + "\",\"game_ip\":\"203.0.113.7\",\"gatewayId\":\"zj\",\"launcher_id\":\"qt\",\"ts\":1700000000}");
    const QJsonObject withToken = QJsonDocument::fromJson(KestalHttp::presenceBody(u"203.0.113.7"_s, u"tk"_s)).object();
    QCOMPARE(withToken.size(), 7);
    QCOMPARE(withToken.value(u"token"_s).toString(), u"tk"_s);

    Clock::setNowForTest(1700000042000);
    const QJsonObject later = QJsonDocument::fromJson(KestalHttp::presenceBody(QString(), QString())).object();
    QCOMPARE(later.value(u"ts"_s).toInteger(), 1700000042);
    QCOMPARE(later.size(), 6);
}

void tst_KestalHttp::signedPostToAnswers_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("expectedOk");

    QTest::newRow("200") << 200 << true;
    QTest::newRow("204") << 204 << true;
    QTest::newRow("426") << 426 << false;
    QTest::newRow("403") << 403 << false;
    QTest::newRow("500") << 500 << false;
}

void tst_KestalHttp::signedPostToAnswers()
{
    QFETCH(int, answer);
    QFETCH(bool, expectedOk);

    LoopbackPeer peer;
    const QByteArray replyBody = answer == 204 ? QByteArray() : QByteArray("{\"message\":\"m\"}");
    peer.answer(answer, replyBody);
    const QByteArray body = KestalHttp::presenceBody(u"203.0.113.7"_s, u"tk"_s);

    // From a plain worker thread with no event loop of its own, as the game link calls it.
    std::atomic<bool> done = false;
    bool ok = !expectedOk;
    int status = -1;
    QByteArray out;
    std::thread worker([&] {
        KestalHttp::signedPostTo(QUrl(u"http://127.0.0.1:%1/api/game-presence"_s.arg(peer.port())),
            u"/api/game-presence"_s, body, 4000, &ok, &status, &out);
        done = true;
    });
    // The call's own limit is 4 s once it sends; before that it may wait for
    // the trust list, which a sanitizer build on loaded cores reads slowly.
    QTRY_VERIFY_WITH_TIMEOUT(done, 30000);
    worker.join();

    QCOMPARE(ok, expectedOk);
    QCOMPARE(status, answer);
    QCOMPARE(out, replyBody);
    QCOMPARE(peer.requests().size(), 1);
    const LoopbackPeer::Request& r = peer.requests().first();
    QCOMPARE(r.method, QByteArray("POST"));
    QCOMPARE(r.path, QByteArray("/api/game-presence"));
    QCOMPARE(r.body, body);
    QCOMPARE(r.headers.value("content-type"), QByteArray("application/json"));
    QCOMPARE(r.headers.value("x-sig-ver"), QByteArray("2"));

    // The signature covers the signed path, not the host and port of the URL.
    const QList<QByteArray> parts = r.headers.value("authorization").mid(5).split('.');
    QCOMPARE(parts.size(), 3);
    const QByteArray digest = QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex();
    QCOMPARE(parts[2],
        opensslHmac(
            KESTAL_TEST_SEC_HMAC_KEY, "POST\n/api/game-presence\n" + parts[0] + '\n' + parts[1] + '\n' + digest));
}

void tst_KestalHttp::signedPostToGivesUpAfterItsTimeout()
{
    LoopbackPeer peer;
    peer.hang();
    std::atomic<bool> done = false;
    bool ok = true;
    int status = 55;
    QByteArray out = "untouched";
    qint64 elapsed = 0;
    std::thread worker([&] {
        QElapsedTimer timer;
        timer.start();
        KestalHttp::signedPostTo(QUrl(u"http://127.0.0.1:%1/api/game-presence"_s.arg(peer.port())),
            u"/api/game-presence"_s, "{}", 1500, &ok, &status, &out);
        elapsed = timer.elapsed();
        done = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(done, 8000);
    worker.join();
    QCOMPARE(peer.requests().size(), 1);
    QCOMPARE(ok, false);
    // The watchdog and the manager's transfer time-out have the same length:
    // when the watchdog ends the wait, status and out keep what the caller
    // put there; when the transfer time-out wins, they say "no answer".
    QVERIFY2((status == 55 && out == "untouched") || (status == 0 && out.isEmpty()),
        qPrintable(u"%1 %2"_s.arg(status).arg(QString::fromLatin1(out))));
    QVERIFY2(elapsed >= 1400 && elapsed < 2500, qPrintable(QString::number(elapsed)));

    // Nobody listening: an answer that never came is status 0 and no body.
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress(u"127.0.0.1"_s), 0));
    const quint16 deadPort = closed.serverPort();
    closed.close();
    ok = true;
    KestalHttp::signedPostTo(QUrl(u"http://127.0.0.1:%1/api/game-presence"_s.arg(deadPort)), u"/api/game-presence"_s,
        "{}", 1500, &ok, &status, &out);
    QCOMPARE(ok, false);
    QCOMPARE(status, 0);
    QCOMPARE(out, QByteArray());
}

// A body past the cap is no answer, on the worker threads' blocking post as
// on the asynchronous calls (which share their reply handling); a body of
// exactly the cap is read whole.
void tst_KestalHttp::repliesPastTheCap()
{
    LoopbackPeer peer;
    const QByteArray past(KestalHttp::kMaxReplyBytes + 1, ' ');
    peer.answer(426, past);
    std::atomic<bool> done = false;
    bool ok = true;
    int status = 55;
    QByteArray out = "untouched";
    std::thread worker([&] {
        KestalHttp::signedPostTo(QUrl(u"http://127.0.0.1:%1/api/game-presence"_s.arg(peer.port())),
            u"/api/game-presence"_s, "{}", 4000, &ok, &status, &out);
        done = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(done, 30000);
    worker.join();
    QCOMPARE(ok, false);
    QCOMPARE(status, 0);
    QCOMPARE(out, QByteArray());

    QObject context;
    Result refused;
    KestalHttp::plainGet(QUrl(u"http://127.0.0.1:%1/news"_s.arg(peer.port())), &context, recordInto(&refused));
    QTRY_VERIFY_WITH_TIMEOUT(refused.called, 10000);
    QCOMPARE(refused.ok, false);
    QCOMPARE(refused.status, 0);
    QCOMPARE(refused.body, QByteArray());

    const QByteArray whole(KestalHttp::kMaxReplyBytes, ' ');
    peer.answer(200, whole);
    Result read;
    KestalHttp::plainGet(QUrl(u"http://127.0.0.1:%1/news"_s.arg(peer.port())), &context, recordInto(&read));
    QTRY_VERIFY_WITH_TIMEOUT(read.called, 10000);
    QCOMPARE(read.ok, true);
    QCOMPARE(read.status, 200);
    QCOMPARE(read.body.size(), whole.size());
}

void tst_KestalHttp::asyncTransportFailure()
{
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress(u"127.0.0.1"_s), 0));
    pointGameSiteAt(closed.serverPort());
    closed.close();
    QObject context;
    Result r;
    KestalHttp::signedGet(u"/api/secfg"_s, &context, recordInto(&r));
    QVERIFY(!r.called);
    QTRY_VERIFY_WITH_TIMEOUT(r.called, 5000);
    QCOMPARE(r.ok, false);
    QCOMPARE(r.status, 0);
    QCOMPARE(r.body, QByteArray());
}

void tst_KestalHttp::plainGetPassesAnyStatus()
{
    LoopbackPeer peer;
    peer.answer(404, "<html>not here</html>");
    QObject context;
    Result r;
    KestalHttp::plainGet(QUrl(u"http://127.0.0.1:%1/news?id=3"_s.arg(peer.port())), &context, recordInto(&r));
    QTRY_VERIFY_WITH_TIMEOUT(r.called, 5000);
    QCOMPARE(r.ok, true);
    QCOMPARE(r.status, 404);
    QCOMPARE(r.body, QByteArray("<html>not here</html>"));
    QCOMPARE(peer.requests().first().path, QByteArray("/news?id=3"));
    QVERIFY(!peer.requests().first().headers.contains("authorization"));
}

void tst_KestalHttp::contextGoneMeansNoCallback()
{
    LoopbackPeer peer;
    peer.answer(200, "{}");
    auto* context = new QObject;
    Result r;
    KestalHttp::plainGet(QUrl(u"http://127.0.0.1:%1/slow"_s.arg(peer.port())), context, recordInto(&r));
    delete context;
    QTRY_COMPARE_WITH_TIMEOUT(peer.requests().size(), 1, 5000);
    QTest::qWait(300);
    QVERIFY(!r.called);
}

QTEST_GUILESS_MAIN(tst_KestalHttp)
#include "tst_KestalHttp.moc"
