// The voice process ends with the launcher however the launcher ends: a
// launcher stand-in (voicekilldriver) starts, through the facade, a voice
// process that keeps running past the end of its input, as one stuck in a
// connect does, and is then killed hard.
#include "platform/Processes.h"

#include <QProcess>
#include <QTest>

class TestGmeClientKillOnClose : public QObject {
    Q_OBJECT

private slots:
    void voiceProcessDiesWithLauncher()
    {
        QProcess launcher;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("KESTAL_FAKEVOICE_MODE"), QStringLiteral("stubborn"));
        launcher.setProcessEnvironment(environment);
        launcher.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        launcher.start(QStringLiteral(VOICEKILLDRIVER_BIN), { QStringLiteral(FAKEVOICE_BIN) });
        QVERIFY(launcher.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(launcher.canReadLine() || launcher.state() == QProcess::NotRunning, 30000);
        const QByteArray line = launcher.readLine().trimmed();
        QVERIFY2(line.startsWith("voice "), line.constData());
        const std::uint32_t voice = line.mid(6).toUInt();
        QVERIFY(voice > 0);
        QVERIFY(kestal::platform::isProcessRunning(voice));

        launcher.kill();
        QVERIFY(launcher.waitForFinished(10000));
        // The system ends it as the launcher goes; the wait only leaves room
        // for a busy machine.
        QTRY_VERIFY_WITH_TIMEOUT(!kestal::platform::isProcessRunning(voice), 10000);
    }
};

QTEST_GUILESS_MAIN(TestGmeClientKillOnClose)
#include "tst_gmeclient_killonclose.moc"
