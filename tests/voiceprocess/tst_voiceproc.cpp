// The voice room controller against the scripted room layer: joins and
// their generations, the microphone, own versus server mutes, levels,
// member events and reconnects.
#include "LineCapture.h"
#include "VoiceOpenId.h"
#include "VoiceProc.h"
#include "fake/ScriptedRoom.h"
#include "fake/ScriptedRoomBackend.h"
#include "livekit/Sdk.h"

#include <QTest>

#include <chrono>
#include <memory>
#include <thread>

using namespace std::chrono_literals;

namespace {

const std::string joinOk = R"({"ev":"join_result","ok":true})";
const std::string micOk = R"({"ev":"mic_result","ok":true})";
const std::string micFailed = R"({"ev":"mic_result","ok":false})";
const std::string cancelled = R"({"ev":"join_result","ok":false,"desc":"cancelled"})";
const std::string forbidOn = R"({"ev":"forbid_changed","on":true})";
const std::string forbidOff = R"({"ev":"forbid_changed","on":false})";

std::string levelsLine(const std::string& me, const std::string& peers)
{
    return R"({"ev":"levels","me":)" + me + R"(,"peers":{)" + peers + "}}";
}

std::string peerMic(bool on, const std::string& key)
{
    return std::string("{\"ev\":\"peer_mic\",\"on\":") + (on ? "true" : "false") + ",\"users\":[\"" + key + "\"]}";
}

QByteArray q(const std::string& s)
{
    return QByteArray::fromStdString(s);
}

} // namespace

class TestVoiceProc : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void joinOutcomes_data();
    void joinOutcomes();
    void staleJoinsAndCancel();
    void enterWhileEntering();
    void shutdownDropsPendingJoin();
    void micDuringJoinPublishesAfterJoin();
    void micBeforeEnterIsForgotten();
    void ownMutesVersusServerMutes();
    void serverUnmuteWhileMicNotWanted();
    void micFailures_data();
    void micFailures();
    void noMicDevice();
    void levelsPeersAndSpeakers();
    void peerMicKeys_data();
    void peerMicKeys();
    void serverDisconnectVersusOwnLeave();
    void reconnectRefillsMembersAndRestoresMic();
    void speakerEnablesPresentAudioTracks();
    void localTrackUnpublishedByServer();
    void sdkLogAndStartupOptions();

private:
    std::shared_ptr<ScriptedRoom> enterAndJoin(
        const std::string& roomId, const std::string& identity, const std::vector<std::string>& remotes = {});
    void startProc();

    std::shared_ptr<ScriptedRoomBackend> m_backend;
    std::unique_ptr<LineCapture> m_capture;
    std::unique_ptr<VoiceProc> m_proc;
    std::vector<std::shared_ptr<ScriptedRoom>> m_rooms;
};

void TestVoiceProc::init()
{
    qunsetenv("QZVVOICE_WS_URL");
    qunsetenv("QZVVOICE_AEC");
    qunsetenv("QZVVOICE_MIC_DEV");
    m_backend = std::make_shared<ScriptedRoomBackend>();
    livekit::setBackend(m_backend);
    m_capture = std::make_unique<LineCapture>();
    m_rooms.clear();
}

void TestVoiceProc::startProc()
{
    m_proc = std::make_unique<VoiceProc>();
    QVERIFY(m_proc->init());
}

void TestVoiceProc::cleanup()
{
    if (m_proc)
        m_proc->shutdown();
    // Connects still held by a test end now, so join threads can finish.
    while (auto room = m_backend->nextConnect(0))
        m_rooms.push_back(room);
    for (auto& room : m_rooms)
        room->release(ScriptedRoom::Outcome::Refused);
    m_proc.reset();
    m_rooms.clear();
    livekit::setLogCallback({});
    livekit::setBackend(nullptr);
    m_capture.reset();
    m_backend.reset();
}

std::shared_ptr<ScriptedRoom> TestVoiceProc::enterAndJoin(
    const std::string& roomId, const std::string& identity, const std::vector<std::string>& remotes)
{
    const int before = m_capture->count(joinOk);
    m_proc->enter(roomId, "ticket-" + roomId);
    auto room = m_backend->nextConnect();
    if (!room)
        return nullptr;
    m_rooms.push_back(room);
    room->setLocalIdentity(identity);
    for (const auto& remote : remotes)
        room->addRemote(remote);
    room->release(ScriptedRoom::Outcome::Joined);
    if (!m_capture->waitForCount(joinOk, before + 1))
        return nullptr;
    // The join thread checks for a microphone wish right after it writes the
    // result; a "mic" sent in that moment is served twice. Let it finish.
    std::this_thread::sleep_for(50ms);
    return room;
}

void TestVoiceProc::joinOutcomes_data()
{
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QByteArray>("error");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("joined") << int(ScriptedRoom::Outcome::Joined) << QByteArray() << q(joinOk);
    QTest::newRow("refused") << int(ScriptedRoom::Outcome::Refused) << QByteArray()
                             << QByteArray(R"({"ev":"join_result","ok":false,"desc":"connect failed"})");
    QTest::newRow("raised") << int(ScriptedRoom::Outcome::Throws) << QByteArray("bad \"ticket\"\n")
                            << QByteArray(R"({"ev":"join_result","ok":false,"desc":"bad \"ticket\"\n"})");
}

void TestVoiceProc::joinOutcomes()
{
    QFETCH(int, outcome);
    QFETCH(QByteArray, error);
    QFETCH(QByteArray, expected);
    qputenv("QZVVOICE_WS_URL", "ws://127.0.0.1:9");
    startProc();
    m_proc->enter("r1", "tok");
    auto room = m_backend->nextConnect();
    QVERIFY(room);
    m_rooms.push_back(room);
    QVERIFY(m_backend->waitForCall("connect ws://127.0.0.1:9 tok"));
    room->release(ScriptedRoom::Outcome(outcome), error.toStdString());
    QVERIFY(m_capture->waitFor(expected.toStdString()));
    // A failed join leaves the controller idle: the next enter is taken.
    const std::string refused = R"({"ev":"join_result","ok":false,"desc":"connect failed"})";
    const int refusedBefore = m_capture->count(refused);
    m_proc->enter("r2", "tok2");
    auto second = m_backend->nextConnect();
    QVERIFY(second);
    m_rooms.push_back(second);
    // Without the override the built-in address is used.
    qunsetenv("QZVVOICE_WS_URL");
    second->release(ScriptedRoom::Outcome::Refused);
    QVERIFY(m_capture->waitForCount(refused, refusedBefore + 1));
    m_proc->enter("r3", "tok3");
    auto third = m_backend->nextConnect();
    QVERIFY(third);
    m_rooms.push_back(third);
    QVERIFY(m_backend->waitForCall(std::string("connect ") + VoiceProc::defaultVoiceUrl + " tok3"));
}

void TestVoiceProc::staleJoinsAndCancel()
{
    startProc();
    m_proc->exit(); // idle: nothing
    m_proc->enter("A", "ta");
    auto a = m_backend->nextConnect();
    QVERIFY(a);
    m_rooms.push_back(a);
    m_proc->exit();
    m_proc->exit();
    m_proc->enter("B", "tb");
    auto b = m_backend->nextConnect();
    QVERIFY(b);
    m_rooms.push_back(b);
    a->release(ScriptedRoom::Outcome::Joined);
    QVERIFY(m_backend->waitForCall("disconnect 1"));
    std::this_thread::sleep_for(100ms);
    QCOMPARE(m_capture->events(), std::vector<std::string> { cancelled });
    b->release(ScriptedRoom::Outcome::Joined);
    QVERIFY(m_capture->waitFor(joinOk));
    std::this_thread::sleep_for(100ms);
    QCOMPARE(m_capture->events(), (std::vector<std::string> { cancelled, joinOk }));
    QCOMPARE(m_backend->count("disconnect 1"), 1);
}

void TestVoiceProc::enterWhileEntering()
{
    startProc();
    m_proc->enter("A", "ta");
    auto a = m_backend->nextConnect();
    QVERIFY(a);
    m_rooms.push_back(a);
    m_proc->enter("B", "tb");
    QVERIFY(m_capture->waitFor(R"({"ev":"join_result","ok":false,"desc":"entering"})"));
    QVERIFY(!m_backend->nextConnect(100));
    a->release(ScriptedRoom::Outcome::Joined);
    QVERIFY(m_capture->waitFor(joinOk));
}

void TestVoiceProc::shutdownDropsPendingJoin()
{
    startProc();
    m_proc->enter("A", "ta");
    auto a = m_backend->nextConnect();
    QVERIFY(a);
    m_rooms.push_back(a);
    m_proc->shutdown();
    a->release(ScriptedRoom::Outcome::Joined);
    QVERIFY(m_backend->waitForCall("disconnect 1"));
    std::this_thread::sleep_for(150ms);
    QVERIFY(m_capture->events().empty());
    QVERIFY(m_capture->levels().empty());
}

void TestVoiceProc::micDuringJoinPublishesAfterJoin()
{
    startProc();
    m_proc->enter("r1", "t");
    auto room = m_backend->nextConnect();
    QVERIFY(room);
    m_rooms.push_back(room);
    m_proc->micCommand(true); // not in a room yet: remembered, no answer
    std::this_thread::sleep_for(50ms);
    QVERIFY(m_capture->events().empty());
    room->release(ScriptedRoom::Outcome::Joined);
    QVERIFY(m_capture->waitFor(micOk));
    QCOMPARE(m_capture->events(), (std::vector<std::string> { joinOk, micOk }));
    QCOMPARE(m_backend->count("publish"), 1);
    QVERIFY(m_backend->waitForCall("createAudioSource 1,1,1,0"));
    const auto options = room->publishOptions();
    QVERIFY(options);
    QCOMPARE(int(options->source.value_or(livekit::TrackSource::Unknown)), 2);
    QVERIFY(!options->dtx && !options->red);
}

void TestVoiceProc::micBeforeEnterIsForgotten()
{
    startProc();
    m_proc->micCommand(true);
    QVERIFY(enterAndJoin("r1", "me"));
    std::this_thread::sleep_for(100ms);
    QCOMPARE(m_backend->count("publish"), 0);
    QCOMPARE(m_capture->count(micOk), 0);
}

void TestVoiceProc::ownMutesVersusServerMutes()
{
    const std::string speaking = levelsLine("40", "");
    const std::string silent = levelsLine("0", "");
    startProc();
    auto room = enterAndJoin("r1", "me");
    QVERIFY(room);
    m_proc->micCommand(true);
    QVERIFY(m_capture->waitFor(micOk));
    room->speakers({ "me" });
    QVERIFY(m_capture->waitFor(speaking));

    // The process's own mute and unmute come back from the layer: no event.
    int silentLines = m_capture->count(silent);
    m_proc->micCommand(false);
    QVERIFY(m_backend->waitForCall("mute"));
    QVERIFY(m_capture->waitForCount(silent, silentLines + 1));
    m_proc->micCommand(true);
    QVERIFY(m_backend->waitForCall("unmute"));
    QVERIFY(m_capture->waitForCount(micOk, 2));
    QVERIFY(m_capture->waitForCount(speaking, 2));
    std::this_thread::sleep_for(std::chrono::milliseconds(ScriptedRoom::echoDelayMs * 5));
    QCOMPARE(m_capture->count(forbidOn) + m_capture->count(forbidOff), 0);

    // The server's mute is reported, and silences "me" while the member speaks.
    silentLines = m_capture->count(silent);
    room->serverMutesOwn(true);
    QVERIFY(m_capture->waitFor(forbidOn));
    QVERIFY(m_capture->waitForCount(silent, silentLines + 1));
    // The launcher asks again: the unmute clears the ban, and its echo is its own.
    m_proc->micCommand(true);
    QVERIFY(m_capture->waitForCount(micOk, 3));
    QVERIFY(m_capture->waitForCount(speaking, 3));
    std::this_thread::sleep_for(std::chrono::milliseconds(ScriptedRoom::echoDelayMs * 5));
    QCOMPARE(m_capture->count(forbidOff), 0);
}

void TestVoiceProc::serverUnmuteWhileMicNotWanted()
{
    startProc();
    auto room = enterAndJoin("r1", "me");
    QVERIFY(room);
    m_proc->micCommand(true);
    QVERIFY(m_capture->waitFor(micOk));
    m_proc->micCommand(false);
    QVERIFY(m_backend->waitForCall("mute"));
    std::this_thread::sleep_for(std::chrono::milliseconds(ScriptedRoom::echoDelayMs * 5));
    room->serverMutesOwn(false);
    QVERIFY(m_capture->waitFor(forbidOff));
    // Muted again, and that mute's echo is the process's own.
    QTRY_COMPARE(m_backend->count("mute"), 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(ScriptedRoom::echoDelayMs * 5));
    QCOMPARE(m_capture->count(forbidOn), 0);
    QCOMPARE(m_capture->count(forbidOff), 1);
}

void TestVoiceProc::micFailures_data()
{
    QTest::addColumn<QByteArray>("failingCall");
    QTest::addColumn<bool>("publishFirst");
    QTest::newRow("publish raises") << QByteArray("publish") << false;
    QTest::newRow("unmute raises") << QByteArray("unmute") << true;
}

void TestVoiceProc::micFailures()
{
    QFETCH(QByteArray, failingCall);
    QFETCH(bool, publishFirst);
    startProc();
    auto room = enterAndJoin("r1", "me");
    QVERIFY(room);
    if (publishFirst) {
        m_proc->micCommand(true);
        QVERIFY(m_capture->waitFor(micOk));
        m_proc->micCommand(false);
        QVERIFY(m_backend->waitForCall("mute"));
    }
    room->failNext(failingCall.toStdString(), "device \"busy\"");
    m_proc->micCommand(true);
    QVERIFY(m_capture->waitFor(micFailed));
    const auto events = m_capture->events();
    QCOMPARE(events.size(), size_t(publishFirst ? 4 : 3));
    QCOMPARE(q(events[events.size() - 2]), QByteArray(R"({"ev":"log","msg":"mic publish failed: device \"busy\""})"));
    // The wish stays: the next attempt goes through.
    m_proc->micCommand(true);
    QVERIFY(m_capture->waitForCount(micOk, publishFirst ? 2 : 1));
}

void TestVoiceProc::noMicDevice()
{
    m_backend->setPlatformAudioError("no audio backend");
    startProc();
    QVERIFY(m_capture->waitFor(R"({"ev":"log","msg":"platform_audio unavailable: no audio backend"})"));
    QVERIFY(enterAndJoin("r1", "me"));
    m_proc->micCommand(true);
    QVERIFY(m_capture->waitFor(micFailed));
    QVERIFY(m_capture->count(R"({"ev":"log","msg":"mic publish failed: no mic device"})") == 1);
    QCOMPARE(m_backend->count("publish"), 0);
}

void TestVoiceProc::levelsPeersAndSpeakers()
{
    startProc();
    auto room = enterAndJoin("r1", "me", { "zed", "12", "bob" });
    QVERIFY(room);
    // Byte order of identities; digits as they are.
    QVERIFY(m_capture->waitFor(levelsLine("0", R"("12":0,"bob":0,"zed":0)")));
    room->speakers({ "bob", "ghost", "me" }); // "me" is silent: the microphone is not wanted
    QVERIFY(m_capture->waitFor(levelsLine("0", R"("12":0,"bob":40,"zed":0)")));
    room->remoteJoins("amy");
    QVERIFY(m_capture->waitFor(levelsLine("0", R"("12":0,"amy":0,"bob":40,"zed":0)")));
    room->remoteLeaves("bob");
    QVERIFY(m_capture->waitFor(levelsLine("0", R"("12":0,"amy":0,"zed":0)")));
    room->remoteLeaves("12");
    room->remoteLeaves("amy");
    room->remoteLeaves("zed");
    QVERIFY(m_capture->waitFor(levelsLine("0", "")));
    // Nothing changes: nothing more is written.
    const auto count = m_capture->levels().size();
    std::this_thread::sleep_for(350ms);
    QCOMPARE(m_capture->levels().size(), count);
    for (size_t i = 1; i < m_capture->levels().size(); ++i)
        QVERIFY(m_capture->levels()[i] != m_capture->levels()[i - 1]);

    // A "qzvv_" room names members by their voice openid.
    auto hashed = enterAndJoin("qzvv_7", "me", { "abc" });
    QVERIFY(hashed);
    QVERIFY(m_capture->waitFor(levelsLine("0", R"("34182637873":0)")));
}

void TestVoiceProc::peerMicKeys_data()
{
    QTest::addColumn<QByteArray>("roomId");
    QTest::addColumn<QByteArray>("identity");
    QTest::addColumn<QByteArray>("key");
    QTest::newRow("digits") << QByteArray("vtq_room_1") << QByteArray("12345") << QByteArray("12345");
    QTest::newRow("hashed") << QByteArray("qzvv_1") << QByteArray("12345") << q(voiceOpenId("12345"));
    QTest::newRow("escaped") << QByteArray("room") << QByteArray("a\"b") << QByteArray("a\\\"b");
    QTest::newRow("short qzvv") << QByteArray("qzvv") << QByteArray("abc") << QByteArray("abc");
}

void TestVoiceProc::peerMicKeys()
{
    QFETCH(QByteArray, roomId);
    QFETCH(QByteArray, identity);
    QFETCH(QByteArray, key);
    startProc();
    auto room = enterAndJoin(roomId.toStdString(), "me", { identity.toStdString() });
    QVERIFY(room);
    room->remoteMutes(identity.toStdString(), true);
    room->remoteMutes(identity.toStdString(), false);
    QVERIFY(m_capture->waitFor(peerMic(false, key.toStdString())));
    QVERIFY(m_capture->waitFor(peerMic(true, key.toStdString())));
}

void TestVoiceProc::serverDisconnectVersusOwnLeave()
{
    startProc();
    auto room = enterAndJoin("r1", "me", { "bob" });
    QVERIFY(room);
    QVERIFY(m_capture->waitFor(levelsLine("0", R"("bob":0)")));
    room->disconnected(livekit::DisconnectReason::ParticipantRemoved);
    QVERIFY(m_capture->waitFor(R"({"ev":"exit","code":0})"));
    // Lost: no levels, mic and speaker do nothing.
    const auto levelCount = m_capture->levels().size();
    m_proc->micCommand(true);
    m_proc->setSpeaker(false);
    std::this_thread::sleep_for(250ms);
    QCOMPARE(m_capture->levels().size(), levelCount);
    QCOMPARE(m_backend->count("publish"), 0);
    QCOMPARE(m_backend->count("setEnabled bob 0"), 0);
    // The next exit leaves the stored room without a word.
    m_proc->exit();
    QVERIFY(m_backend->waitForCall("disconnect 1"));

    auto second = enterAndJoin("r2", "me");
    QVERIFY(second);
    m_capture->clear();
    m_proc->exit();
    QTRY_COMPARE(m_backend->count("disconnect 1"), 2);
    second->disconnected(livekit::DisconnectReason::ClientInitiated); // detached: never arrives
    std::this_thread::sleep_for(200ms);
    QVERIFY(m_capture->events().empty());
}

void TestVoiceProc::reconnectRefillsMembersAndRestoresMic()
{
    startProc();
    auto room = enterAndJoin("r1", "me", { "bob" });
    QVERIFY(room);
    m_proc->micCommand(true);
    QVERIFY(m_capture->waitFor(micOk));
    m_proc->micCommand(false);
    m_proc->micCommand(true);
    QVERIFY(m_capture->waitForCount(micOk, 2));
    room->speakers({ "bob" });
    QVERIFY(m_capture->waitFor(levelsLine("0", R"("bob":40)")));
    room->reconnecting();
    QVERIFY(m_capture->waitFor(R"({"ev":"reconnecting"})"));
    room->remoteLeaves("bob"); // the layer's view after the reconnect
    room->addRemote("carl");
    room->reconnected();
    QVERIFY(m_capture->waitFor(R"({"ev":"reconnected"})"));
    QVERIFY(m_capture->waitForCount(micOk, 3));
    QVERIFY(m_capture->waitFor(levelsLine("0", R"("carl":0)")));
}

void TestVoiceProc::speakerEnablesPresentAudioTracks()
{
    startProc();
    m_proc->setSpeaker(false); // no room: nothing
    auto room = enterAndJoin("r1", "me", { "amy", "bob" });
    QVERIFY(room);
    room->failNext("setEnabled", "gone");
    m_proc->setSpeaker(false);
    QCOMPARE(m_backend->count("setEnabled amy 0"), 1);
    QCOMPARE(m_backend->count("setEnabled bob 0"), 1); // the error of the first did not stop the second
    room->remoteJoins("carl");
    QTRY_VERIFY(m_capture->levels().size() > 0 && m_capture->levels().back().find("carl") != std::string::npos);
    QCOMPARE(m_backend->count("setEnabled carl 0"), 0); // a later member is not touched
    m_proc->setSpeaker(true);
    QCOMPARE(m_backend->count("setEnabled carl 1"), 1);
}

void TestVoiceProc::localTrackUnpublishedByServer()
{
    startProc();
    auto room = enterAndJoin("r1", "me");
    QVERIFY(room);
    m_proc->micCommand(true);
    QVERIFY(m_capture->waitFor(micOk));
    room->unpublishOwn();
    QVERIFY(m_capture->waitFor(R"({"ev":"log","msg":"local audio track unpublished by server, mic ref cleared"})"));
    m_proc->micCommand(true);
    QVERIFY(m_capture->waitForCount(micOk, 2));
    QCOMPARE(m_backend->count("publish"), 2);
    QCOMPARE(m_backend->count("unmute"), 0);
}

void TestVoiceProc::sdkLogAndStartupOptions()
{
    qputenv("QZVVOICE_AEC", "OFF");
    qputenv("QZVVOICE_MIC_DEV", "fake-mic-1");
    startProc();
    QCOMPARE(int(m_backend->initializedLevel()), 4);
    QVERIFY(m_backend->waitForCall("setRecordingDevice fake-mic-1"));
    m_backend->emitLog(livekit::LogLevel::Info, "ignored target", "hello \"there\"");
    QVERIFY(m_capture->waitFor("{\"ev\":\"log\",\"msg\":\"3 hello \\\"there\\\"\"}"));
    m_backend->emitLog(livekit::LogLevel::Trace, "t", "too chatty");
    QVERIFY(enterAndJoin("r1", "me"));
    m_proc->micCommand(true);
    QVERIFY(m_capture->waitFor(micOk));
    QVERIFY(m_backend->waitForCall("createAudioSource 1,1,1,0")); // "OFF" is not "off"
    QCOMPARE(m_capture->count(R"({"ev":"log","msg":"5 too chatty"})"), 0);

    m_proc->shutdown();
    m_proc.reset();
    qputenv("QZVVOICE_AEC", "off");
    startProc();
    QVERIFY(enterAndJoin("r1", "me"));
    m_proc->micCommand(true);
    QVERIFY(m_backend->waitForCall("createAudioSource 0,1,1,0"));
}

QTEST_GUILESS_MAIN(TestVoiceProc)
#include "tst_voiceproc.moc"
