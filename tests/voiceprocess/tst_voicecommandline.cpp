// qzvvoice's command line, start-up and exit codes: the real program for
// what it prints, the engine in-process against the scripted layer for the
// start-up failures.
#include "LineCapture.h"
#include "VoiceMain.h"
#include "VoiceProc.h"
#include "fake/ScriptedRoomBackend.h"
#include "livekit/Sdk.h"

#include <QProcess>
#include <QTest>

#include <sstream>

class TestVoiceCommandLine : public QObject {
    Q_OBJECT
private slots:
    void diagnosticOptions_data();
    void diagnosticOptions();
    void otherArgumentsRunTheEngine_data();
    void otherArgumentsRunTheEngine();
    void commandsOverStdin();
    void initFailureEndsWithOne();
    void listMicsInProcess();

private:
    QProcess* start(const QStringList& args, const QByteArray& input, bool fakeMic = false);
};

QProcess* TestVoiceCommandLine::start(const QStringList& args, const QByteArray& input, bool fakeMic)
{
    auto* process = new QProcess(this);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QZVVOICE_WS_URL", "ws://127.0.0.1:1");
    if (fakeMic)
        env.insert("QZVVOICE_DEV_FAKE_MIC", "1");
    else
        env.remove("QZVVOICE_DEV_FAKE_MIC");
    process->setProcessEnvironment(env);
    process->start(QStringLiteral(QZVVOICE_BIN), args);
    if (!process->waitForStarted(5000))
        return process;
    process->write(input);
    process->closeWriteChannel();
    process->waitForFinished(10000);
    return process;
}

void TestVoiceCommandLine::diagnosticOptions_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("fakeMic");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("version") << QStringList { "--version" } << false << QByteArray("qzvvoice 0.1.0-lk1.10.2\n");
    QTest::newRow("openid abc") << QStringList { "--selftest-openid", "abc" } << false << QByteArray("34182637873\n");
    QTest::newRow("openid empty text") << QStringList { "--selftest-openid", "" } << false
                                       << QByteArray("296592925212\n");
    QTest::newRow("mics") << QStringList { "--list-mics" } << true
                          << QByteArray("id=dev-fake-mic | Dev fake microphone\n");
}

void TestVoiceCommandLine::diagnosticOptions()
{
    QFETCH(QStringList, args);
    QFETCH(bool, fakeMic);
    QFETCH(QByteArray, expected);
    QProcess* process = start(args, "{\"cmd\":\"exit\"}\n", fakeMic);
    QCOMPARE(process->exitStatus(), QProcess::NormalExit);
    QCOMPARE(process->exitCode(), 0);
    const QByteArray out = process->readAllStandardOutput();
    if (args.first() == "--list-mics")
        QVERIFY2(out.endsWith(expected), out.constData()); // real devices, where present, come first
    else
        QCOMPARE(out, expected);
}

void TestVoiceCommandLine::otherArgumentsRunTheEngine_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("none") << QStringList {};
    QTest::newRow("openid without text") << QStringList { "--selftest-openid" };
    QTest::newRow("version and more") << QStringList { "--version", "x" };
    QTest::newRow("unknown") << QStringList { "--help" };
}

void TestVoiceCommandLine::otherArgumentsRunTheEngine()
{
    QFETCH(QStringList, args);
    // Closed input at once: the engine starts, writes its start-up line, ends with 0.
    QProcess* process = start(args, {});
    QCOMPARE(process->exitStatus(), QProcess::NormalExit);
    QCOMPARE(process->exitCode(), 0);
    const QList<QByteArray> lines = process->readAllStandardOutput().split('\n');
    QCOMPARE(lines.first(), QByteArray(R"({"ev":"log","msg":"qzvvoice 0.1.0-lk1.10.2 starting"})"));
}

void TestVoiceCommandLine::commandsOverStdin()
{
    // Nothing listens on the voice address: the join fails with "connect failed".
    const QByteArray input = "\xef\xbb\xbf{\"cmd\":\"enter\",\"room\":\"r1\",\"token\":\"\"}\r\n"
                             "{\"cmd\":\"dance\"}\n"
                             "not json\n"
                             "\n"
                             "{\"cmd\":\"mic\",\"on\":true}\n"
                             "{\"cmd\" : \"exit\"}\n"
                             "{\"cmd\":\"enter\",\"room\":\"r1\",\"token\":\"t\"}";
    QProcess* process = start({}, input + "\n");
    QCOMPARE(process->exitCode(), 0);
    QList<QByteArray> events;
    for (const QByteArray& line : process->readAllStandardOutput().split('\n')) {
        if (!line.isEmpty() && !line.contains(R"("ev":"log")"))
            events.append(line);
    }
    // The pending join is dropped at end of input, so only "bad args" is answered.
    QCOMPARE(events, QList<QByteArray> { R"({"ev":"join_result","ok":false,"desc":"bad args"})" });

    // With time to fail, the refused connection is reported.
    auto* slow = new QProcess(this);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QZVVOICE_WS_URL", "ws://127.0.0.1:1");
    slow->setProcessEnvironment(env);
    slow->start(QStringLiteral(QZVVOICE_BIN), {});
    QVERIFY(slow->waitForStarted());
    slow->write("{\"cmd\":\"enter\",\"room\":\"r1\",\"token\":\"t\"}\n");
    QTRY_VERIFY_WITH_TIMEOUT(
        slow->peek(1 << 16).contains(R"({"ev":"join_result","ok":false,"desc":"connect failed"})"), 5000);
    slow->closeWriteChannel();
    QVERIFY(slow->waitForFinished(5000));
    QCOMPARE(slow->exitCode(), 0);
}

void TestVoiceCommandLine::initFailureEndsWithOne()
{
    auto backend = std::make_shared<ScriptedRoomBackend>();
    backend->setInitializeResult(false);
    livekit::setBackend(backend);
    {
        LineCapture capture;
        VoiceProc proc;
        std::istringstream in("{\"cmd\":\"enter\",\"room\":\"r\",\"token\":\"\"}\n");
        QCOMPARE(runVoiceEngine(proc, in), 1);
        QCOMPARE(capture.lines(),
            (std::vector<std::string> { R"({"ev":"log","msg":"qzvvoice 0.1.0-lk1.10.2 starting"})",
                R"({"ev":"join_result","ok":false,"desc":"ffi init failed"})" }));
    }
    livekit::setBackend(nullptr);
}

void TestVoiceCommandLine::listMicsInProcess()
{
    auto backend = std::make_shared<ScriptedRoomBackend>();
    livekit::setBackend(backend);
    backend->setDevices({ { "a", "Mic A" }, { "b", "Mic B" } });
    std::ostringstream out;
    QCOMPARE(runDiagnosticOption({ "--list-mics" }, out), 0);
    QCOMPARE(out.str(), std::string("id=a | Mic A\nid=b | Mic B\n"));
    QCOMPARE(int(backend->initializedLevel()), 4);
    QCOMPARE(backend->count("shutdown"), 1);

    backend->setDevices({}, "device layer busy");
    std::ostringstream failed;
    QCOMPARE(runDiagnosticOption({ "--list-mics" }, failed), 0);
    QCOMPARE(failed.str(), std::string("enum failed: device layer busy\n"));
    QCOMPARE(backend->count("shutdown"), 2);
    livekit::setBackend(nullptr);
}

QTEST_GUILESS_MAIN(TestVoiceCommandLine)
#include "tst_voicecommandline.moc"
