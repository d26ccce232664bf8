// The facade's GME engine with the stand-in SDK loaded at run time: set-up
// and poll, joins with a local or a server auth buffer on a voice room server
// of the test's own, the 15 s guard, pending leaves, results and refusals,
// forbidden microphones, levels, and events arriving from the SDK's thread.
#include "VoiceRoomServer.h"
#include "VoiceTestSupport.h"
#include "gameaccess/SecConfig.h"
#include "platform/RuntimeLibrary.h"
#include "voice/GmeClient.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <memory>

using namespace Qt::StringLiterals;
using voicetest::AppFolder;
using voicetest::nextJoinResult;

namespace {

constexpr char kRoom[] = "qzvv_515151";

} // namespace

class TestGmeClientSdk : public QObject {
    Q_OBJECT

    VoiceRoomServer server;
    GmeClient* g = nullptr;
    std::unique_ptr<AppFolder> folder;
    int (*control)(const char*) = nullptr;
    long long (*query)(const char*) = nullptr;
    const QString me = voicetest::openIdOf(u"carol"_s);

    QJsonArray membersOf(const QString& room)
    {
        return server.state().value("rooms").toObject().value(VoiceRoomServer::gmeRoom(room)).toArray();
    }

    void fire(int type, const QString& data)
    {
        control(QJsonDocument(QJsonObject { { "cmd", "fire" }, { "type", type }, { "data", data } })
                    .toJson(QJsonDocument::Compact)
                    .constData());
    }

    void joinLocal(QSignalSpy& results)
    {
        QVERIFY(g->enterRoom(kRoom));
        QVERIFY(g->entering);
        QVERIFY(!g->processEngineActive());
        const auto outcome = nextJoinResult(results);
        QVERIFY2(outcome.ok, qPrintable(outcome.desc));
        QCOMPARE(outcome.desc, QString());
        QVERIFY(g->inRoom);
        QTRY_COMPARE(membersOf(kRoom).size(), 1);
    }

private slots:
    void initTestCase()
    {
        testenv::isolateUserFolders();
        vtq::sec::initSecConfig();
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        server.setGmeKeys([] { return VoiceRoomServer::GmeKeys { vtq::sec::gmeAppId(), vtq::sec::gmeAuthKey() }; });
        qputenv("GMESTUB_VOICE_ADDR", u"127.0.0.1:%1"_s.arg(server.port()).toUtf8());
        qputenv("QZVVOICE_WS_URL", server.url().toUtf8());
        folder = std::make_unique<AppFolder>(QStringLiteral(QZVVOICE_BIN), QStringLiteral(GMESDK_LIB));
        const auto library = kestal::platform::RuntimeLibrary::open(GMESDK_LIB);
        QVERIFY(library);
        control = reinterpret_cast<int (*)(const char*)>(library->symbol("gmestub_control"));
        query = reinterpret_cast<long long (*)(const char*)>(library->symbol("gmestub_query"));
        QVERIFY(control && query);
        g = GmeClient::instance();
        QVERIFY(g->setup(me));
        QVERIFY(g->ctx);
        QVERIFY(!g->processOnly);
        QCOMPARE(g->openId, me);
    }

    void cleanup()
    {
        g->exitRoom();
        if (g->entering && !g->processEngineActive()) {
            fire(1, u"{\"result\":0}"_s);
            QTRY_VERIFY(!g->entering);
            g->exitRoom();
        }
        control(R"({"cmd":"reset"})");
        voicetest::resetFacade();
        server.reset();
        QVERIFY(g->setup(me));
        QTRY_COMPARE(query("in_room"), 0LL);
    }

    void cleanupTestCase()
    {
        g->shutdownEngines();
        folder.reset();
    }

    // The SDK is initialised once per openid and polled every 100 ms.
    void setupAndPoll()
    {
        const long long inits = query("inits");
        QVERIFY(g->setup(me));
        QCOMPARE(query("inits"), inits);
        const long long polls = query("polls");
        QTRY_VERIFY(query("polls") >= polls + 3);

        control(R"({"cmd":"codes","init":7})");
        QVERIFY(!g->setup(u"99999"_s));
        QCOMPARE(g->openId, me);
    }

    // A join with the locally generated auth buffer reaches the voice
    // service, turns the speaker on and leaves again.
    void joinWithLocalAuthBuffer()
    {
        QSignalSpy results(g, &GmeClient::joinResult);
        joinLocal(results);
        QCOMPARE(membersOf(kRoom).at(0).toObject().value("identity").toString(), me);
        QCOMPARE(query("speaker"), 1LL);
        g->exitRoom();
        QVERIFY(!g->inRoom);
        QTRY_COMPARE(membersOf(kRoom).size(), 0);
    }

    // The server's buffer (not a JWT) goes to the SDK as it is; the voice
    // service checks it like its own.
    void serverBufferRouting_data()
    {
        QTest::addColumn<QByteArray>("ticket");
        QTest::addColumn<bool>("toProcess");
        QTest::newRow("jwt") << QByteArray("eyJhbGciOi.eyJyb29tIjoi.c2ln") << true;
        QTest::newRow("eyJ with one dot") << QByteArray("eyJhbGciOi.c2ln") << false;
        QTest::newRow("eyJ with three dots") << QByteArray("eyJa.b.c.d") << false;
        QTest::newRow("eyJ with a zero byte") << QByteArray("eyJa.b\0.c", 9) << false;
        QTest::newRow("gme buffer") << QByteArray("gme1.abc.def") << false;
    }

    void serverBufferRouting()
    {
        QFETCH(QByteArray, ticket);
        QFETCH(bool, toProcess);
        control(R"({"cmd":"offline","on":true})");
        const long long enters = query("enters");
        QVERIFY(g->enterRoomWithAuth(kRoom, ticket));
        QCOMPARE(g->processEngineActive(), toProcess);
        QCOMPARE(query("enters"), enters + (toProcess ? 0 : 1));
    }

    // A server buffer issued for this openid joins; one for another is refused.
    void serverBufferIsChecked()
    {
        QSignalSpy results(g, &GmeClient::joinResult);
        const VoiceRoomServer::GmeKeys keys { vtq::sec::gmeAppId(), vtq::sec::gmeAuthKey() };
        QVERIFY(g->enterRoomWithAuth(kRoom, VoiceRoomServer::makeGmeBuffer(keys, kRoom, u"55555"_s, 60)));
        auto outcome = nextJoinResult(results);
        QCOMPARE(outcome.ok, false);
        QVERIFY(outcome.desc.contains(u"7015"_s));
        QVERIFY(g->enterRoomWithAuth(kRoom, VoiceRoomServer::makeGmeBuffer(keys, kRoom, me, 60)));
        outcome = nextJoinResult(results);
        QVERIFY2(outcome.ok, qPrintable(outcome.desc));
    }

    // While a join is pending a second one is refused and the guard is not
    // restarted; the guard ends it with an exit and "连接语音服务器超时"; a
    // result after that changes nothing; 1001 is no outcome.
    void pendingJoinAndGuard()
    {
        QSignalSpy results(g, &GmeClient::joinResult);
        QSignalSpy events(g, &GmeClient::event);
        control(R"({"cmd":"offline","on":true})");
        // Under 2 s the guard is a precise timer, which never fires early:
        // counted from the first join it ends it no sooner than kGuardMs
        // after, and a guard restarted by the second try no sooner than
        // kGuardMs after that. The try comes halfway, which leaves a slow
        // machine half the guard either way.
        constexpr int kGuardMs = 1900;
        QVERIFY(GmeClient::setJoinTimeoutForTest(kGuardMs));
        const long long exits = query("exits");
        QElapsedTimer sinceJoin;
        qint64 ended = -1;
        const QObject scope;
        connect(g, &GmeClient::joinResult, &scope, [&] {
            if (ended < 0)
                ended = sinceJoin.elapsed();
        });
        sinceJoin.start();
        QVERIFY(g->enterRoom(kRoom));
        const long long enters = query("enters");
        QTest::qWait(kGuardMs / 2);
        QVERIFY(g->entering);
        const qint64 secondTry = sinceJoin.elapsed();
        QVERIFY(!g->enterRoom(kRoom));
        QVERIFY(!g->doEnterRoom(kRoom, "buffer"));
        QCOMPARE(query("enters"), enters);
        fire(1, u"{\"result\":1001}"_s);
        QTRY_COMPARE(events.size(), 1);

        // The guard's is the only outcome.
        const auto outcome = nextJoinResult(results);
        QCOMPARE(outcome.ok, false);
        QCOMPARE(outcome.desc, u"连接语音服务器超时"_s);
        QVERIFY2(ended >= kGuardMs && ended < secondTry + kGuardMs,
            qPrintable(u"ended %1 ms after the join, tried again at %2 ms"_s.arg(ended).arg(secondTry)));
        QCOMPARE(query("exits"), exits + 1);
        QVERIFY(!g->entering);

        fire(1, u"{\"result\":0}"_s);
        QTRY_COMPARE(events.size(), 2);
        QTest::qWait(50);
        QCOMPARE(results.size(), 0);
        QVERIFY(!g->inRoom);
    }

    // A leave while the join is pending: the success leaves at once and is
    // still reported as a success.
    void leaveDuringPendingJoin()
    {
        QSignalSpy results(g, &GmeClient::joinResult);
        server.knob({ { "knob", "delay_join" }, { "ms", 400 } });
        QVERIFY(g->enterRoom(kRoom));
        g->exitRoom();
        QVERIFY(g->entering);
        const auto outcome = nextJoinResult(results);
        QVERIFY(outcome.ok);
        QCOMPARE(outcome.desc, QString());
        QVERIFY(!g->inRoom);
        QTRY_COMPARE(membersOf(kRoom).size(), 0);
    }

    // A refused join reports the event's own text, at most 120 characters.
    void refusedJoin()
    {
        QSignalSpy results(g, &GmeClient::joinResult);
        server.knob({ { "knob", "refuse_join" } });
        QVERIFY(g->enterRoom(kRoom));
        auto outcome = nextJoinResult(results);
        QCOMPARE(outcome.ok, false);
        QCOMPARE(QJsonDocument::fromJson(outcome.desc.toUtf8()).object().value("result").toInt(), 7015);

        control(R"({"cmd":"offline","on":true})");
        QVERIFY(g->enterRoom(kRoom));
        const QString longText = u"{\"result\":5,\"error_info\":\"%1\"}"_s.arg(QString(200, u'长'));
        fire(1, longText);
        outcome = nextJoinResult(results);
        QCOMPARE(outcome.desc, longText.left(120));
        QVERIFY(!g->inRoom);
    }

    // Forbid events: another member's changes only the signal; the own one
    // the flag; an acknowledgement nothing but the event.
    void forbidEvents()
    {
        QSignalSpy forbids(g, &GmeClient::forbidChanged);
        QSignalSpy events(g, &GmeClient::event);
        fire(6000, u"{\"isACK\":false,\"ReceiverID\":\"777\",\"OperateValue\":true,\"SenderID\":\"1\"}"_s);
        QVERIFY(forbids.wait(3000));
        QCOMPARE(forbids.takeFirst(), (QList<QVariant> { u"777"_s, true, u"1"_s }));
        QVERIFY(!g->micForbidden);
        fire(6000, u"{\"isACK\":true,\"ReceiverID\":\"%1\",\"OperateValue\":true}"_s.arg(me));
        QTRY_COMPARE(events.size(), 2);
        QTest::qWait(50);
        QCOMPARE(forbids.size(), 0);
        fire(6000, u"{\"ReceiverID\":\"%1\",\"OperateValue\":true}"_s.arg(me));
        QVERIFY(forbids.wait(3000));
        QVERIFY(g->micForbidden);
    }

    // A server mute of the own microphone: the SDK reports it, and switching
    // the microphone on answers 6999, which leaves it off and forbidden.
    void forbiddenMicrophone()
    {
        QSignalSpy results(g, &GmeClient::joinResult);
        QSignalSpy forbids(g, &GmeClient::forbidChanged);
        joinLocal(results);
        g->setMic(true);
        QVERIFY(g->micWanted);
        QTRY_VERIFY(
            !membersOf(kRoom).at(0).toObject().value("tracks").toArray().at(0).toObject().value("muted").toBool(true));
        QVERIFY(server.muteMember(me, VoiceRoomServer::gmeRoom(kRoom), true, QString()));
        QVERIFY(forbids.wait(3000));
        QCOMPARE(forbids.at(0).at(0).toString(), me);
        QVERIFY(g->micForbidden);
        g->setMic(true);
        QVERIFY(!g->micWanted);
        QVERIFY(g->micForbidden);
        QVERIFY(server.muteMember(me, VoiceRoomServer::gmeRoom(kRoom), false, QString()));
        QTRY_VERIFY(!g->micForbidden);
        g->setMic(true);
        QVERIFY(g->micWanted);
    }

    // Levels follow the voice service's active speakers; forbidding another
    // member reaches that member through the service.
    void levelsAndForbidMember()
    {
        QSignalSpy results(g, &GmeClient::joinResult);
        joinLocal(results);
        const QString dave = voicetest::openIdOf(u"dave"_s);
        QProcess peer;
        peer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        peer.start(QStringLiteral(GMEPEER_BIN), { vtq::sec::gmeAppId(), vtq::sec::gmeAuthKey(), dave, kRoom });
        QVERIFY(peer.waitForStarted());
        // A sanitizer build of the peer takes seconds to load and join. Its
        // microphone track is published only after the join: a forbid that
        // reaches the service before it finds no track to mute, as with the
        // real service, so wait for both members' tracks.
        const auto publishers = [this] {
            const QJsonArray members = membersOf(kRoom);
            return std::count_if(members.begin(), members.end(),
                [](const QJsonValue& m) { return !m.toObject().value("tracks").toArray().isEmpty(); });
        };
        QTRY_COMPARE_WITH_TIMEOUT(publishers(), 2, 30000);

        g->setMic(true);
        server.knob({ { "knob", "speakers" }, { "room", VoiceRoomServer::gmeRoom(kRoom) },
            { "identities", QJsonArray { me, dave } } });
        QTRY_COMPARE(g->micLevel(), 40);
        QCOMPARE(g->peerLevel(dave), 40);
        QCOMPARE(g->peerLevel(u"12345"_s), 0);

        QSignalSpy events(g, &GmeClient::event);
        QVERIFY(g->forbidMember(dave, true));
        QByteArray peerOut;
        const QByteArray forbidden = "\\\"ReceiverID\\\":\\\"" + dave.toLatin1() + "\\\"";
        QTRY_VERIFY_WITH_TIMEOUT((peerOut += peer.readAllStandardOutput()).contains(forbidden), 30000);
        QTRY_VERIFY(std::any_of(events.begin(), events.end(), [](const QList<QVariant>& e) {
            return e.at(0).toInt() == 6000 && e.at(1).toString().contains("isACK\":true");
        }));
        peer.closeWriteChannel();
        QVERIFY(peer.waitForFinished(5000));
        g->exitRoom();
        QCOMPARE(g->micLevel(), 0);
        QVERIFY(!g->forbidMember(dave, false));
    }

    void authBufferFailure()
    {
        control(R"({"cmd":"codes","genauth":0})");
        const long long enters = query("enters");
        QVERIFY(!g->enterRoom(kRoom));
        QCOMPARE(query("enters"), enters);
        control(R"({"cmd":"reset"})");
        control(R"({"cmd":"codes","enter":9})");
        QVERIFY(!g->enterRoom(kRoom));
        QVERIFY(!g->entering);
    }

    // Events fired from the SDK's thread while the GUI thread reads levels and
    // flags: every event arrives, in order, on the GUI thread.
    void eventsFromTheSdkThread()
    {
        QSignalSpy results(g, &GmeClient::joinResult);
        joinLocal(results);
        int seen = 0;
        int last = -1;
        bool ordered = true;
        const QMetaObject::Connection c = connect(g, &GmeClient::event, this, [&](int type, const QString& json) {
            if (type != 1020)
                return;
            QVERIFY(QThread::currentThread() == qApp->thread());
            const int n = QJsonDocument::fromJson(json.toUtf8()).object().value("n").toInt();
            ordered = ordered && n == last + 1;
            last = n;
            ++seen;
        });
        constexpr int kEvents = 2000;
        for (int i = 0; i < kEvents; ++i) {
            fire(1020, u"{\"n\":%1,\"u\":{\"openid\":\"%2\",\"volume\":40}}"_s.arg(i).arg(me));
            if (i % 100 == 0) {
                g->micLevel();
                g->peerLevel(me);
                QCoreApplication::processEvents();
            }
        }
        QTRY_COMPARE(seen, kEvents);
        QVERIFY(ordered);
        disconnect(c);
    }
};

QTEST_MAIN(TestGmeClientSdk)
#include "tst_gmeclient_sdk.moc"
