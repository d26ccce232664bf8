// The facade's voice-process engine with the real qzvvoice on a voice room
// server of the test's own, and with a misbehaving stand-in where a fault
// must be forced: start, pending and guards, time-outs, crash restarts and
// the crash loop, the output cap, and the end at shut-down.
#include "VoiceRoomServer.h"
#include "VoiceTestSupport.h"
#include "base/Clock.h"
#include "platform/Processes.h"
#include "voice/GmeClient.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <optional>

using namespace Qt::StringLiterals;
using voicetest::AppFolder;
using voicetest::nextJoinResult;

namespace {

constexpr char kRoom[] = "qzvv_424242";

// Captures the facade's log lines, for the lines the text prescribes.
QStringList g_log;
QtMessageHandler g_previous = nullptr;
void capture(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    g_log << message;
    if (g_previous)
        g_previous(type, context, message);
}

bool logHas(const QString& fragment)
{
    for (const QString& line : std::as_const(g_log)) {
        if (line.contains(fragment))
            return true;
    }
    return false;
}

} // namespace

class TestGmeClientProcess : public QObject {
    Q_OBJECT

    VoiceRoomServer server;
    GmeClient* g = nullptr;

    QJsonArray membersOf(const QString& room) { return server.state().value("rooms").toObject().value(room).toArray(); }

    QByteArray ticket(const QString& identity = u"alice"_s) { return server.issueTicket(kRoom, identity).toLatin1(); }

    // Joins the real process into kRoom and waits for the outcome.
    void joinReal(QSignalSpy& results)
    {
        QVERIFY(g->enterRoomWithAuth(kRoom, ticket()));
        QVERIFY(g->entering);
        QVERIFY(g->processEngineActive());
        const auto outcome = nextJoinResult(results);
        QVERIFY2(outcome.ok, qPrintable(outcome.desc));
        QVERIFY(g->inRoom);
        QVERIFY(!g->entering);
    }

    // The facade keeps the times of its last crashes for the whole program:
    // every test that crashes starts an hour past anything earlier.
    qint64 freshCrashClock()
    {
        static qint64 next = Clock::nowMSecs() + 24 * 3600 * 1000LL;
        next += 3600 * 1000LL;
        Clock::setNowForTest(next);
        return next;
    }

    void crashChild()
    {
        const qint64 pid = g->childProcessId();
        QVERIFY(pid > 0);
        QVERIFY(kestal::platform::terminateProcess(std::uint32_t(pid), false));
    }

private slots:
    void initTestCase()
    {
        testenv::isolateUserFolders();
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        qputenv("QZVVOICE_WS_URL", server.url().toUtf8());
        qputenv("QZVVOICE_DEV_FAKE_MIC", "1");
        g = GmeClient::instance();
        g_previous = qInstallMessageHandler(capture);
    }

    void cleanup()
    {
        voicetest::resetFacade();
        for (const char* name : { "KESTAL_FAKEVOICE_MODE", "KESTAL_FAKEVOICE_LOG", "KESTAL_FAKEVOICE_AUDIO_ERROR",
                 "KESTAL_FAKEVOICE_MIC_ERROR", "QZVVOICE_MIC_DEV" })
            qunsetenv(name);
        server.reset();
        g_log.clear();
    }

    void cleanupTestCase() { qInstallMessageHandler(g_previous); }

    // Without the voice SDK the facade works through the voice process only.
    void setupWithoutSdkIsProcessOnly()
    {
        AppFolder folder(QStringLiteral(QZVVOICE_BIN));
        QVERIFY(g->setup(u"123456"_s));
        QVERIFY(g->processOnly);
        QCOMPARE(g->openId, u"123456"_s);
        QVERIFY(!g->ctx);
    }

    // One process serves every join: started at the first, the enter line
    // written once it runs, the second join reusing it at once.
    void joinLeaveAndJoinAgain()
    {
        AppFolder folder(QStringLiteral(QZVVOICE_BIN));
        QSignalSpy results(g, &GmeClient::joinResult);
        QVERIFY(g->childProcessId() == 0);
        joinReal(results);
        const qint64 pid = g->childProcessId();
        QVERIFY(pid > 0);
        QVERIFY(logHas(u"[voice] qzvvoice started pid="_s));
        QVERIFY(logHas(u"[voice] enter eng=lk room= qzvv_424242 jwt_bytes="_s));
        QTRY_COMPARE(membersOf(kRoom).size(), 1);
        // The ticket itself never reaches the log.
        QVERIFY(!logHas(QString::fromLatin1(ticket())));

        g->exitRoom();
        QVERIFY(!g->inRoom);
        QVERIFY(!g->processEngineActive());
        QTRY_COMPARE(membersOf(kRoom).size(), 0);

        joinReal(results);
        QCOMPARE(g->childProcessId(), pid);
        QCOMPARE(results.size(), 0);
    }

    // Levels, microphone and peer events of the process become the facade's
    // levels, flags and GME-shaped events.
    void levelsMicAndPeerEvents()
    {
        AppFolder folder(QStringLiteral(QZVVOICE_BIN));
        QSignalSpy results(g, &GmeClient::joinResult);
        QSignalSpy events(g, &GmeClient::event);
        joinReal(results);
        const QString me = voicetest::openIdOf(u"alice"_s);

        g->setMic(true);
        QVERIFY(g->micWanted);
        // The published microphone track shows on the server.
        QTRY_VERIFY(!membersOf(kRoom).at(0).toObject().value("tracks").toArray().isEmpty());
        server.knob({ { "knob", "speakers" }, { "room", kRoom }, { "identities", QJsonArray { "alice" } } });
        QTRY_COMPARE(g->micLevel(), 40);
        QCOMPARE(g->peerLevel(me), 0);

        // A second member: a bare qzvvoice joined as bob, whose microphone
        // goes on, off and on again.
        QProcess bob;
        bob.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        bob.start(QStringLiteral(QZVVOICE_BIN), {});
        QVERIFY(bob.waitForStarted());
        bob.write(QJsonDocument(QJsonObject { { "cmd", "enter" }, { "room", kRoom },
                                    { "token", QString::fromLatin1(ticket(u"bob"_s)) } })
                      .toJson(QJsonDocument::Compact)
            + '\n');
        QTRY_COMPARE(membersOf(kRoom).size(), 2);
        bob.write(R"({"cmd":"mic","on":true})"
                  "\n");
        QTRY_COMPARE(membersOf(kRoom).at(0).toObject().value("tracks").toArray().size()
                + membersOf(kRoom).at(1).toObject().value("tracks").toArray().size(),
            2);
        bob.write(R"({"cmd":"mic","on":false})"
                  "\n");
        bob.write(R"({"cmd":"mic","on":true})"
                  "\n");
        const QString bobId = voicetest::openIdOf(u"bob"_s);
        QTRY_VERIFY(std::any_of(events.begin(), events.end(),
            [&](const QList<QVariant>& e) { return e.at(0).toInt() == 8 && e.at(1).toString().contains(bobId); }));
        QVERIFY(std::any_of(events.begin(), events.end(), [&](const QList<QVariant>& e) {
            return e.at(0).toInt() == 4
                && e.at(1).toString() == u"{\"event_id\":5,\"user_list\":[\"%1\"]}"_s.arg(bobId);
        }));
        server.knob({ { "knob", "speakers" }, { "room", kRoom }, { "identities", QJsonArray { "bob" } } });
        QTRY_COMPARE(g->peerLevel(bobId), 40);
        QCOMPARE(g->micLevel(), 0);
        QCOMPARE(g->peerLevel(QString()), 0);
        bob.closeWriteChannel();
        QVERIFY(bob.waitForFinished(5000));

        // The server mutes the own track: forbidden, and the wish is dropped.
        QSignalSpy forbids(g, &GmeClient::forbidChanged);
        server.knob({ { "knob", "mute" }, { "identity", "alice" }, { "room", kRoom }, { "muted", true } });
        QVERIFY(forbids.wait(5000));
        QCOMPARE(forbids.at(0).at(1).toBool(), true);
        QVERIFY(g->micForbidden);
        QVERIFY(!g->micWanted);
        QVERIFY(!g->forbidMember(bobId, true));
        QVERIFY(logHas(u"[voice] forbidMember on livekit engine: pending hub voice-mute wiring"_s));

        g->exitRoom();
        QCOMPARE(g->micLevel(), 0);
        QCOMPARE(g->peerLevel(bobId), 0);
    }

    // A microphone the process could not open: the facade says why (the
    // error the process logged, or what it said at its start about its
    // audio), clears the wish and withdraws it from the process as well, so
    // a reconnect cannot open it behind a button that reads off. The real
    // program is told of a recording device that does not exist.
    void microphoneThatDoesNotOpen_data()
    {
        QTest::addColumn<bool>("real");
        QTest::addColumn<QString>("audioError");
        QTest::addColumn<QString>("micError");
        QTest::addColumn<QString>("unavailable");
        QTest::addColumn<QString>("reason");
        const QString none = u"未检测到麦克风"_s;
        const QString denied = u"麦克风未获授权，请在系统设置中允许本软件使用麦克风"_s;
        const QString other = u"麦克风没能打开，请检查麦克风后再试"_s;
        QTest::newRow("qzvvoice without its recording device")
            << true << QString() << u"no mic device"_s << none << none;
        QTest::newRow("refused by the system")
            << false << QString() << u"audio capture access denied (0x80070005)"_s << QString() << denied;
        QTest::newRow("another failure") << false << QString() << u"no local participant"_s << QString() << other;
        QTest::newRow("no audio layer, not allowed")
            << false << u"permission denied by the privacy settings"_s << u"no mic device"_s << denied << denied;
    }

    void microphoneThatDoesNotOpen()
    {
        QFETCH(bool, real);
        QFETCH(QString, audioError);
        QFETCH(QString, micError);
        QFETCH(QString, unavailable);
        QFETCH(QString, reason);
        testenv::TempFolder scratch;
        const QString commands = scratch.file(u"commands.log"_s);
        if (real) {
            qputenv("QZVVOICE_MIC_DEV", "kestal-no-such-microphone");
        } else {
            qputenv("KESTAL_FAKEVOICE_AUDIO_ERROR", audioError.toUtf8());
            qputenv("KESTAL_FAKEVOICE_MIC_ERROR", micError.toUtf8());
            qputenv("KESTAL_FAKEVOICE_LOG", QFile::encodeName(commands));
        }
        AppFolder folder(real ? QStringLiteral(QZVVOICE_BIN) : QStringLiteral(FAKEVOICE_BIN));
        QSignalSpy results(g, &GmeClient::joinResult);
        QSignalSpy failed(g, &GmeClient::micFailed);
        joinReal(results);
        QCOMPARE(g->micUnavailable, unavailable);

        g->setMic(true);
        QVERIFY(g->micWanted);
        QVERIFY(failed.wait(10000));
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed.at(0).at(0).toString(), reason);
        QCOMPARE(g->micFailure, reason);
        QVERIFY(!g->micWanted);
        QVERIFY(logHas(u"[voice][child] mic publish failed: "_s + micError));
        if (real) {
            QTest::qWait(300);
            QVERIFY(membersOf(kRoom).at(0).toObject().value("tracks").toArray().isEmpty());
        } else {
            QTRY_VERIFY(testenv::readFile(commands).endsWith("{\"cmd\":\"mic\",\"on\":true}\n"
                                                             "{\"cmd\":\"mic\",\"on\":false}\n"));
        }

        // Asked again, it is tried and told again.
        failed.clear();
        g->setMic(true);
        QVERIFY(g->micFailure.isEmpty());
        QVERIFY(failed.wait(10000));
        QCOMPARE(failed.at(0).at(0).toString(), reason);
    }

    // A join while one is under way or a room is held is refused without
    // touching the one in place.
    void secondJoinIsRefused()
    {
        AppFolder folder(QStringLiteral(QZVVOICE_BIN));
        QSignalSpy results(g, &GmeClient::joinResult);
        g->lkEnter(kRoom, ticket());
        g->lkEnter(u"qzvv_other"_s, ticket());
        auto outcome = nextJoinResult(results);
        QCOMPARE(outcome.ok, false);
        QCOMPARE(outcome.desc, u"正在连接语音，稍候"_s);
        QVERIFY(g->entering);
        outcome = nextJoinResult(results);
        QVERIFY(outcome.ok);
        g->lkEnter(u"qzvv_other"_s, ticket());
        outcome = nextJoinResult(results);
        QCOMPARE(outcome.desc, u"正在连接语音，稍候"_s);
        QVERIFY(g->inRoom);
    }

    // No answer within the guard: exit, "连接语音服务器超时"; the join the
    // process still completes afterwards changes nothing.
    void joinTimeoutIgnoresTheLateResult()
    {
        AppFolder folder(QStringLiteral(QZVVOICE_BIN));
        QSignalSpy results(g, &GmeClient::joinResult);
        QVERIFY(GmeClient::setJoinTimeoutForTest(300));
        server.knob({ { "knob", "delay_join" }, { "ms", 1500 } });
        g->lkEnter(kRoom, ticket());
        const auto outcome = nextJoinResult(results);
        QCOMPARE(outcome.ok, false);
        QCOMPARE(outcome.desc, u"连接语音服务器超时"_s);
        QVERIFY(logHas(u"[voice] enter timeout room= qzvv_424242"_s));
        QVERIFY(!g->entering);
        QVERIFY(!g->processEngineActive());
        // The late join still happens (a slow start under a sanitizer takes
        // over a second); its answer and the leave after it must change nothing.
        QTRY_COMPARE_WITH_TIMEOUT(server.state().value("joins").toInt(), 1, 20000);
        QTRY_COMPARE(membersOf(kRoom).size(), 0);
        QTest::qWait(200);
        QCOMPARE(results.size(), 0);
        QVERIFY(!g->inRoom);
    }

    // A leave while joining: the later success is not reported.
    void leaveWhileJoiningDropsTheResult()
    {
        AppFolder folder(QStringLiteral(QZVVOICE_BIN));
        QSignalSpy results(g, &GmeClient::joinResult);
        server.knob({ { "knob", "delay_join" }, { "ms", 500 } });
        g->lkEnter(kRoom, ticket());
        g->exitRoom();
        QVERIFY(!g->entering);
        // The process has the enter already and joins before it reads the
        // exit; a slow start under a sanitizer takes over a second.
        QTRY_COMPARE_WITH_TIMEOUT(server.state().value("joins").toInt(), 1, 20000);
        QTRY_COMPARE(membersOf(kRoom).size(), 0);
        QTest::qWait(200);
        QCOMPARE(results.size(), 0);
    }

    void missingOrBlockedProgram_data()
    {
        QTest::addColumn<bool>("present");
        QTest::addColumn<QString>("desc");
        QTest::newRow("missing") << false << u"语音引擎组件缺失或被拦截"_s;
        QTest::newRow("cannot start") << true << u"语音组件启动失败(可能被安全软件拦截)"_s;
    }

    void missingOrBlockedProgram()
    {
        QFETCH(bool, present);
        QFETCH(QString, desc);
        AppFolder folder(present ? QStringLiteral(FAKEVOICE_BIN) : QString(), {}, {}, false);
        QSignalSpy results(g, &GmeClient::joinResult);
        QVERIFY(g->enterRoomWithAuth(kRoom, ticket()));
        const auto outcome = nextJoinResult(results);
        QCOMPARE(outcome.ok, false);
        QCOMPARE(outcome.desc, desc);
        QVERIFY(!g->entering);
        QVERIFY(!g->processEngineActive());
        QTest::qWait(100);
        QCOMPARE(results.size(), 0);
    }

    // "ffi init failed" and exit code 1: reported as the description, no
    // restart; the next join starts a new process.
    void initFailureIsNotACrash()
    {
        qputenv("KESTAL_FAKEVOICE_MODE", "ffi-fail");
        AppFolder folder(QStringLiteral(FAKEVOICE_BIN));
        QSignalSpy results(g, &GmeClient::joinResult);
        g->lkEnter(kRoom, ticket());
        auto outcome = nextJoinResult(results);
        QCOMPARE(outcome.desc, u"ffi init failed"_s);
        QTRY_VERIFY(logHas(u"[voice] qzvvoice finished code= 1 crash= false"_s));
        QTest::qWait(200);
        QCOMPARE(results.size(), 0);
        QVERIFY(!logHas(u"restarting"_s));

        qputenv("KESTAL_FAKEVOICE_MODE", "echo");
        g->lkEnter(kRoom, ticket());
        outcome = nextJoinResult(results);
        QVERIFY2(outcome.ok, qPrintable(outcome.desc));
    }

    // A crash in a room: a new process, the same room entered again; the
    // room is kept on the pages meanwhile.
    void crashRestartsAndReenters()
    {
        AppFolder folder(QStringLiteral(QZVVOICE_BIN));
        QSignalSpy results(g, &GmeClient::joinResult);
        freshCrashClock();
        joinReal(results);
        const qint64 first = g->childProcessId();
        const int joins = server.state().value("joins").toInt();
        // The facade as the server admits the new process: the answer to that
        // join cannot have reached the facade yet, so this is what the pages
        // see while the room is entered again. Looked at afterwards, a fast
        // machine has often finished the re-entry already.
        struct Seen {
            bool inRoom = false;
            bool entering = false;
            qint64 pid = 0;
        };
        std::optional<Seen> atRejoin;
        const QObject scope;
        connect(&server, &VoiceRoomServer::changed, &scope, [&] {
            if (!atRejoin && server.state().value("joins").toInt() > joins)
                atRejoin = Seen { g->inRoom, g->entering, g->childProcessId() };
        });
        crashChild();
        const auto outcome = nextJoinResult(results);
        QVERIFY2(outcome.ok, qPrintable(outcome.desc));
        QVERIFY(logHas(u"[voice] qzvvoice crashed, restarting+re-entering qzvv_424242"_s));
        QCOMPARE(server.state().value("joins").toInt(), joins + 1);
        QVERIFY(atRejoin);
        QVERIFY(atRejoin->inRoom);
        QVERIFY(atRejoin->entering);
        QVERIFY(atRejoin->pid > 0 && atRejoin->pid != first);
        QVERIFY(g->inRoom);
        QVERIFY(!g->entering);
        QCOMPARE(g->childProcessId(), atRejoin->pid);
    }

    // Three crashes within 30 s give up; crashes 31 s apart never do.
    void crashLoop_data()
    {
        QTest::addColumn<qint64>("gapMs");
        QTest::addColumn<bool>("givesUp");
        QTest::newRow("within 30 s") << qint64(1000) << true;
        QTest::newRow("31 s apart") << qint64(31000) << false;
    }

    void crashLoop()
    {
        QFETCH(qint64, gapMs);
        QFETCH(bool, givesUp);
        AppFolder folder(QStringLiteral(QZVVOICE_BIN));
        QSignalSpy results(g, &GmeClient::joinResult);
        qint64 now = freshCrashClock();
        joinReal(results);
        for (int crash = 1; crash <= 4; ++crash) {
            now += gapMs;
            Clock::setNowForTest(now);
            crashChild();
            const auto outcome = nextJoinResult(results);
            if (givesUp && crash == 3) {
                QCOMPARE(outcome.ok, false);
                QCOMPARE(outcome.desc, u"语音引擎反复崩溃，请重启软件"_s);
                QVERIFY(logHas(u"[voice] qzvvoice crash-loop, give up"_s));
                QVERIFY(!g->inRoom);
                QVERIFY(!g->processEngineActive());
                return;
            }
            QVERIFY2(outcome.ok, qPrintable(u"crash %1: %2"_s.arg(crash).arg(outcome.desc)));
        }
        QVERIFY(!givesUp);
    }

    // A process that dies while entering, every time: restarted twice, then
    // given up, all within the guard.
    void crashWhileEnteringGivesUp()
    {
        qputenv("KESTAL_FAKEVOICE_MODE", "crash-on-enter");
        AppFolder folder(QStringLiteral(FAKEVOICE_BIN));
        freshCrashClock();
        QSignalSpy results(g, &GmeClient::joinResult);
        g->lkEnter(kRoom, ticket());
        const auto outcome = nextJoinResult(results);
        QCOMPARE(outcome.desc, u"语音引擎反复崩溃，请重启软件"_s);
        QCOMPARE(g_log.filter(u"restarting+re-entering"_s).size(), 2);
    }

    // More than 1 MiB without a line feed is thrown away; the next line is read.
    void outputCap()
    {
        qputenv("KESTAL_FAKEVOICE_MODE", "flood");
        AppFolder folder(QStringLiteral(FAKEVOICE_BIN));
        QSignalSpy results(g, &GmeClient::joinResult);
        g->lkEnter(kRoom, ticket());
        const auto outcome = nextJoinResult(results);
        QVERIFY2(outcome.ok, qPrintable(outcome.desc));
        QVERIFY(g->inRoom);
    }

    // The server ends the connection: "语音连接已断开".
    void serverEndsTheConnection()
    {
        AppFolder folder(QStringLiteral(QZVVOICE_BIN));
        QSignalSpy results(g, &GmeClient::joinResult);
        joinReal(results);
        QCOMPARE(server.knob({ { "knob", "kick" }, { "identity", "alice" }, { "room", kRoom } }), QString());
        const auto outcome = nextJoinResult(results);
        QCOMPARE(outcome.ok, false);
        QCOMPARE(outcome.desc, u"语音连接已断开"_s);
        QVERIFY(!g->inRoom);
        QVERIFY(!g->processEngineActive());
        QVERIFY(logHas(u"[voice] exit(disconnected) room= qzvv_424242"_s));
    }

    // Lines the text does not know, and lines that are no JSON object, are ignored.
    void unknownLinesAreIgnored()
    {
        AppFolder folder(QStringLiteral(QZVVOICE_BIN));
        QSignalSpy results(g, &GmeClient::joinResult);
        joinReal(results);
        for (const QByteArray& line : { QByteArray("not json"), QByteArray("[1,2]"), QByteArray("{}"),
                 QByteArray(R"({"ev":"levels","me":"loud","peers":[1]})"), QByteArray(R"({"ev":"nope"})"),
                 QByteArray(R"({"ev":"join_result","ok":false,"desc":"late"})") })
            g->lkHandleLine(line);
        QCOMPARE(results.size(), 0);
        QVERIFY(g->inRoom);
        QCOMPARE(g->micLevel(), 0);
        g->lkHandleLine("{\"ev\":\"log\",\"msg\":\"hello \\\"there\\\"\"}");
        QVERIFY(logHas(u"[voice][child] hello \"there\""_s));
    }

    // At the end: the exit line, closed input, and a kill after 1500 ms for a
    // process that does not go by itself.
    void shutdown_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("killed");
        QTest::newRow("real process leaves") << QString() << false;
        QTest::newRow("stubborn process is killed") << u"stubborn"_s << true;
    }

    void shutdown()
    {
        QFETCH(QString, mode);
        QFETCH(bool, killed);
        testenv::TempFolder logFolder;
        const QString log = logFolder.file(u"lines"_s);
        qputenv("KESTAL_FAKEVOICE_MODE", mode.toUtf8());
        qputenv("KESTAL_FAKEVOICE_LOG", log.toUtf8());
        AppFolder folder(mode.isEmpty() ? QStringLiteral(QZVVOICE_BIN) : QStringLiteral(FAKEVOICE_BIN));
        QSignalSpy results(g, &GmeClient::joinResult);
        joinReal(results);
        QElapsedTimer timer;
        timer.start();
        g->shutdownEngines();
        const qint64 took = timer.elapsed();
        QCOMPARE(g->childProcessId(), qint64(0));
        QCOMPARE(logHas(u"crash= true"_s), killed);
        if (killed) {
            QVERIFY(took >= 1400);
            QFile lines(log);
            QVERIFY(lines.open(QIODevice::ReadOnly));
            QVERIFY(lines.readAll().endsWith("{\"cmd\":\"exit\"}\n"));
        } else {
            QTRY_COMPARE(membersOf(kRoom).size(), 0);
        }
        // The facade can start again afterwards.
        joinReal(results);
    }
};

QTEST_MAIN(TestGmeClientProcess)
#include "tst_gmeclient_process.moc"
