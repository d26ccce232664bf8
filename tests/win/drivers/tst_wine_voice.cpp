// The Windows voice process (qzvvoice.exe from the folder players get) and
// the Linux one in one room of the dev service's voice rooms: both join,
// each lists the other under its voice openid and sees the other's
// microphone go off and on. The Windows process ends its lines with CR LF
// (its standard output is in text mode); the launcher trims both.
#include "VoiceOpenId.h"
#include "VoiceRoomServer.h"
#include "WineSession.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include <functional>

using namespace Qt::StringLiterals;

namespace {

class VoiceChild {
public:
    VoiceChild() = default;
    ~VoiceChild()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    QProcess& process() { return m_process; }

    void collect()
    {
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, &m_process, [this] {
            m_buffer += m_process.readAllStandardOutput();
            qsizetype at;
            while ((at = m_buffer.indexOf('\n')) >= 0) {
                m_raw.append(m_buffer.left(at + 1));
                QByteArray line = m_buffer.left(at);
                while (line.endsWith('\r'))
                    line.chop(1);
                m_lines.append(line);
                m_buffer.remove(0, at + 1);
            }
        });
    }

    void send(const QJsonObject& command)
    {
        m_process.write(QJsonDocument(command).toJson(QJsonDocument::Compact) + '\n');
    }

    bool waitFor(const QByteArray& line, int timeoutMs = 30000)
    {
        return QTest::qWaitFor([&] { return m_lines.contains(line); }, timeoutMs);
    }

    // The latest "levels" line's peers match.
    bool waitForPeers(const std::function<bool(const QJsonObject&)>& match, int timeoutMs = 30000)
    {
        return QTest::qWaitFor(
            [&] {
                for (qsizetype i = m_lines.size() - 1; i >= 0; --i) {
                    const QJsonObject o = QJsonDocument::fromJson(m_lines[i]).object();
                    if (o.value("ev"_L1) == "levels"_L1)
                        return match(o.value("peers"_L1).toObject());
                }
                return false;
            },
            timeoutMs);
    }

    bool closeInputAndWait()
    {
        m_process.closeWriteChannel();
        return m_process.waitForFinished(30000) && m_process.exitStatus() == QProcess::NormalExit;
    }

    QList<QByteArray> rawLines() const { return m_raw; }
    QString dump() const { return QString::fromUtf8(m_lines.join('\n')); }

private:
    QProcess m_process;
    QByteArray m_buffer;
    QList<QByteArray> m_lines;
    QList<QByteArray> m_raw;
};

QByteArray peerMic(bool on, const std::string& key)
{
    return QByteArray(R"({"ev":"peer_mic","on":)") + (on ? "true" : "false") + R"(,"users":[")"
        + QByteArray::fromStdString(key) + "\"]}";
}

const QByteArray joinOk = R"({"ev":"join_result","ok":true})";

} // namespace

class TestWineVoice : public QObject {
    Q_OBJECT

    WineSession m_wine;
    VoiceRoomServer m_rooms;

private slots:
    void initTestCase()
    {
        QVERIFY(qEnvironmentVariableIsSet("KESTAL_ISOLATED"));
        const QString error = m_wine.open(qEnvironmentVariable("KESTAL_TEST_ROOT") + u"/prefix"_s);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // The dev world's voice address, on this test's own loopback.
        QVERIFY(m_rooms.listen(QHostAddress(u"127.0.0.14"_s), 7880));
    }

    void cleanupTestCase() { m_wine.close(); }

    void windowsAndLinuxSeeEachOther()
    {
        const QString room = u"qzvv_wine"_s;
        const std::string winKey = voiceOpenId("win-player");
        const std::string linuxKey = voiceOpenId("linux-player");

        VoiceChild win;
        win.collect();
        QProcessEnvironment winEnv = m_wine.environment();
        winEnv.insert(u"QZVVOICE_WS_URL"_s, m_rooms.url());
        winEnv.insert(u"QZVVOICE_DEV_FAKE_MIC"_s, u"1"_s);
        m_wine.start(win.process(), qEnvironmentVariable("KESTAL_WIN_PACKAGE") + u"/qzvvoice.exe"_s, {}, winEnv);
        QVERIFY(win.process().waitForStarted(10000));

        VoiceChild lin;
        lin.collect();
        QProcessEnvironment linEnv = QProcessEnvironment::systemEnvironment();
        linEnv.insert(u"QZVVOICE_WS_URL"_s, m_rooms.url());
        linEnv.insert(u"QZVVOICE_DEV_FAKE_MIC"_s, u"1"_s);
        lin.process().setProcessEnvironment(linEnv);
        lin.process().start(qEnvironmentVariable("KESTAL_HOST_BUILD_DIR") + u"/src/voiceprocess/qzvvoice"_s, {});
        QVERIFY(lin.process().waitForStarted(10000));

        win.send({ { "cmd", "enter" }, { "room", room }, { "token", m_rooms.issueTicket(room, u"win-player"_s) } });
        QVERIFY2(win.waitFor(joinOk), qPrintable(win.dump()));
        lin.send({ { "cmd", "enter" }, { "room", room }, { "token", m_rooms.issueTicket(room, u"linux-player"_s) } });
        QVERIFY2(lin.waitFor(joinOk), qPrintable(lin.dump()));

        QVERIFY2(win.waitForPeers([&](const QJsonObject& p) {
            return p.keys() == QStringList { QString::fromStdString(linuxKey) };
        }),
            qPrintable(win.dump()));
        QVERIFY2(lin.waitForPeers(
                     [&](const QJsonObject& p) { return p.keys() == QStringList { QString::fromStdString(winKey) }; }),
            qPrintable(lin.dump()));

        // Microphones, both ways.
        for (VoiceChild* who : { &win, &lin }) {
            who->send({ { "cmd", "mic" }, { "on", true } });
            QVERIFY2(who->waitFor(R"({"ev":"mic_result","ok":true})"), qPrintable(who->dump()));
        }
        win.send({ { "cmd", "mic" }, { "on", false } });
        QVERIFY2(lin.waitFor(peerMic(false, winKey)), qPrintable(lin.dump()));
        lin.send({ { "cmd", "mic" }, { "on", false } });
        QVERIFY2(win.waitFor(peerMic(false, linuxKey)), qPrintable(win.dump()));

        // The Windows side leaves; the Linux side sees it go.
        win.send({ { "cmd", "exit" } });
        QVERIFY(lin.waitForPeers([](const QJsonObject& p) { return p.isEmpty(); }));
        QVERIFY(win.closeInputAndWait());
        QCOMPARE(win.process().exitCode(), 0);
        QVERIFY(lin.closeInputAndWait());
        QCOMPARE(lin.process().exitCode(), 0);

        for (const QByteArray& line : win.rawLines())
            QVERIFY2(line.endsWith("}\r\n"), line.constData());
        for (const QByteArray& line : lin.rawLines())
            QVERIFY2(line.endsWith("}\n") && !line.endsWith("\r\n"), line.constData());
    }
};

QTEST_GUILESS_MAIN(TestWineVoice)
#include "tst_wine_voice.moc"
