// Kill-on-close under Wine: a launcher stand-in (this program, started as
// "launcher") starts two children (this program again, as "child", which
// never ends by itself), the first through the launcher's kill-on-close job,
// the second plainly; both must run, not only exist. The launcher is then
// ended hard: the first child goes with it; the second stays, so it is the
// job that ends the first.
#include "platform/KillOnClose.h"
#include "platform/Processes.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTest>
#include <QThread>

#include <cstdio>
#include <cstring>

using namespace Qt::StringLiterals;

namespace {

[[noreturn]] void waitForever()
{
    for (;;)
        QThread::sleep(1);
}

int runLauncher()
{
    QProcess guarded;
    QProcess plain;
    for (QProcess* child : { &guarded, &plain }) {
        child->setProgram(QCoreApplication::applicationFilePath());
        child->setArguments({ u"child"_s });
    }
    kestal::platform::endWithLauncher(guarded);
    guarded.start();
    plain.start();
    // A child says so once it runs: one left suspended never would.
    for (QProcess* child : { &guarded, &plain }) {
        if (!child->waitForStarted() || !child->waitForReadyRead(10000) || child->readLine().trimmed() != "running")
            return 3;
    }
    std::printf("children %lld %lld\n", guarded.processId(), plain.processId());
    std::fflush(stdout);
    waitForever();
}

} // namespace

class TestKillOnClose : public QObject {
    Q_OBJECT

    std::uint32_t guarded = 0;
    std::uint32_t plain = 0;

private slots:
    // Whatever the outcome, no child is left to hold the test's output open.
    void cleanup()
    {
        for (const std::uint32_t child : { guarded, plain }) {
            if (child && kestal::platform::isProcessRunning(child))
                kestal::platform::terminateProcess(child, false);
        }
    }

    void childInJobEndsWithLauncher()
    {
        QProcess launcher;
        launcher.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        launcher.start(QCoreApplication::applicationFilePath(), { u"launcher"_s });
        QVERIFY(launcher.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(launcher.canReadLine() || launcher.state() == QProcess::NotRunning, 30000);
        const QList<QByteArray> line = launcher.readLine().trimmed().split(' ');
        QVERIFY2(line.size() == 3 && line[0] == "children", line.join(' ').constData());
        guarded = std::uint32_t(line[1].toUInt());
        plain = std::uint32_t(line[2].toUInt());
        QVERIFY(kestal::platform::isProcessRunning(guarded));
        QVERIFY(kestal::platform::isProcessRunning(plain));

        launcher.kill();
        QVERIFY(launcher.waitForFinished(10000));
        QTRY_VERIFY_WITH_TIMEOUT(!kestal::platform::isProcessRunning(guarded), 10000);
        QVERIFY(kestal::platform::isProcessRunning(plain));
    }
};

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "child") == 0) {
        std::printf("running\n");
        std::fflush(stdout);
        waitForever();
    }
    if (argc == 2 && std::strcmp(argv[1], "launcher") == 0) {
        QCoreApplication app(argc, argv);
        return runLauncher();
    }
    QCoreApplication app(argc, argv);
    TestKillOnClose test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_wine_KillOnClose.moc"
