// The hub clients against the dev hub: what goes on the wire, how replies
// and refusals come back, the texts by status (driven by knobs), hostile
// replies, replies past the size cap or that never end, and clients
// destroyed with requests in flight.
#include "HubWorld.h"
#include "base/BoundedReply.h"
#include "base/WebPicture.h"

#include "hub/AuthClient.h"
#include "hub/AvatarFetcher.h"
#include "hub/ClubClient.h"
#include "hub/GiftClient.h"
#include "hub/HubClient.h"
#include "hub/HubRequest.h"
#include "hub/ShopClient.h"
#include "hub/StatsUploader.h"
#include "hub/TaskClient.h"
#include "hub/UpdateChecker.h"
#include "hub/WalletClient.h"
#include "lan/SessionClient.h"
#include "support/TestEnv.h"

#include <QBuffer>
#include <QDateTime>
#include <QElapsedTimer>
#include <QImage>
#include <QJsonDocument>
#include <QPointer>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThreadPool>
#include <QTimer>

#include <functional>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

constexpr int kWaitMs = kHubWaitMs;

QJsonObject headersOf(const QJsonObject& request)
{
    return request.value(u"headers"_s).toObject();
}

QJsonObject bodyOf(const QJsonObject& request)
{
    return QJsonDocument::fromJson(request.value(u"body"_s).toString().toUtf8()).object();
}

QByteArray pngBytes(int side)
{
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The launcher's proof, recomputed by Python's hashlib from the same inputs.
QByteArray pythonProof(const QString& password, const QByteArray& salt, const QString& user, const QByteArray& nonce)
{
    const QString script = u"import hashlib,sys\n"
                           "pw,salt,user,nonce=[bytes.fromhex(a) for a in sys.argv[1:5]]\n"
                           "key=hashlib.pbkdf2_hmac('sha256',pw,salt,100000,32)\n"
                           "auth=hashlib.sha256(key+user).hexdigest().encode('ascii')\n"
                           "print(hashlib.sha256(auth+nonce).hexdigest())\n"_s;
    QProcess p;
    p.start(u"python3"_s,
        { u"-c"_s, script, QString::fromLatin1(password.toUtf8().toHex()), QString::fromLatin1(salt.toHex()),
            QString::fromLatin1(user.toUtf8().toHex()), QString::fromLatin1(nonce.toHex()) });
    p.waitForFinished(30000);
    return p.readAllStandardOutput().trimmed();
}

// One typed-client call, for the tables: it sends and reports (ok, message).
struct TypedCall {
    QString method;
    QString path;
    std::function<void(const QString& base, const QString& token, QObject* owner,
        std::function<void(bool ok, const QString& message)> done)>
        run;
};

template <typename Client> Client* makeClient(const QString& base, const QString& token, QObject* owner)
{
    auto* client = new Client(base, owner);
    client->token = token;
    return client;
}

// A representative call of each typed client.
QHash<QString, TypedCall> typedCalls()
{
    QHash<QString, TypedCall> calls;
    calls.insert(u"wallet"_s,
        { u"GET"_s, u"/api/wallet"_s, [](const QString& base, const QString& token, QObject* owner, auto done) {
             makeClient<WalletClient>(base, token, owner)
                 ->my([done](bool ok, const WalletInfo&, const QString& message) { done(ok, message); });
         } });
    calls.insert(u"club"_s,
        { u"GET"_s, u"/api/clubs/my"_s, [](const QString& base, const QString& token, QObject* owner, auto done) {
             makeClient<ClubClient>(base, token, owner)
                 ->my([done](bool ok, const ClubSummary&, const QString& message) { done(ok, message); });
         } });
    calls.insert(u"gift"_s,
        { u"GET"_s, u"/api/gifts"_s, [](const QString& base, const QString& token, QObject* owner, auto done) {
             makeClient<GiftClient>(base, token, owner)
                 ->catalog([done](bool ok, const QList<GiftDef>&, const QString& message) { done(ok, message); });
         } });
    calls.insert(u"shop"_s,
        { u"POST"_s, u"/api/shop/buy"_s, [](const QString& base, const QString& token, QObject* owner, auto done) {
             makeClient<ShopClient>(base, token, owner)->buy(1, [done](bool ok, int, int, const QString& message) {
                 done(ok, message);
             });
         } });
    calls.insert(u"task"_s,
        { u"GET"_s, u"/api/tasks"_s, [](const QString& base, const QString& token, QObject* owner, auto done) {
             makeClient<TaskClient>(base, token, owner)
                 ->my([done](bool ok, const TaskSnapshot&, const QString& message) { done(ok, message); });
         } });
    return calls;
}

// One reader of each hub client, for the size cap: the path it asks, a good
// answer, and what it passed on (ok, the user's text, a value read from the
// answer).
struct ReaderCall {
    QString path;
    QByteArray answer;
    QByteArray contentType;
    std::function<void(const QString& base, QObject* owner,
        std::function<void(bool ok, const QString& message, const QString& value)> done)>
        run;
};

QHash<QString, ReaderCall> readerCalls()
{
    const QByteArray json = "application/json";
    QHash<QString, ReaderCall> calls;
    calls.insert(u"room"_s,
        { u"/api/rooms/k1"_s, R"({"key":"k1","network_name":"n"})", json,
            [](const QString& base, QObject* owner, auto done) {
                (new HubClient(base, owner))
                    ->getRoom(u"k1"_s,
                        [done](bool ok, int, const RoomInfo& room, const QString& m) { done(ok, m, room.key); });
            } });
    calls.insert(u"uploader"_s,
        { u"/api/friends"_s, R"({"n":1})", json, [](const QString& base, QObject* owner, auto done) {
             (new StatsUploader(base, owner))
                 ->getJson(u"/api/friends"_s, u"t"_s, [done](bool ok, int status, const QJsonDocument& doc) {
                     done(ok, QString::number(status), QString::number(doc.object().value(u"n"_s).toInt()));
                 });
         } });
    calls.insert(u"typed"_s,
        { u"/api/wallet"_s, R"({"balance":{"gems":7}})", json, [](const QString& base, QObject* owner, auto done) {
             makeClient<WalletClient>(base, u"t"_s, owner)->my([done](bool ok, const WalletInfo& w, const QString& m) {
                 done(ok, m, QString::number(w.gems));
             });
         } });
    calls.insert(u"account"_s,
        { u"/api/auth/me"_s, R"({"username":"u1"})", json, [](const QString& base, QObject* owner, auto done) {
             (new AuthClient(base, owner))
                 ->verifyToken(u"t"_s, [done](bool ok, int, const AuthClient::AuthResult& r, const QString& m) {
                     done(ok, m, r.username);
                 });
         } });
    calls.insert(u"account avatar"_s,
        { u"/api/auth/avatar"_s, pngBytes(8), "image/png", [](const QString& base, QObject* owner, auto done) {
             (new AuthClient(base, owner))->fetchAvatar(u"t"_s, [done](bool ok, int status, const QByteArray& image) {
                 done(ok, QString::number(status), QString::number(QImage::fromData(image).width()));
             });
         } });
    calls.insert(u"avatars"_s,
        { u"/api/users/7/avatar"_s, pngBytes(8), "image/png", [](const QString& base, QObject* owner, auto done) {
             (new AvatarFetcher(base, owner))->fetch(7, [done](int, const QPixmap& picture) {
                 done(!picture.isNull(), QString(), QString::number(picture.width()));
             });
         } });
    calls.insert(u"release"_s,
        { u"/api/releases/latest"_s, R"({"version":"9.9.9","download_url":"https://127.0.0.12/k.zip"})", json,
            [](const QString& base, QObject* owner, auto done) {
                (new UpdateChecker(base, owner))->checkOnce([done](bool ok, const UpdateInfo& info) {
                    done(ok, QString(), info.version);
                });
            } });
    calls.insert(u"sessions"_s,
        { u"/api/games"_s, R"({"games":[{"game_id":"g1"}]})", json, [](const QString& base, QObject* owner, auto done) {
             (new SessionClient(base, owner))
                 ->listGames([done](bool ok, int, const QList<HubGame>& games, const QString& m) {
                     done(ok, m, games.isEmpty() ? QString() : games.first().gameId);
                 });
         } });
    return calls;
}

// What each reader tells the user when its reply is cut off for its time: the text for
// no answer at all, on a loopback base (no server set up).
QList<std::pair<QString, QString>> cutMessages()
{
    const QString serverDown = u"这个软件还没设置好服务器，请联系给您装软件的人，配置好后重新打开"_s;
    return {
        { u"room"_s, serverDown },
        { u"uploader"_s, u"0"_s },
        { u"typed"_s, u"暂时连不上服务器，请稍后再试"_s },
        { u"account"_s, serverDown },
        { u"account avatar"_s, u"0"_s },
        { u"avatars"_s, QString() },
        { u"release"_s, QString() },
        { u"sessions"_s, serverDown },
    };
}

// What each reader tells the user when its reply passes the size cap: asking
// again brings the same body, so no text offers a retry, and a reader that
// passes the status on passes one that tells such a reply from no answer.
QList<std::pair<QString, QString>> tooLargeMessages()
{
    const QString tooLarge = u"服务器返回的数据过大，无法加载"_s;
    const QString status = QString::number(hubreq::kReplyTooLarge);
    return {
        { u"room"_s, tooLarge },
        { u"uploader"_s, status },
        { u"typed"_s, tooLarge },
        { u"account"_s, tooLarge },
        { u"account avatar"_s, status },
        { u"avatars"_s, QString() },
        { u"release"_s, QString() },
        { u"sessions"_s, tooLarge },
    };
}

// A hub that answers 200 and never finishes: after the head it either
// trickles the body a byte every 100 ms, so the transfer never falls silent
// ("trickle"), or streams a chunked body without end as fast as the client
// takes it ("chunked"), or first sends one chunk of twice the cap in a single
// write, which Qt may hand over in a few large reads ("burst").
class EndlessHub {
public:
    explicit EndlessHub(const QString& shape)
    {
        m_server.listen(QHostAddress(u"127.0.0.1"_s), 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this, shape] {
            while (QTcpSocket* socket = m_server.nextPendingConnection())
                QObject::connect(
                    socket, &QTcpSocket::readyRead, socket, [this, socket, shape] { answer(socket, shape); });
        });
    }

    QString base() const { return u"http://127.0.0.1:%1"_s.arg(m_server.serverPort()); }

private:
    void answer(QTcpSocket* socket, const QString& shape)
    {
        QByteArray& request = m_requests[socket];
        request += socket->readAll();
        if (!request.contains("\r\n\r\n") || socket->property("answered").toBool())
            return;
        socket->setProperty("answered", true);
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        if (shape == u"trickle"_s) {
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100000\r\n\r\n");
            auto* drip = new QTimer(socket);
            QObject::connect(drip, &QTimer::timeout, socket, [socket] { socket->write(" "); });
            drip->start(100);
            return;
        }
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n");
        if (shape == u"burst"_s) {
            const QByteArray burst(2 * hubreq::kMaxReplyBytes, ' ');
            socket->write(QByteArray::number(burst.size(), 16) + "\r\n" + burst + "\r\n");
        }
        // 64 KiB chunks: a whole number of them fills the cap exactly.
        const auto feed = [socket] {
            while (socket->bytesToWrite() < 256 * 1024)
                socket->write("10000\r\n" + QByteArray(64 * 1024, ' ') + "\r\n");
        };
        QObject::connect(socket, &QTcpSocket::bytesWritten, socket, feed);
        feed();
    }

    QTcpServer m_server;
    QHash<QTcpSocket*, QByteArray> m_requests;
};

// Keeps the hub's warnings about cut-off replies while it lives.
class CutLines {
public:
    CutLines()
    {
        s_lines.clear();
        s_previous = qInstallMessageHandler(&CutLines::handle);
    }
    ~CutLines() { qInstallMessageHandler(s_previous); }
    const QStringList& lines() const { return s_lines; }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        if (type == QtWarningMsg && message.startsWith(u"[hub] "_s))
            s_lines << message;
        s_previous(type, context, message);
    }
    static inline QStringList s_lines;
    static inline QtMessageHandler s_previous = nullptr;
};

} // namespace

class tst_HubClients : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void roomClientOnTheWire();
    void roomFailures_data();
    void roomFailures();
    void roomWithoutServer();

    void uploaderOnTheWire();
    void uploaderReplies();

    void accountLifecycle();
    void loginProofKnownAnswer();
    void challengeRefused_data();
    void challengeRefused();
    void accountFailures_data();
    void accountFailures();

    void typedStatusTable_data();
    void typedStatusTable();

    void hostileReplies_data();
    void hostileReplies();

    void releaseCheck();
    void oversizedReplies_data();
    void oversizedReplies();
    void endlessReplies_data();
    void endlessReplies();
    void destroyedInFlightRunsNoCallback();
    void picturesHoldNoRequestBack();
    void presencePassesStalledRequests_data();
    void presencePassesStalledRequests();
    void noClientWaitsBehindAnother_data();
    void noClientWaitsBehindAnother();
    void silentHubTimesOut();

private:
    // Waits for the callback that sets `status`, then checks that the request
    // sent at `sentAt` reached the hub within a second and was answered.
    void reachedPromptly(const QString& path, const QString& method, qint64 sentAt, const int& status);

    std::unique_ptr<HubWorld> m_hub;
};

void tst_HubClients::initTestCase()
{
    testenv::isolateUserFolders();
    m_hub = std::make_unique<HubWorld>();
    QVERIFY2(m_hub->isReady(), qPrintable(m_hub->error()));
}

void tst_HubClients::cleanup()
{
    m_hub->reset();
    hubreq::setRequestDeadlineForTest(0);
}

void tst_HubClients::roomClientOnTheWire()
{
    const QString token = m_hub->signUp();
    QVERIFY(!token.isEmpty());
    HubClient hub(m_hub->base());
    hub.token = token;

    bool done = false;
    RoomInfo created;
    hub.createRoom([&](bool ok, int status, const RoomInfo& room, const QString& message) {
        QVERIFY2(ok, qPrintable(message));
        QVERIFY(status >= 200 && status <= 299);
        created = room;
        done = true;
    });
    QVERIFY(!done); // never during the call
    QTRY_VERIFY_WITH_TIMEOUT(done, kWaitMs);
    QVERIFY(!created.key.isEmpty());
    QVERIFY(!created.network_name.isEmpty());
    QVERIFY(!created.network_secret.isEmpty());
    QVERIFY(!created.expires_at.isEmpty());
    QJsonObject sent = m_hub->last(u"/api/rooms"_s, u"POST"_s);
    QCOMPARE(sent.value(u"body"_s).toString(), u"{}"_s);
    QCOMPARE(headersOf(sent).value(u"content-type"_s).toString(), u"application/json"_s);
    QCOMPARE(headersOf(sent).value(u"authorization"_s).toString(), u"Bearer "_s + token);

    done = false;
    hub.getRoom(created.key, [&](bool ok, int, const RoomInfo& room, const QString& message) {
        QVERIFY2(ok, qPrintable(message));
        QCOMPARE(room.key, created.key);
        QCOMPARE(room.network_secret, created.network_secret);
        done = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(done, kWaitMs);
    sent = m_hub->last(u"/api/rooms/"_s + created.key, u"GET"_s);
    QVERIFY(!headersOf(sent).contains(u"content-type"_s));

    done = false;
    hub.heartbeat(created.key, [&](bool ok, int status, const QString& message) {
        QVERIFY2(ok, qPrintable(message));
        QCOMPARE(status, 204);
        done = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(done, kWaitMs);
    sent = m_hub->last(u"/api/rooms/"_s + created.key + u"/heartbeat"_s, u"POST"_s);
    QVERIFY(sent.value(u"body"_s).toString().isEmpty());
    QVERIFY(!headersOf(sent).contains(u"content-type"_s));

    // A key with "/" and "?" stays one path segment and reaches no other endpoint.
    done = false;
    hub.getRoom(created.key + u"/heartbeat?x=1"_s, [&](bool ok, int status, const RoomInfo& room, const QString&) {
        QVERIFY(!ok);
        QCOMPARE(status, 404);
        QVERIFY(room.key.isEmpty());
        done = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(done, kWaitMs);
    QCOMPARE(m_hub->requests(u"/api/rooms/"_s + created.key + u"%2Fheartbeat%3Fx=1"_s, u"GET"_s).size(), 1);

    // Signed out: the request still goes, without the header.
    hub.token.clear();
    done = false;
    hub.createRoom([&](bool ok, int status, const RoomInfo&, const QString& message) {
        // The hub refuses; its own "detail" or the table's text reaches the user.
        QVERIFY(!ok);
        QCOMPARE(status, 401);
        QVERIFY(!message.isEmpty());
        done = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(done, kWaitMs);
    QVERIFY(!headersOf(m_hub->last(u"/api/rooms"_s, u"POST"_s)).contains(u"authorization"_s));
}

void tst_HubClients::roomFailures_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<QJsonObject>("knob");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("message");

    const QString full = u"这个私域组网已满或状态已变化，请稍后再试"_s;
    const QString fallback = u"服务器开小差了，请稍后再试"_s;
    auto answer = [](int status, const QJsonValue& body) {
        QJsonObject k { { u"action"_s, u"answer"_s }, { u"status"_s, status } };
        k.insert(u"body"_s, body);
        return k;
    };
    auto detail = [](const QJsonValue& v) { return QJsonObject { { u"detail"_s, v } }; };
    QTest::newRow("heartbeat 200") << u"heartbeat"_s << answer(200, QJsonObject {}) << false << fallback;
    QTest::newRow("heartbeat 409 detail unread") << u"heartbeat"_s << answer(409, detail(u"x"_s)) << false << full;
    QTest::newRow("409 detail text") << u"create"_s << answer(409, detail(u"房间人满了"_s)) << false << u"房间人满了"_s;
    QTest::newRow("409 detail list") << u"create"_s
                                     << answer(
                                            409, detail(QJsonArray { QJsonObject { { u"msg"_s, u"key 格式不对"_s } } }))
                                     << false << u"key 格式不对"_s;
    QTest::newRow("409 detail empty list") << u"create"_s << answer(409, detail(QJsonArray {})) << false << full;
    QTest::newRow("409 detail list of text") << u"get"_s << answer(409, detail(QJsonArray { u"x"_s })) << false << full;
    QTest::newRow("409 detail 404") << u"get"_s << answer(409, detail(404)) << false << u"404"_s;
    QTest::newRow("409 detail 1234567") << u"get"_s << answer(409, detail(1234567)) << false << u"1.23457e+06"_s;
    QTest::newRow("409 detail null") << u"get"_s << answer(409, detail(QJsonValue::Null)) << false << full;
    QTest::newRow("409 detail false") << u"get"_s << answer(409, detail(false)) << false << full;
    QTest::newRow("500 no body") << u"create"_s << answer(500, u""_s) << false << fallback;
    QTest::newRow("503 no body") << u"create"_s << answer(503, u""_s) << false << u"服务器繁忙，请重试"_s;
    QTest::newRow("401") << u"get"_s << answer(401, u""_s) << false << u"登录已过期，请重新登录"_s;
    QTest::newRow("429 html") << u"get"_s << answer(429, u"<html>slow down</html>"_s) << false
                              << u"操作太频繁，请过一分钟再试"_s;
    QTest::newRow("200 not json") << u"get"_s << answer(200, u"<html>ok</html>"_s) << true << QString();
    QTest::newRow("201 wrong types")
        << u"create"_s << answer(201, QJsonObject { { u"key"_s, 12345678 }, { u"network_name"_s, QJsonArray {} } })
        << true << QString();
    // The status line arrived, then the transfer broke: a failure all the same.
    QTest::newRow("200 cut off") << u"get"_s << QJsonObject { { u"action"_s, u"drop"_s }, { u"bytes"_s, 1 } } << false
                                 << fallback;
}

void tst_HubClients::roomFailures()
{
    QFETCH(QString, op);
    QFETCH(QJsonObject, knob);
    QFETCH(bool, ok);
    QFETCH(QString, message);
    knob.insert(u"path"_s, u"/api/rooms*"_s);
    if (knob.value(u"action"_s).toString() == u"drop"_s) {
        // Cut a real reply: the room must exist.
        QJsonObject room { { u"action"_s, u"answer"_s }, { u"path"_s, u"/api/rooms*"_s }, { u"status"_s, 200 },
            { u"body"_s, QJsonObject { { u"key"_s, u"12345678"_s }, { u"network_name"_s, u"n"_s } } } };
        QVERIFY(m_hub->knob(room));
    }
    QVERIFY(m_hub->knob(knob));

    HubClient hub(m_hub->base());
    bool done = false;
    bool gotOk = !ok;
    QString gotMessage;
    RoomInfo gotRoom { u"x"_s, u"x"_s, u"x"_s, u"x"_s, u"x"_s };
    auto roomDone = [&](bool okArg, int, const RoomInfo& room, const QString& text) {
        gotOk = okArg;
        gotRoom = room;
        gotMessage = text;
        done = true;
    };
    if (op == u"create"_s) {
        hub.createRoom(roomDone);
    } else if (op == u"get"_s) {
        hub.getRoom(u"12345678"_s, roomDone);
    } else {
        hub.heartbeat(u"12345678"_s, [&](bool okArg, int, const QString& text) {
            gotOk = okArg;
            gotMessage = text;
            gotRoom = RoomInfo {};
            done = true;
        });
    }
    QTRY_VERIFY_WITH_TIMEOUT(done, kWaitMs);
    QCOMPARE(gotOk, ok);
    QCOMPARE(gotMessage, message);
    // Failures and unreadable successes alike leave the record empty.
    QVERIFY(gotRoom.key.isEmpty() && gotRoom.network_name.isEmpty() && gotRoom.network_secret.isEmpty());
}

void tst_HubClients::roomWithoutServer()
{
    // The dev hub sits on loopback, which counts as no server set up.
    HubClient hub(HubWorld::deadBase());
    bool done = false;
    hub.createRoom([&](bool ok, int status, const RoomInfo&, const QString& message) {
        QVERIFY(!ok);
        QCOMPARE(status, 0);
        QCOMPARE(message, u"这个软件还没设置好服务器，请联系给您装软件的人，配置好后重新打开"_s);
        done = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(done, kWaitMs);
}

void tst_HubClients::uploaderOnTheWire()
{
    StatsUploader uploader(m_hub->base() + u"///"_s);
    int answered = 0;
    auto count = [&](bool, int, const QJsonDocument&) { ++answered; };

    uploader.getJson(u"/api/friends?x=%E4%B8%AD"_s, u"tok"_s, count);
    uploader.sendJson(u"get"_s, u"/api/probe/lower"_s, QString(), QJsonObject { { u"a"_s, 1 } }, count);
    uploader.sendJson(u"GET"_s, u"/api/probe/get"_s, u"tok"_s, QJsonObject { { u"a"_s, 1 } }, count);
    uploader.sendJson(u"DELETE"_s, u"/api/probe/delete"_s, u"tok"_s, QJsonObject { { u"a"_s, 1 } }, count);
    uploader.sendJson(u"PATCH"_s, u"/api/probe/patch"_s, u"tok"_s, QJsonObject { { u"b"_s, u"中"_s } }, count);
    uploader.postReport(u"s/1?x"_s, QJsonObject { { u"member_token"_s, u"m"_s } }, [&](bool, int) { ++answered; });
    // An empty callback: the request still goes and nothing is called.
    uploader.getJson(u"/api/probe/silent"_s, u"tok"_s, {});
    QTRY_COMPARE_WITH_TIMEOUT(answered, 6, kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(m_hub->requests(u"/api/probe/silent"_s).size(), 1, kWaitMs);

    QJsonObject r = m_hub->last(u"/api/friends"_s);
    QCOMPARE(r.value(u"method"_s).toString(), u"GET"_s);
    QCOMPARE(r.value(u"query"_s).toString(), u"x=%E4%B8%AD"_s);
    QCOMPARE(headersOf(r).value(u"authorization"_s).toString(), u"Bearer tok"_s);
    QVERIFY(!headersOf(r).contains(u"content-type"_s));

    r = m_hub->last(u"/api/probe/lower"_s);
    QCOMPARE(r.value(u"method"_s).toString(), u"get"_s);
    QCOMPARE(r.value(u"body"_s).toString(), u"{\"a\":1}"_s);
    QVERIFY(!headersOf(r).contains(u"authorization"_s));
    for (const QString& path : { u"/api/probe/get"_s, u"/api/probe/delete"_s }) {
        r = m_hub->last(path);
        QVERIFY2(r.value(u"body"_s).toString().isEmpty(), qPrintable(path));
        QCOMPARE(headersOf(r).value(u"content-type"_s).toString(), u"application/json"_s);
    }
    QCOMPARE(m_hub->last(u"/api/probe/delete"_s).value(u"method"_s).toString(), u"DELETE"_s);
    r = m_hub->last(u"/api/probe/patch"_s);
    QCOMPARE(r.value(u"method"_s).toString(), u"PATCH"_s);
    QCOMPARE(r.value(u"body"_s).toString(), u"{\"b\":\"中\"}"_s);

    r = m_hub->last(u"/api/sessions/s%2F1%3Fx/match/report"_s, u"POST"_s);
    QVERIFY(!r.isEmpty());
    QVERIFY(!headersOf(r).contains(u"authorization"_s));
    QCOMPARE(headersOf(r).value(u"content-type"_s).toString(), u"application/json"_s);
    QCOMPARE(bodyOf(r).value(u"member_token"_s).toString(), u"m"_s);
}

void tst_HubClients::uploaderReplies()
{
    QVERIFY(m_hub->knob({ { u"action"_s, u"answer"_s }, { u"path"_s, u"/api/probe/a"_s }, { u"status"_s, 404 },
        { u"body"_s, QJsonObject { { u"detail"_s, u"没有"_s } } } }));
    QVERIFY(m_hub->knob({ { u"action"_s, u"answer"_s }, { u"path"_s, u"/api/probe/b"_s }, { u"status"_s, 200 },
        { u"body"_s, u"not json"_s } }));
    StatsUploader uploader(m_hub->base());
    int done = 0;
    uploader.getJson(u"/api/probe/a"_s, QString(), [&](bool ok, int status, const QJsonDocument& doc) {
        QVERIFY(!ok);
        QCOMPARE(status, 404);
        QCOMPARE(doc.object().value(u"detail"_s).toString(), u"没有"_s);
        ++done;
    });
    uploader.getJson(u"/api/probe/b"_s, QString(), [&](bool ok, int status, const QJsonDocument& doc) {
        QVERIFY(ok);
        QCOMPARE(status, 200);
        QVERIFY(doc.isNull());
        ++done;
    });
    StatsUploader dead(HubWorld::deadBase());
    dead.getJson(u"/x"_s, QString(), [&](bool ok, int status, const QJsonDocument& doc) {
        QVERIFY(!ok);
        QCOMPARE(status, 0);
        QVERIFY(doc.isNull());
        ++done;
    });
    dead.postReport(u"1"_s, {}, [&](bool ok, int status) {
        QVERIFY(!ok);
        QCOMPARE(status, 0);
        ++done;
    });
    QTRY_COMPARE_WITH_TIMEOUT(done, 4, kWaitMs);
}

void tst_HubClients::accountLifecycle()
{
    AuthClient auth(m_hub->base());
    const QString user = u"life%1"_s.arg(QRandomGenerator::global()->bounded(100000, 999999));
    const QString password = u"密码 Pass 1"_s;

    // Registration: the hub takes it; a second one of the same name is refused.
    AuthClient::AuthResult account;
    bool done = false;
    auth.registerAccount(
        user, password, u"小明"_s, [&](bool ok, int, const AuthClient::AuthResult& r, const QString& m) {
            QVERIFY2(ok, qPrintable(m));
            account = r;
            done = true;
        });
    QTRY_VERIFY_WITH_TIMEOUT(done, kWaitMs);
    QVERIFY(account.ok);
    QCOMPARE(account.username, user);
    QVERIFY(!account.token.isEmpty());
    done = false;
    auth.registerAccount(
        user, password, QString(), [&](bool ok, int status, const AuthClient::AuthResult& r, const QString& m) {
            QVERIFY(!ok);
            QCOMPARE(status, 409);
            QVERIFY(!r.ok && r.token.isEmpty());
            QCOMPARE(m, u"这个名字已被占用，换一个试试"_s);
            done = true;
        });
    QTRY_VERIFY_WITH_TIMEOUT(done, kWaitMs);
    const QJsonArray registrations = m_hub->requests(u"/api/auth/register"_s, u"POST"_s);
    QCOMPARE(registrations.size(), 2);
    const QJsonObject first = bodyOf(registrations[0].toObject());
    const QJsonObject second = bodyOf(registrations[1].toObject());
    QCOMPARE(first.value(u"nickname"_s).toString(), u"小明"_s);
    QVERIFY(!second.contains(u"nickname"_s));
    QCOMPARE(first.value(u"salt"_s).toString().size(), 32);
    QCOMPARE(first.value(u"auth_hash"_s).toString().size(), 64);
    QVERIFY(first.value(u"salt"_s) != second.value(u"salt"_s));
    QVERIFY(first.value(u"auth_hash"_s) != second.value(u"auth_hash"_s));
    QVERIFY(!first.contains(u"password"_s));
    QVERIFY(!headersOf(registrations[0].toObject()).contains(u"authorization"_s));

    // Sign-in by challenge and proof; the password itself never travels.
    QString token;
    done = false;
    auth.login(user, password, [&](bool ok, int status, const AuthClient::AuthResult& r, const QString& m) {
        QVERIFY2(ok, qPrintable(m));
        QVERIFY(status >= 200 && status <= 299);
        QCOMPARE(r.username, user);
        QCOMPARE(r.nickname, u"小明"_s);
        QVERIFY(!r.expires_at.isEmpty());
        token = r.token;
        done = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(done, kWaitMs);
    QVERIFY(!token.isEmpty());
    const QJsonObject challenge = m_hub->last(u"/api/auth/challenge"_s, u"POST"_s);
    QCOMPARE(bodyOf(challenge), QJsonObject({ { u"username"_s, user } }));
    const QJsonObject login = bodyOf(m_hub->last(u"/api/auth/login"_s, u"POST"_s));
    QCOMPARE(login.keys(), QStringList({ u"nonce"_s, u"proof"_s, u"username"_s }));
    QCOMPARE(login.value(u"proof"_s).toString().size(), 64);
    for (const QJsonValue& v : m_hub->service().received(u"hub"_s))
        QVERIFY(!v.toObject().value(u"body"_s).toString().contains(password));

    done = false;
    auth.login(user, u"wrong"_s, [&](bool ok, int status, const AuthClient::AuthResult&, const QString& m) {
        QVERIFY(!ok);
        QCOMPARE(status, 401);
        QCOMPARE(m, u"账号或密码不对，再想想？"_s);
        done = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(done, kWaitMs);

    // The token check, the two profile edits and the own avatar.
    done = false;
    auth.verifyToken(token, [&](bool ok, int, const AuthClient::AuthResult& r, const QString& m) {
        QVERIFY2(ok, qPrintable(m));
        QCOMPARE(r.username, user);
        done = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(done, kWaitMs);
    const QJsonObject me = m_hub->last(u"/api/auth/me"_s, u"GET"_s);
    QCOMPARE(headersOf(me).value(u"authorization"_s).toString(), u"Bearer "_s + token);
    QCOMPARE(headersOf(me).value(u"content-type"_s).toString(), u"application/json"_s);

    done = false;
    auth.updateProfile(token, u"大明"_s, 3, [&](bool ok, int, const AuthClient::AuthResult& r, const QString& m) {
        QVERIFY2(ok, qPrintable(m));
        QCOMPARE(r.nickname, u"大明"_s);
        QCOMPARE(r.avatar_id, 3);
        done = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(done, kWaitMs);
    done = false;
    auth.updateProfile(
        token, QString(), -1, [&](bool, int, const AuthClient::AuthResult&, const QString&) { done = true; });
    QTRY_VERIFY_WITH_TIMEOUT(done, kWaitMs);
    const QJsonObject emptyPatch = m_hub->last(u"/api/auth/profile"_s, u"PATCH"_s);
    QCOMPARE(emptyPatch.value(u"body"_s).toString(), u"{}"_s);

    done = false;
    auth.updateProfileExtras(
        token, 2, u"2000-02-29"_s, u"一句话"_s, [&](bool ok, int, const AuthClient::AuthResult& r, const QString& m) {
            QVERIFY2(ok, qPrintable(m));
            QCOMPARE(r.gender, 2);
            QCOMPARE(r.birthday, u"2000-02-29"_s);
            QCOMPARE(r.signature, u"一句话"_s);
            done = true;
        });
    QTRY_VERIFY_WITH_TIMEOUT(done, kWaitMs);
    QCOMPARE(bodyOf(m_hub->last(u"/api/auth/profile"_s, u"PATCH"_s)),
        QJsonObject({ { u"gender"_s, 2 }, { u"birthday"_s, u"2000-02-29"_s }, { u"signature"_s, u"一句话"_s } }));
    done = false;
    auth.updateProfileExtras(token, 1, u"2000-13-45"_s, QString(),
        [&](bool ok, int status, const AuthClient::AuthResult&, const QString& m) {
            QVERIFY(!ok);
            QCOMPARE(status, 422);
            QCOMPARE(m, u"生日格式或签名长度不对"_s);
            done = true;
        });
    QTRY_VERIFY_WITH_TIMEOUT(done, kWaitMs);

    const QByteArray picture = pngBytes(32);
    done = false;
    auth.uploadAvatar(token, picture, "image/png", [&](bool ok, int status, const QString& m) {
        QVERIFY2(ok, qPrintable(m));
        QCOMPARE(status, 200);
        done = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(done, kWaitMs);
    QCOMPARE(
        headersOf(m_hub->last(u"/api/auth/avatar"_s, u"POST"_s)).value(u"content-type"_s).toString(), u"image/png"_s);
    done = false;
    auth.fetchAvatar(token, [&](bool ok, int status, const QByteArray& image) {
        QVERIFY(ok);
        QCOMPARE(status, 200);
        QCOMPARE(image, picture);
        done = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(done, kWaitMs);
    done = false;
    auth.uploadAvatar(token, QByteArray(300 * 1024, 'x'), "image/jpeg", [&](bool ok, int status, const QString& m) {
        QVERIFY(!ok);
        QCOMPARE(status, 422);
        QCOMPARE(m, u"图片要在 200KB 以内，换张小一点的"_s);
        done = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(done, kWaitMs);

    // Sign-out ends the token; a second sign-out (401) still counts as done.
    for (int round = 0; round < 2; ++round) {
        done = false;
        auth.logout(token, [&](bool ok, int status, const AuthClient::AuthResult& r, const QString& m) {
            QVERIFY2(ok, qPrintable(m));
            QCOMPARE(status, round == 0 ? 204 : 401);
            QVERIFY(!r.ok);
            done = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(done, kWaitMs);
    }
    done = false;
    auth.verifyToken(token, [&](bool ok, int status, const AuthClient::AuthResult& r, const QString& m) {
        QVERIFY(!ok);
        QCOMPARE(status, 401);
        QVERIFY(r.username.isEmpty());
        QCOMPARE(m, u"登录已过期，请重新登录"_s);
        done = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(done, kWaitMs);
}

void tst_HubClients::loginProofKnownAnswer()
{
    // A fixed salt and nonce, handed out in place of the hub's own challenge.
    const QString user = u"玩家A"_s;
    const QString password = u"密码 Pass!"_s;
    const QByteArray salt = "00112233445566778899aabbccddeeff";
    const QByteArray nonce = "0123456789abcdefFEDCBA9876543210";
    QVERIFY(m_hub->knob({ { u"action"_s, u"answer"_s }, { u"path"_s, u"/api/auth/challenge"_s }, { u"status"_s, 200 },
        { u"body"_s,
            QJsonObject { { u"salt"_s, QString::fromLatin1(salt) }, { u"nonce"_s, QString::fromLatin1(nonce) } } } }));

    AuthClient auth(m_hub->base());
    bool done = false;
    auth.login(user, password, [&](bool ok, int status, const AuthClient::AuthResult&, const QString& m) {
        // The hub never issued this nonce (and knows no such account): refused.
        QVERIFY(!ok);
        QCOMPARE(status, 401);
        QCOMPARE(m, u"账号或密码不对，再想想？"_s);
        done = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(done, kWaitMs);
    const QJsonObject sent = bodyOf(m_hub->last(u"/api/auth/login"_s, u"POST"_s));
    QCOMPARE(sent.value(u"username"_s).toString(), user);
    QCOMPARE(sent.value(u"nonce"_s).toString(), QString::fromLatin1(nonce));
    const QByteArray expected = pythonProof(password, QByteArray::fromHex(salt), user, nonce);
    QCOMPARE(expected.size(), 64);
    QCOMPARE(sent.value(u"proof"_s).toString().toLatin1(), expected);
}

void tst_HubClients::challengeRefused_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QJsonValue>("body");
    QTest::addColumn<bool>("proofSent");
    QTest::addColumn<QString>("message");
    const QString fallback = u"服务器开小差了，请稍后再试"_s;
    const QString salt32 = u"00112233445566778899aabbccddeeff"_s;
    const QString nonce32 = u"0123456789abcdef0123456789abcdef"_s;
    auto challenge = [](const QJsonValue& salt, const QJsonValue& nonce) {
        QJsonObject o;
        if (!salt.isUndefined())
            o.insert(u"salt"_s, salt);
        if (!nonce.isUndefined())
            o.insert(u"nonce"_s, nonce);
        return QJsonValue(o);
    };
    QTest::newRow("salt 31") << 200 << challenge(salt32.left(31), nonce32) << false << fallback;
    QTest::newRow("salt 33") << 200 << challenge(QString(salt32 + u"0"_s), nonce32) << false << fallback;
    QTest::newRow("no nonce") << 200 << challenge(salt32, QJsonValue::Undefined) << false << fallback;
    QTest::newRow("salt a number") << 200 << challenge(12345, nonce32) << false << fallback;
    QTest::newRow("not json") << 200 << QJsonValue(u"<html>"_s) << false << fallback;
    QTest::newRow("404") << 404 << QJsonValue(u""_s) << false << fallback;
    QTest::newRow("429") << 429 << challenge(salt32, nonce32) << false << u"操作太频繁，稍等一下再试"_s;
    // Non-hex characters are skipped; the sign-in goes on with a shorter salt.
    QTest::newRow("salt with non-hex") << 200 << challenge(u"zz112233445566778899aabbccddeeff"_s, nonce32) << true
                                       << u"账号或密码不对，再想想？"_s;
}

void tst_HubClients::challengeRefused()
{
    QFETCH(int, status);
    QFETCH(QJsonValue, body);
    QFETCH(bool, proofSent);
    QFETCH(QString, message);
    QVERIFY(m_hub->knob({ { u"action"_s, u"answer"_s }, { u"path"_s, u"/api/auth/challenge"_s },
        { u"status"_s, status }, { u"body"_s, body } }));
    AuthClient auth(m_hub->base());
    bool done = false;
    if (!proofSent && status == 200)
        QTest::ignoreMessage(QtWarningMsg, "[AuthClient] challenge 响应缺字段");
    auth.login(u"nobody"_s, u"pw"_s, [&](bool ok, int gotStatus, const AuthClient::AuthResult& r, const QString& m) {
        QVERIFY(!ok);
        QVERIFY(!r.ok && r.token.isEmpty());
        QCOMPARE(gotStatus, proofSent ? 401 : status);
        QCOMPARE(m, message);
        done = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(done, kWaitMs);
    QCOMPARE(m_hub->requests(u"/api/auth/login"_s).size(), proofSent ? 1 : 0);
}

void tst_HubClients::accountFailures_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<int>("status");
    QTest::addColumn<QJsonValue>("body");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("message");
    const QJsonValue detail = QJsonObject { { u"detail"_s, u"服务器说明"_s } };
    const QJsonValue none = QJsonValue(u""_s);
    const QString fallback = u"服务器开小差了，请稍后再试"_s;
    QTest::newRow("me 422") << u"me"_s << 422 << detail << false << u"请求参数不合法"_s;
    QTest::newRow("me 429") << u"me"_s << 429 << none << false << u"操作太频繁，稍等一下再试"_s;
    QTest::newRow("me 500 detail unread") << u"me"_s << 500 << detail << false << fallback;
    QTest::newRow("me 200 not json") << u"me"_s << 200 << QJsonValue(u"<html>"_s) << true << QString();
    QTest::newRow("register 429 detail") << u"register"_s << 429 << detail << false << u"服务器说明"_s;
    QTest::newRow("register 429") << u"register"_s << 429 << none << false << u"操作太频繁，稍等一下再试"_s;
    QTest::newRow("register 409 detail unread")
        << u"register"_s << 409 << detail << false << u"这个名字已被占用，换一个试试"_s;
    QTest::newRow("profile 422") << u"profile"_s << 422 << none << false << u"昵称要用2-16个字，不能带表情符号"_s;
    QTest::newRow("profile 401") << u"profile"_s << 401 << none << false << u"登录已过期，请重新登录"_s;
    QTest::newRow("logout 500") << u"logout"_s << 500 << none << false << fallback;
    QTest::newRow("upload 413 no json") << u"upload"_s << 413 << QJsonValue(u"too big"_s) << false << QString();
    QTest::newRow("upload 500 detail") << u"upload"_s << 500 << detail << false << u"服务器说明"_s;
    QTest::newRow("delete 200") << u"delete"_s << 200 << none << true << QString();
    QTest::newRow("delete 422") << u"delete"_s << 422 << detail << false << u"输入的昵称和账号不一致，请核对"_s;
    QTest::newRow("delete 401") << u"delete"_s << 401 << none << false << u"登录已过期，请重新登录"_s;
    QTest::newRow("delete 403 detail") << u"delete"_s << 403 << detail << false << u"服务器说明"_s;
    QTest::newRow("fetch avatar 404") << u"fetch"_s << 404 << QJsonValue(u"nope"_s) << false << QString();
}

void tst_HubClients::accountFailures()
{
    QFETCH(QString, op);
    QFETCH(int, status);
    QFETCH(QJsonValue, body);
    QFETCH(bool, ok);
    QFETCH(QString, message);
    const QHash<QString, QString> paths { { u"me"_s, u"/api/auth/me"_s }, { u"register"_s, u"/api/auth/register"_s },
        { u"profile"_s, u"/api/auth/profile"_s }, { u"logout"_s, u"/api/auth/logout"_s },
        { u"upload"_s, u"/api/auth/avatar"_s }, { u"fetch"_s, u"/api/auth/avatar"_s },
        { u"delete"_s, u"/api/account/delete"_s } };
    QVERIFY(m_hub->knob({ { u"action"_s, u"answer"_s }, { u"path"_s, paths.value(op) }, { u"status"_s, status },
        { u"body"_s, body } }));

    AuthClient auth(m_hub->base());
    bool done = false;
    bool gotOk = !ok;
    QString gotMessage;
    auto record = [&](bool okArg, int, const AuthClient::AuthResult& r, const QString& m) {
        gotOk = okArg;
        gotMessage = m;
        QCOMPARE(r.ok, okArg && op != u"logout"_s);
        done = true;
    };
    auto plain = [&](bool okArg, int, const QString& m) {
        gotOk = okArg;
        gotMessage = m;
        done = true;
    };
    if (op == u"me"_s)
        auth.verifyToken(u"t"_s, record);
    else if (op == u"register"_s)
        auth.registerAccount(u"someone"_s, u"pw"_s, QString(), record);
    else if (op == u"profile"_s)
        auth.updateProfile(u"t"_s, u"名字"_s, -1, record);
    else if (op == u"logout"_s)
        auth.logout(u"t"_s, record);
    else if (op == u"upload"_s)
        auth.uploadAvatar(u"t"_s, "abc", "image/png", plain);
    else if (op == u"delete"_s)
        auth.deleteAccount(u"t"_s, u"名字"_s, plain);
    else
        auth.fetchAvatar(u"t"_s, [&](bool okArg, int, const QByteArray& image) {
            gotOk = okArg;
            QVERIFY(image.isEmpty());
            done = true;
        });
    QTRY_VERIFY_WITH_TIMEOUT(done, kWaitMs);
    QCOMPARE(gotOk, ok);
    QCOMPARE(gotMessage, message);
}

void tst_HubClients::typedStatusTable_data()
{
    QTest::addColumn<QString>("client");
    QTest::addColumn<int>("status");
    QTest::addColumn<QJsonValue>("body");
    QTest::addColumn<QString>("message");
    for (const QString& client : { u"wallet"_s, u"club"_s, u"gift"_s, u"shop"_s, u"task"_s }) {
        const QByteArray name = client.toLatin1();
        QTest::newRow(QByteArray(name + " 0").constData())
            << client << 0 << QJsonValue() << u"暂时连不上服务器，请稍后再试"_s;
        QTest::newRow(QByteArray(name + " 401").constData())
            << client << 401 << QJsonValue(QJsonObject { { u"detail"_s, u"bad token"_s } })
            << u"登录态失效，请重新登录"_s;
        QTest::newRow(QByteArray(name + " 422 text").constData())
            << client << 422 << QJsonValue(QJsonObject { { u"detail"_s, u"余额不足"_s } }) << u"余额不足"_s;
        QTest::newRow(QByteArray(name + " 422 list").constData())
            << client << 422
            << QJsonValue(QJsonObject { { u"detail"_s, QJsonArray { QJsonObject { { u"msg"_s, u"x"_s } } } } })
            << u"操作失败（服务器返回 422）"_s;
        QTest::newRow(QByteArray(name + " 500").constData())
            << client << 500 << QJsonValue(u""_s) << u"操作失败（服务器返回 500）"_s;
        QTest::newRow(QByteArray(name + " 204").constData())
            << client << 204 << QJsonValue(u""_s) << u"操作失败（服务器返回 204）"_s;
    }
}

void tst_HubClients::typedStatusTable()
{
    QFETCH(QString, client);
    QFETCH(int, status);
    QFETCH(QJsonValue, body);
    QFETCH(QString, message);
    const TypedCall call = typedCalls().value(client);
    QString base = m_hub->base();
    if (status == 0)
        base = HubWorld::deadBase();
    else
        QVERIFY(m_hub->knob(
            { { u"action"_s, u"answer"_s }, { u"path"_s, call.path }, { u"status"_s, status }, { u"body"_s, body } }));
    QObject owner;
    bool done = false;
    call.run(base, u"tok"_s, &owner, [&](bool ok, const QString& text) {
        QVERIFY(!ok);
        QCOMPARE(text, message);
        done = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(done, kWaitMs);
    if (status == 0)
        return;
    const QJsonObject sent = m_hub->last(call.path, call.method);
    QCOMPARE(headersOf(sent).value(u"authorization"_s).toString(), u"Bearer tok"_s);
    QCOMPARE(headersOf(sent).value(u"content-type"_s).toString(), u"application/json"_s);
}

void tst_HubClients::hostileReplies_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("rows");
    QTest::addColumn<QString>("message");
    // The connection closes after this many bytes of the body (-1: never).
    QTest::addColumn<int>("dropAfter");

    auto items = [](int count) -> QByteArray {
        QByteArray list = R"({"items":[)";
        for (int i = 0; i < count; ++i)
            list += (i ? "," : "") + QByteArray(R"({"id":)") + QByteArray::number(i)
                + R"(,"name":"道具","price_gems":1})";
        return list + "]}";
    };
    // Past the size cap a reply ends with nothing read, and says so without
    // offering a retry; an error status still gives its own text.
    const QString cut = u"暂时连不上服务器，请稍后再试"_s;
    const QString tooLarge = u"服务器返回的数据过大，无法加载"_s;
    QTest::newRow("50000 items") << u"/api/shop"_s << 200 << items(50000) << true << 50000 << QString() << -1;
    QTest::newRow("100000 items") << u"/api/shop"_s << 200 << items(100000) << false << 0 << tooLarge << -1;
    QTest::newRow("8 MiB not json") << u"/api/shop"_s << 200 << QByteArray(8 << 20, 'x') << false << 0 << tooLarge
                                    << -1;
    QTest::newRow("items not a list") << u"/api/shop"_s << 200 << QByteArray(R"({"items":{"id":1}})") << true << 0
                                      << QString() << -1;
    QTest::newRow("a list on top") << u"/api/shop"_s << 200 << QByteArray(R"([{"id":1}])") << true << 0 << QString()
                                   << -1;
    QTest::newRow("8 MiB error page") << u"/api/shop"_s << 502 << QByteArray(8 << 20, '<') << false << 0
                                      << u"操作失败（服务器返回 502）"_s << -1;
    QTest::newRow("detail not text") << u"/api/shop"_s << 400 << QByteArray(R"({"detail":{"msg":"x"}})") << false << 0
                                     << u"操作失败（服务器返回 400）"_s << -1;
    // The status line came and then the body broke off: no answer either.
    QTest::newRow("200 cut off") << u"/api/shop"_s << 200 << items(3) << false << 0 << cut << 20;
}

void tst_HubClients::hostileReplies()
{
    QFETCH(QString, path);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, ok);
    QFETCH(int, rows);
    QFETCH(QString, message);
    QFETCH(int, dropAfter);
    QVERIFY(m_hub->knob({ { u"action"_s, u"answer"_s }, { u"path"_s, path }, { u"status"_s, status },
        { u"bodyBase64"_s, QString::fromLatin1(body.toBase64()) }, { u"contentType"_s, u"application/json"_s } }));
    if (dropAfter >= 0)
        QVERIFY(m_hub->knob({ { u"action"_s, u"drop"_s }, { u"path"_s, path }, { u"bytes"_s, dropAfter } }));
    ShopClient shop(m_hub->base());
    bool done = false;
    shop.catalog([&](bool gotOk, const QList<ShopItem>& items, const QString& text) {
        QCOMPARE(gotOk, ok);
        QCOMPARE(items.size(), rows);
        if (rows)
            QCOMPARE(items.last().id, rows - 1);
        QCOMPARE(text, message);
        done = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(done, 30000);
}

void tst_HubClients::oversizedReplies_data()
{
    QTest::addColumn<QString>("reader");
    // "over": past the cap, ending with the connection (no length to go by);
    // "announced": a length past the cap, then the body stalls; "under": a
    // good answer padded to the cap, with its length, which every reader
    // reads alike, so two of them stand for all.
    QTest::addColumn<QString>("shape");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("value");

    for (const auto& [reader, tooLarge] : tooLargeMessages())
        QTest::addRow("%s over", qPrintable(reader)) << reader << u"over"_s << false << tooLarge << QString();
    const QString typedTooLarge = u"服务器返回的数据过大，无法加载"_s;
    QTest::newRow("typed announced") << u"typed"_s << u"announced"_s << false << typedTooLarge << QString();
    QTest::newRow("room announced") << u"room"_s << u"announced"_s << false << typedTooLarge << QString();
    QTest::newRow("sessions announced") << u"sessions"_s << u"announced"_s << false << typedTooLarge << QString();
    QTest::newRow("room under") << u"room"_s << u"under"_s << true << QString() << u"k1"_s;
    QTest::newRow("typed under") << u"typed"_s << u"under"_s << true << QString() << u"7"_s;
}

void tst_HubClients::oversizedReplies()
{
    QFETCH(QString, reader);
    QFETCH(QString, shape);
    QFETCH(bool, ok);
    QFETCH(QString, message);
    QFETCH(QString, value);
    const ReaderCall call = readerCalls().value(reader);
    QVERIFY(call.run);

    // Blanks after the answer: JSON stays valid and a PNG ends before them,
    // so only the size tells a good answer from a bad one.
    const qint64 size = shape == u"under"_s ? hubreq::kMaxReplyBytes : hubreq::kMaxReplyBytes + 256 * 1024;
    const QByteArray body = call.answer + QByteArray(size - call.answer.size(), ' ');
    QVERIFY(m_hub->knob({ { u"action"_s, u"answer"_s }, { u"path"_s, call.path }, { u"status"_s, 200 },
        { u"bodyBase64"_s, QString::fromLatin1(body.toBase64()) },
        { u"contentType"_s, QString::fromLatin1(call.contentType) }, { u"contentLength"_s, shape != u"over"_s } }));
    if (shape == u"announced"_s)
        QVERIFY(m_hub->knob({ { u"action"_s, u"stall"_s }, { u"path"_s, call.path }, { u"bytes"_s, 1024 } }));

    QObject owner;
    bool done = false;
    bool gotOk = !ok;
    QString gotMessage;
    QString gotValue;
    call.run(m_hub->base(), &owner, [&](bool okArg, const QString& text, const QString& read) {
        gotOk = okArg;
        gotMessage = text;
        gotValue = read;
        done = true;
    });
    // The announced length alone ends the reply, long before the 10 s
    // transfer limit would.
    const int waitMs = shape == u"announced"_s ? 8000 : kWaitMs;
    QTRY_VERIFY_WITH_TIMEOUT(done, waitMs);
    QCOMPARE(gotOk, ok);
    QCOMPARE(gotMessage, message);
    QVERIFY2(!gotMessage.contains(u"再试"_s) && !gotMessage.contains(u"重试"_s), qPrintable(gotMessage));
    if (ok)
        QCOMPARE(gotValue, value);
}

void tst_HubClients::releaseCheck()
{
    QVERIFY(m_hub->knob({ { u"action"_s, u"answer"_s }, { u"path"_s, u"/api/releases/latest"_s }, { u"status"_s, 200 },
        { u"body"_s,
            QJsonObject { { u"version"_s, u"0.2.0"_s }, { u"download_url"_s, u""_s }, { u"notes"_s, 5 } } } }));
    UpdateChecker checker(m_hub->base());
    int done = 0;
    checker.checkOnce([&](bool ok, const UpdateInfo& info) {
        QVERIFY(!ok); // no download URL
        QCOMPARE(info.version, u"0.2.0"_s);
        QVERIFY(info.notes.isEmpty());
        ++done;
    });
    QTRY_COMPARE_WITH_TIMEOUT(done, 1, kWaitMs);
    const QJsonObject sent = m_hub->last(u"/api/releases/latest"_s, u"GET"_s);
    QVERIFY(!headersOf(sent).contains(u"authorization"_s));
    QVERIFY(!headersOf(sent).contains(u"content-type"_s));

    checker.checkOnce([&](bool ok, const UpdateInfo& info) {
        // Whatever the dev hub offers: a version and a URL, or nothing at all.
        QCOMPARE(ok, !info.version.isEmpty() && !info.download_url.isEmpty());
        ++done;
    });
    QTRY_COMPARE_WITH_TIMEOUT(done, 2, kWaitMs);
}

void tst_HubClients::endlessReplies_data()
{
    QTest::addColumn<QString>("reader");
    QTest::addColumn<QString>("shape");
    QTest::addColumn<QString>("message");
    // A trickle is cut for its time, which the next request may not take;
    // a body without end passes the cap again however often it is asked.
    for (const QString& shape : { u"trickle"_s, u"chunked"_s, u"burst"_s }) {
        for (const auto& [reader, cutMessage] : shape == u"trickle"_s ? cutMessages() : tooLargeMessages())
            QTest::addRow("%s %s", qPrintable(reader), qPrintable(shape)) << reader << shape << cutMessage;
    }
}

void tst_HubClients::endlessReplies()
{
    QFETCH(QString, reader);
    QFETCH(QString, shape);
    QFETCH(QString, message);
    const ReaderCall call = readerCalls().value(reader);
    QVERIFY(call.run);
    // A trickle is only ever ended by the deadline, shortened here; the
    // chunked stream must end at the cap long before its default.
    if (shape == u"trickle"_s)
        QVERIFY(hubreq::setRequestDeadlineForTest(1500));
    EndlessHub hub(shape);
    const CutLines cutLines;
    boundedreply::resetPeakForTest();

    QObject owner;
    bool done = false;
    bool gotOk = true;
    QString gotMessage;
    call.run(hub.base(), &owner, [&](bool ok, const QString& text, const QString&) {
        gotOk = ok;
        gotMessage = text;
        done = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(done, kWaitMs);
    QVERIFY(!gotOk);
    QCOMPARE(gotMessage, message);
    QCOMPARE(cutLines.lines().size(), 1);
    const QString line = cutLines.lines().first();
    if (shape == u"trickle"_s) {
        QVERIFY2(line.startsWith(u"[hub] 回复超时，已中止:"_s), qPrintable(line));
        return;
    }
    // Cut as soon as what had arrived passed the cap, before any of it was
    // taken in past the cap, however much one read brought.
    QVERIFY2(line.startsWith(u"[hub] 回复超过上限，已中止:"_s), qPrintable(line));
    const qint64 arrived = line.section(u' ', -1).toLongLong();
    QVERIFY2(arrived > hubreq::kMaxReplyBytes, qPrintable(line));
    QVERIFY2(boundedreply::peakTakenForTest() <= hubreq::kMaxReplyBytes,
        qPrintable(QString::number(boundedreply::peakTakenForTest())));
}

void tst_HubClients::destroyedInFlightRunsNoCallback()
{
    // A hub of its own, stopped at the end: any reply that outlived its
    // client would finish then and reach its callback.
    HubWorld world;
    QVERIFY2(world.isReady(), qPrintable(world.error()));
    // Every hub request hangs: the replies are still open when the clients go.
    QVERIFY(world.knob({ { u"action"_s, u"hang"_s }, { u"path"_s, u"/api/*"_s }, { u"count"_s, -1 } }));
    int called = 0;
    auto owner = std::make_unique<QObject>();
    const QString base = world.base();

    auto* room = new HubClient(base, owner.get());
    room->createRoom([&](bool, int, const RoomInfo&, const QString&) { ++called; });
    room->heartbeat(u"1"_s, [&](bool, int, const QString&) { ++called; });
    auto* uploader = new StatsUploader(base, owner.get());
    uploader->getJson(u"/api/friends"_s, u"t"_s, [&](bool, int, const QJsonDocument&) { ++called; });
    uploader->postReport(u"1"_s, {}, [&](bool, int) { ++called; });
    auto* auth = new AuthClient(base, owner.get());
    auth->verifyToken(u"t"_s, [&](bool, int, const AuthClient::AuthResult&, const QString&) { ++called; });
    auth->deleteAccount(u"t"_s, u"c"_s, [&](bool, int, const QString&) { ++called; });
    auto* checker = new UpdateChecker(base, owner.get());
    checker->checkOnce([&](bool, const UpdateInfo&) { ++called; });
    auto* wallet = makeClient<WalletClient>(base, u"t"_s, owner.get());
    wallet->my([&](bool, const WalletInfo&, const QString&) { ++called; });
    auto* club = makeClient<ClubClient>(base, u"t"_s, owner.get());
    club->members(
        1, [&](bool, const QList<ClubMemberRow>&, const ClubClient::PendingList&, const QString&) { ++called; });
    auto* gift = makeClient<GiftClient>(base, u"t"_s, owner.get());
    gift->wall([&](bool, int, const QHash<QString, int>&, const QList<WallRecord>&, const QString&) { ++called; });
    auto* shop = makeClient<ShopClient>(base, u"t"_s, owner.get());
    shop->buy(1, [&](bool, int, int, const QString&) { ++called; });
    auto* task = makeClient<TaskClient>(base, u"t"_s, owner.get());
    task->claimAll([&](bool, int, int, const QString&) { ++called; });
    const int expected = 12;
    QTRY_COMPARE_WITH_TIMEOUT(world.service().received(u"hub"_s).size(), expected, kWaitMs);

    // A sign-in whose key derivation is still running when the client goes.
    auto* deriving = new AuthClient(base, owner.get());
    deriving->registerAccount(
        u"late"_s, u"pw"_s, QString(), [&](bool, int, const AuthClient::AuthResult&, const QString&) { ++called; });

    owner.reset();
    QThreadPool::globalInstance()->waitForDone();
    QTest::qWait(300);
    // The derivation finished by now and sent nothing.
    QCOMPARE(world.requests(u"/api/auth/register"_s).size(), 0);
    QCOMPARE(world.service().received(u"hub"_s).size(), expected);
    world.service().stop();
    QTest::qWait(500);
    QCOMPARE(called, 0);
}

void tst_HubClients::picturesHoldNoRequestBack()
{
    // A long friend list asks for every row's picture at once. With the
    // pictures stuck at the hub, a request of another client still goes out
    // at once instead of waiting for their connections to time out.
    QVERIFY(m_hub->knob({ { u"action"_s, u"hang"_s }, { u"path"_s, u"/api/users/*"_s }, { u"count"_s, -1 } }));
    const qsizetype before = m_hub->service().received(u"hub"_s).size();
    AvatarFetcher avatars(m_hub->base());
    for (int uid = 1; uid <= 40; ++uid)
        avatars.fetch(uid, [](int, const QPixmap&) {});
    // A few pictures of a host download at once; the others wait for them.
    QTRY_COMPARE_WITH_TIMEOUT(
        m_hub->service().received(u"hub"_s).size(), before + webpicture::kMaxDownloadsPerHost, kWaitMs);

    StatsUploader uploader(m_hub->base());
    int status = -1;
    QElapsedTimer clock;
    clock.start();
    uploader.getJson(u"/api/releases/latest"_s, QString(), [&](bool, int s, const QJsonDocument&) { status = s; });
    QTRY_VERIFY_WITH_TIMEOUT(status != -1, kWaitMs);
    QVERIFY2(status > 0, "the hub's answer");
    // The pictures' connections give up after 10 s of silence.
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
}

void tst_HubClients::reachedPromptly(const QString& path, const QString& method, qint64 sentAt, const int& status)
{
    QTRY_VERIFY_WITH_TIMEOUT(status != -1, kWaitMs);
    const QJsonObject arrived = m_hub->last(path, method);
    QVERIFY2(!arrived.isEmpty(), qPrintable(u"never reached the hub; status %1"_s.arg(status)));
    const qint64 tookMs = arrived.value(u"time"_s).toInteger() - sentAt;
    QVERIFY2(tookMs < 1000, qPrintable(QString::number(tookMs)));
    QVERIFY(status > 0);
}

void tst_HubClients::presencePassesStalledRequests_data()
{
    QTest::addColumn<QString>("path");
    // Whose requests the hub sits on: other clients', or those the same
    // client sent before (the lobby's client lists, the session's polls).
    QTest::addColumn<bool>("ownStalled");
    for (const bool own : { false, true }) {
        const char* whose = own ? ", its own client's stalled" : "";
        QTest::addRow("session leave%s", whose) << u"/api/sessions/s1/leave"_s << own;
        QTest::addRow("session heartbeat%s", whose) << u"/api/sessions/s1/heartbeat"_s << own;
        QTest::addRow("room heartbeat%s", whose) << u"/api/rooms/k1/heartbeat"_s << own;
        QTest::addRow("sign-out%s", whose) << u"/api/auth/logout"_s << own;
    }
}

void tst_HubClients::presencePassesStalledRequests()
{
    // A busy hub leaves six requests unanswered (the lobby's refresh, a list,
    // a page's lookups). A request that keeps or ends the player's presence
    // still reaches the hub at once: queued behind them it would wait until
    // its own transfer limit ran out, and a lost leave leaves him listed in a
    // session he left.
    QFETCH(QString, path);
    QFETCH(bool, ownStalled);
    const QString base = m_hub->base();
    QVERIFY(m_hub->knob({ { u"action"_s, u"hang"_s }, { u"path"_s, u"/api/*"_s }, { u"count"_s, 6 } }));
    const qsizetype before = m_hub->service().received(u"hub"_s).size();
    SessionClient session(base);
    HubClient room(base);
    AuthClient auth(base);
    QObject stalled;
    if (ownStalled) {
        for (int i = 0; i < 6; ++i) {
            if (path.startsWith(u"/api/sessions/"_s))
                session.listSessions(QString(), [](bool, const QList<SessionSummary>&, int, int, const QString&) {});
            else if (path.startsWith(u"/api/rooms/"_s))
                room.getRoom(u"k0"_s, [](bool, int, const RoomInfo&, const QString&) {});
            else
                auth.verifyToken(u"t"_s, [](bool, int, const AuthClient::AuthResult&, const QString&) {});
        }
    } else {
        auto* lobby = new SessionClient(base, &stalled);
        lobby->listSessions(QString(), [](bool, const QList<SessionSummary>&, int, int, const QString&) {});
        auto* friends = new StatsUploader(base, &stalled);
        friends->getJson(u"/api/friends"_s, u"t"_s, [](bool, int, const QJsonDocument&) {});
        typedCalls().value(u"wallet"_s).run(base, u"t"_s, &stalled, [](bool, const QString&) {});
        auto* rooms = new HubClient(base, &stalled);
        rooms->getRoom(u"k0"_s, [](bool, int, const RoomInfo&, const QString&) {});
        auto* checker = new UpdateChecker(base, &stalled);
        checker->checkOnce([](bool, const UpdateInfo&) {});
        auto* account = new AuthClient(base, &stalled);
        account->verifyToken(u"t"_s, [](bool, int, const AuthClient::AuthResult&, const QString&) {});
    }
    QTRY_COMPARE_WITH_TIMEOUT(m_hub->service().received(u"hub"_s).size(), before + 6, kWaitMs);

    int status = -1;
    auto done = [&](bool, int s, const QString&) { status = s; };
    const qint64 sentAt = QDateTime::currentMSecsSinceEpoch();
    if (path.endsWith(u"/leave"_s))
        session.leaveSession(u"s1"_s, u"m1"_s, done);
    else if (path.startsWith(u"/api/sessions/"_s))
        session.heartbeat(u"s1"_s, u"m1"_s, u"machine"_s, -1, done);
    else if (path.startsWith(u"/api/rooms/"_s))
        room.heartbeat(u"k1"_s, done);
    else
        auth.logout(u"t"_s, [&](bool, int s, const AuthClient::AuthResult&, const QString&) { status = s; });
    reachedPromptly(path, u"POST"_s, sentAt, status);
}

void tst_HubClients::noClientWaitsBehindAnother_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("session join") << u"/api/sessions/s1/join"_s;
    QTest::newRow("purchase") << u"/api/shop/buy"_s;
    QTest::newRow("friends list") << u"/api/friends"_s;
    QTest::newRow("room lookup") << u"/api/rooms/k1"_s;
    QTest::newRow("token check") << u"/api/auth/me"_s;
    QTest::newRow("release check") << u"/api/releases/latest"_s;
}

void tst_HubClients::noClientWaitsBehindAnother()
{
    // A busy hub sits on six requests of each of three clients (the lobby's
    // refresh, a window's list, the wallet). A request of any other client
    // still reaches the hub at once: queued behind theirs, it waited until
    // its own transfer limit ran out, and a join or a purchase failed.
    QFETCH(QString, path);
    const QString base = m_hub->base();
    for (const QString& stalledPath : { u"/api/sessions"_s, u"/api/busy"_s, u"/api/wallet"_s })
        QVERIFY(m_hub->knob(
            { { u"action"_s, u"hang"_s }, { u"method"_s, u"GET"_s }, { u"path"_s, stalledPath }, { u"count"_s, -1 } }));
    const qsizetype before = m_hub->service().received(u"hub"_s).size();
    QObject others;
    auto* lobby = new SessionClient(base, &others);
    auto* lists = new StatsUploader(base, &others);
    auto* wallet = makeClient<WalletClient>(base, u"t"_s, &others);
    constexpr int kStalledEach = 6;
    for (int i = 0; i < kStalledEach; ++i) {
        lobby->listSessions(QString(), [](bool, const QList<SessionSummary>&, int, int, const QString&) {});
        lists->getJson(u"/api/busy"_s, u"t"_s, [](bool, int, const QJsonDocument&) {});
        wallet->my([](bool, const WalletInfo&, const QString&) {});
    }
    // As many as Qt lets one manager have at a host: six.
    QTRY_VERIFY_WITH_TIMEOUT(m_hub->service().received(u"hub"_s).size() >= before + 6, kWaitMs);

    int status = -1;
    QObject mine;
    const qint64 sentAt = QDateTime::currentMSecsSinceEpoch();
    if (path.startsWith(u"/api/sessions/"_s)) {
        (new SessionClient(base, &mine))
            ->joinSession(
                u"s1"_s, u"machine"_s, [&](bool, int s, const SessionCredentials&, const QString&) { status = s; });
    } else if (path == u"/api/shop/buy"_s) {
        typedCalls().value(u"shop"_s).run(base, u"t"_s, &mine, [&](bool, const QString&) { status = 1; });
    } else if (path == u"/api/friends"_s) {
        (new StatsUploader(base, &mine))->getJson(path, u"t"_s, [&](bool, int s, const QJsonDocument&) { status = s; });
    } else if (path.startsWith(u"/api/rooms/"_s)) {
        (new HubClient(base, &mine))->getRoom(u"k1"_s, [&](bool, int s, const RoomInfo&, const QString&) {
            status = s;
        });
    } else if (path == u"/api/auth/me"_s) {
        (new AuthClient(base, &mine))
            ->verifyToken(u"t"_s, [&](bool, int s, const AuthClient::AuthResult&, const QString&) { status = s; });
    } else {
        (new UpdateChecker(base, &mine))->checkOnce([&](bool, const UpdateInfo&) { status = 1; });
    }
    reachedPromptly(path, QString(), sentAt, status);
    if (QTest::currentTestFailed())
        return;
    // None of the stalled clients waited behind another either.
    QTRY_COMPARE_WITH_TIMEOUT(m_hub->service().received(u"hub"_s).size(), before + 3 * kStalledEach + 1, kWaitMs);
}

void tst_HubClients::silentHubTimesOut()
{
    // The hub accepts and never answers: every client gives up after 10 s
    // without data, as if no answer had come at all.
    QVERIFY(m_hub->knob({ { u"action"_s, u"hang"_s }, { u"path"_s, u"/api/*"_s }, { u"count"_s, -1 } }));
    const QString base = m_hub->base();
    QElapsedTimer clock;
    clock.start();
    QList<qint64> endedAfter;
    QStringList messages;
    auto ended = [&](const QString& message) {
        endedAfter << clock.elapsed();
        messages << message;
    };
    HubClient room(base);
    room.heartbeat(u"1"_s, [&](bool, int status, const QString& m) {
        QCOMPARE(status, 0);
        ended(m);
    });
    AuthClient auth(base);
    auth.verifyToken(u"t"_s, [&](bool, int status, const AuthClient::AuthResult&, const QString& m) {
        QCOMPARE(status, 0);
        ended(m);
    });
    StatsUploader uploader(base);
    uploader.getJson(u"/api/friends"_s, u"t"_s, [&](bool ok, int status, const QJsonDocument&) {
        QVERIFY(!ok);
        QCOMPARE(status, 0);
        ended(QString());
    });
    QObject owner;
    typedCalls().value(u"task"_s).run(base, u"t"_s, &owner, [&](bool, const QString& m) { ended(m); });
    QTRY_COMPARE_WITH_TIMEOUT(endedAfter.size(), 4, kHubWaitMs);
    for (const qint64 ms : std::as_const(endedAfter))
        QVERIFY2(ms >= 8000, qPrintable(QString::number(ms)));
    QVERIFY(messages.contains(u"暂时连不上服务器，请稍后再试"_s));
    QVERIFY(messages.contains(u"这个软件还没设置好服务器，请联系给您装软件的人，配置好后重新打开"_s));
}

QTEST_MAIN(tst_HubClients)
#include "tst_HubClients.moc"
