// Two real qzvvoice processes in one room of the dev service's voice area,
// driven over their standard input: joins, mutes, speakers, leaves, a
// dropped connection and a server-side end, as event lines.
#include "VoiceOpenId.h"
#include "VoiceRoomServer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include <functional>
#include <memory>

namespace {

// How long an event may take to show. Two helper processes, the room server
// and a reconnect's back-off share two loaded cores here, so this is
// generous; a wait that is met returns at once.
constexpr int kEventWaitMs = 20000;

// One qzvvoice child and the event lines it wrote.
class VoiceChild {
public:
    explicit VoiceChild(const QString& url)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QZVVOICE_WS_URL", url);
        env.insert("QZVVOICE_DEV_FAKE_MIC", "1");
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, &m_process, [this] {
            m_buffer += m_process.readAllStandardOutput();
            qsizetype at;
            while ((at = m_buffer.indexOf('\n')) >= 0) {
                m_lines.append(m_buffer.left(at));
                m_buffer.remove(0, at + 1);
            }
        });
        m_process.start(QStringLiteral(QZVVOICE_BIN), {});
    }
    ~VoiceChild()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(2000);
        }
    }

    void send(const QJsonObject& command)
    {
        m_process.write(QJsonDocument(command).toJson(QJsonDocument::Compact) + '\n');
    }
    void enter(const QString& room, const QString& ticket)
    {
        send({ { "cmd", "enter" }, { "room", room }, { "token", ticket } });
    }
    void mic(bool on) { send({ { "cmd", "mic" }, { "on", on } }); }

    bool waitFor(const QByteArray& line, int timeoutMs = kEventWaitMs)
    {
        return QTest::qWaitFor([&] { return m_lines.contains(line); }, timeoutMs);
    }
    bool waitForLevels(const std::function<bool(const QJsonObject& peers, int me)>& match, int timeoutMs = kEventWaitMs)
    {
        return QTest::qWaitFor(
            [&] {
                if (m_lines.isEmpty())
                    return false;
                for (qsizetype i = m_lines.size() - 1; i >= 0; --i) {
                    const QJsonObject o = QJsonDocument::fromJson(m_lines[i]).object();
                    if (o.value("ev") == "levels")
                        return match(o.value("peers").toObject(), o.value("me").toInt());
                }
                return false;
            },
            timeoutMs);
    }
    bool waitForCount(const QByteArray& line, int n, int timeoutMs = kEventWaitMs)
    {
        return QTest::qWaitFor([&] { return m_lines.count(line) >= n; }, timeoutMs);
    }
    int count(const QByteArray& line) const { return int(m_lines.count(line)); }
    QList<QByteArray> lines() const { return m_lines; }
    bool closeInputAndWait()
    {
        m_process.closeWriteChannel();
        return m_process.waitForFinished(kEventWaitMs) && m_process.exitStatus() == QProcess::NormalExit;
    }
    int exitCode() const { return m_process.exitCode(); }
    QString dump() const { return QString::fromUtf8(m_lines.join('\n')); }

private:
    QProcess m_process;
    QByteArray m_buffer;
    QList<QByteArray> m_lines;
};

const QByteArray joinOk = R"({"ev":"join_result","ok":true})";
const QByteArray micOk = R"({"ev":"mic_result","ok":true})";

QByteArray peerMic(bool on, const std::string& key)
{
    return QByteArray(R"({"ev":"peer_mic","on":)") + (on ? "true" : "false") + R"(,"users":[")"
        + QByteArray::fromStdString(key) + "\"]}";
}

} // namespace

class TestVoiceProcessE2E : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void tickets();
    void twoMembersSeeEachOther();
    void droppedConnectionResumesAndServerEndIsReported();
    void joinFailures();

private:
    VoiceRoomServer m_server;
};

void TestVoiceProcessE2E::initTestCase()
{
    QVERIFY(m_server.listen(QHostAddress("127.0.0.1"), 0));
}

void TestVoiceProcessE2E::init()
{
    m_server.reset();
}

void TestVoiceProcessE2E::tickets()
{
    const QString ticket = m_server.issueTicket("qzvv_1", "alice");
    QVERIFY(ticket.startsWith("eyJ"));
    QCOMPARE(ticket.count('.'), 2);
    const auto ok = m_server.verifyTicket(ticket);
    QVERIFY(ok.ok);
    QCOMPARE(ok.room, QString("qzvv_1"));
    QCOMPARE(ok.identity, QString("alice"));

    // A payload swapped for another room keeps the old signature: refused.
    const QStringList parts = ticket.split('.');
    const QString other = m_server.issueTicket("qzvv_2", "alice");
    QVERIFY(!m_server.verifyTicket(parts[0] + '.' + other.split('.')[1] + '.' + parts[2]).ok);
    QVERIFY(!m_server.verifyTicket(m_server.issueTicket("qzvv_1", "alice", -10)).ok);
    QVERIFY(!m_server.verifyTicket("eyJ.only-two").ok);
    VoiceRoomServer stranger;
    QVERIFY(!m_server.verifyTicket(stranger.issueTicket("qzvv_1", "alice")).ok);
}

void TestVoiceProcessE2E::twoMembersSeeEachOther()
{
    const QString room = "qzvv_e2e";
    const std::string aliceKey = voiceOpenId("alice");
    const std::string bobKey = voiceOpenId("bob");
    VoiceChild alice(m_server.url());
    VoiceChild bob(m_server.url());
    alice.enter(room, m_server.issueTicket(room, "alice"));
    QVERIFY2(alice.waitFor(joinOk), qPrintable(alice.dump()));
    QVERIFY(alice.waitForLevels([](const QJsonObject& peers, int) { return peers.isEmpty(); }));

    bob.enter(room, m_server.issueTicket(room, "bob"));
    QVERIFY2(bob.waitFor(joinOk), qPrintable(bob.dump()));
    // Each lists the other under the voice openid.
    QVERIFY2(alice.waitForLevels(
                 [&](const QJsonObject& p, int) { return p.keys() == QStringList { QString::fromStdString(bobKey) }; }),
        qPrintable(alice.dump()));
    QVERIFY(bob.waitForLevels(
        [&](const QJsonObject& p, int) { return p.keys() == QStringList { QString::fromStdString(aliceKey) }; }));

    bob.mic(true);
    QVERIFY2(bob.waitFor(micOk), qPrintable(bob.dump()));
    bob.mic(false);
    QVERIFY2(alice.waitFor(peerMic(false, bobKey)), qPrintable(alice.dump()));
    bob.mic(true);
    QVERIFY(alice.waitFor(peerMic(true, bobKey)));
    QVERIFY(bob.waitFor(micOk));

    m_server.knob({ { "knob", "speakers" }, { "room", room }, { "identities", QJsonArray { "alice", "bob" } } });
    QVERIFY(alice.waitForLevels([&](const QJsonObject& p, int me) {
        return me == 0 && p.value(QString::fromStdString(bobKey)).toInt() == 40;
    }));
    QVERIFY(bob.waitForLevels([&](const QJsonObject& p, int me) { return me == 40; }));

    // The server mutes bob: bob is told it is forbidden, alice sees the mute.
    QCOMPARE(m_server.knob({ { "knob", "mute" }, { "identity", "bob" }, { "muted", true } }), QString());
    QVERIFY(bob.waitFor(R"({"ev":"forbid_changed","on":true})"));
    QVERIFY(alice.waitForCount(peerMic(false, bobKey), 2));
    QVERIFY(bob.waitForLevels([&](const QJsonObject&, int me) { return me == 0; }));
    // Only the server's mute was reported to bob as forbidden.
    QCOMPARE(bob.count(R"({"ev":"forbid_changed","on":true})"), 1);
    QCOMPARE(bob.count(R"({"ev":"forbid_changed","on":false})"), 0);

    bob.send({ { "cmd", "exit" } });
    QVERIFY(alice.waitForLevels([](const QJsonObject& p, int) { return p.isEmpty(); }));
    QVERIFY(bob.closeInputAndWait());
    QCOMPARE(bob.exitCode(), 0);
    QVERIFY(alice.closeInputAndWait());
    QCOMPARE(alice.exitCode(), 0);
    // A leave of its own writes no exit event.
    QCOMPARE(bob.count(R"({"ev":"exit","code":0})"), 0);
}

void TestVoiceProcessE2E::droppedConnectionResumesAndServerEndIsReported()
{
    const QString room = "vtq_room_5";
    VoiceChild one(m_server.url());
    VoiceChild two(m_server.url());
    one.enter(room, m_server.issueTicket(room, "1001"));
    two.enter(room, m_server.issueTicket(room, "1002"));
    QVERIFY(one.waitFor(joinOk));
    QVERIFY(two.waitFor(joinOk));
    QVERIFY(one.waitForLevels([](const QJsonObject& p, int) { return p.keys() == QStringList { "1002" }; }));
    one.mic(true);
    QVERIFY(one.waitFor(micOk));
    // The mic's answer is local: the server may not have read the
    // publication yet, and a drop now would throw it away unread with the
    // socket, so the later mute would name a track the server never had.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            const QJsonArray members = m_server.state().value("rooms").toObject().value(room).toArray();
            for (const QJsonValue& m : members) {
                if (m.toObject().value("identity").toString() == "1001")
                    return !m.toObject().value("tracks").toArray().isEmpty();
            }
            return false;
        }(),
        kEventWaitMs);

    QCOMPARE(m_server.knob({ { "knob", "drop" }, { "identity", "1001" } }), QString());
    QVERIFY2(one.waitFor(R"({"ev":"reconnecting"})"), qPrintable(one.dump()));
    QVERIFY2(one.waitFor(R"({"ev":"reconnected"})"), qPrintable(one.dump()));
    // The wanted microphone is asked for again after the reconnect.
    QTRY_COMPARE_WITH_TIMEOUT(one.count(micOk), 2, kEventWaitMs);
    QVERIFY(one.waitForLevels([](const QJsonObject& p, int) { return p.keys() == QStringList { "1002" }; }));
    // Still a member after the resume: a later mute reaches the other side.
    one.mic(false);
    QVERIFY(two.waitFor(peerMic(false, "1001")));

    QCOMPARE(m_server.knob({ { "knob", "kick" }, { "identity", "1001" } }), QString());
    QVERIFY(one.waitFor(R"({"ev":"exit","code":0})"));
    QVERIFY(two.waitForLevels([](const QJsonObject& p, int) { return p.isEmpty(); }));
    QVERIFY(one.closeInputAndWait());
    QCOMPARE(one.exitCode(), 0);
    QVERIFY(two.closeInputAndWait());
    QCOMPARE(two.exitCode(), 0);
}

void TestVoiceProcessE2E::joinFailures()
{
    VoiceChild child(m_server.url());
    VoiceRoomServer stranger;
    child.enter("r1", stranger.issueTicket("r1", "x"));
    QVERIFY(child.waitFor(R"({"ev":"join_result","ok":false,"desc":"connect failed"})"));

    m_server.knob({ { "knob", "fail_join" }, { "message", "room \"full\"" } });
    child.enter("r1", m_server.issueTicket("r1", "x"));
    QVERIFY2(child.waitFor("{\"ev\":\"join_result\",\"ok\":false,\"desc\":\"room \\\"full\\\"\"}"),
        qPrintable(child.dump()));

    m_server.knob({ { "knob", "delay_join" }, { "ms", 800 } });
    child.enter("r1", m_server.issueTicket("r1", "x"));
    child.enter("r1", m_server.issueTicket("r1", "x"));
    QVERIFY(child.waitFor(R"({"ev":"join_result","ok":false,"desc":"entering"})"));
    child.send({ { "cmd", "exit" } });
    QVERIFY(child.waitFor(R"({"ev":"join_result","ok":false,"desc":"cancelled"})"));
    m_server.knob({ { "knob", "delay_join" }, { "ms", 0 } });
    child.enter("r1", m_server.issueTicket("r1", "x"));
    QVERIFY(child.waitFor(joinOk));
    // The cancelled join was dropped: one success in all.
    QTest::qWait(1000);
    QCOMPARE(child.count(joinOk), 1);
    QVERIFY(child.closeInputAndWait());
    QCOMPARE(child.exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestVoiceProcessE2E)
#include "tst_voiceprocess_e2e.moc"
