#include "platform/Processes.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <atomic>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kestal::platform;

namespace {

std::optional<ProcessInfo> find(std::uint32_t pid)
{
    for (const ProcessInfo& p : listProcesses()) {
        if (p.pid == pid)
            return p;
    }
    return std::nullopt;
}

QString canonical(const QString& path)
{
    return QFileInfo(path).canonicalFilePath();
}

} // namespace

class TestProcesses : public QObject {
    Q_OBJECT

private slots:
    void currentProcess()
    {
        QCOMPARE(currentProcessId(), std::uint32_t(QCoreApplication::applicationPid()));
        QVERIFY(isProcessRunning(currentProcessId()));
        const auto path = processImagePath(currentProcessId());
        QVERIFY(path.has_value());
        QCOMPARE(QString::fromStdString(*path), canonical(QCoreApplication::applicationFilePath()));
        const auto me = find(currentProcessId());
        QVERIFY(me.has_value());
        QCOMPARE(me->parentPid, std::uint32_t(::getppid()));
        QCOMPARE(QString::fromStdString(me->exeName), QFileInfo(QCoreApplication::applicationFilePath()).fileName());
    }

    void childListedTerminatedAndGone()
    {
        const QString sleepPath = canonical(QStandardPaths::findExecutable(QStringLiteral("sleep")));
        QVERIFY(!sleepPath.isEmpty());
        QProcess child;
        child.start(QStringLiteral("sleep"), { QStringLiteral("30") });
        QVERIFY(child.waitForStarted());
        const auto pid = std::uint32_t(child.processId());
        // After exec the image is sleep's, not ours.
        QTRY_COMPARE(QString::fromStdString(processImagePath(pid).value_or("")), sleepPath);
        const auto info = find(pid);
        QVERIFY(info.has_value());
        QCOMPARE(info->parentPid, currentProcessId());
        QCOMPARE(QString::fromStdString(info->imagePath), sleepPath);
        QCOMPARE(QString::fromStdString(info->exeName), QFileInfo(sleepPath).fileName());
        QVERIFY(isProcessRunning(pid));

        QVERIFY(terminateProcess(pid, false));
        QVERIFY(child.waitForFinished(10000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        QVERIFY(!isProcessRunning(pid));
        QVERIFY(!find(pid).has_value());
        QVERIFY(!processImagePath(pid).has_value());
        QVERIFY(!terminateProcess(pid, false)); // nothing left to end
    }

    void zombieIsNotRunning()
    {
        const pid_t pid = ::fork();
        if (pid == 0)
            ::_exit(0);
        QVERIFY(pid > 0);
        // Not reaped yet: a zombie until waitpid.
        QTRY_VERIFY(!isProcessRunning(std::uint32_t(pid)));
        int status = 0;
        QCOMPARE(::waitpid(pid, &status, 0), pid);
    }

    void threadIsNotAProcess()
    {
        // Every thread has an entry under /proc/<tid>; a thread is not a process.
        std::atomic<pid_t> tid { 0 };
        std::atomic<bool> done { false };
        std::thread t([&] {
            tid = ::gettid();
            while (!done)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        });
        QTRY_VERIFY(tid.load() != 0);
        const bool running = isProcessRunning(std::uint32_t(tid.load()));
        bool listed = false;
        for (const ProcessInfo& p : listProcesses())
            listed = listed || p.pid == std::uint32_t(tid.load());
        done = true;
        t.join();
        QVERIFY(!running);
        QVERIFY(!listed);
    }

    void treeTerminationEndsTheGrandchild()
    {
        QProcess shell;
        shell.start(QStringLiteral("sh"), { QStringLiteral("-c"), QStringLiteral("sleep 30 & echo $!; wait") });
        QVERIFY(shell.waitForStarted());
        QTRY_VERIFY(shell.canReadLine());
        const auto grandchild = std::uint32_t(shell.readLine().trimmed().toUInt());
        QVERIFY(grandchild > 0);
        QVERIFY(isProcessRunning(grandchild));
        QCOMPARE(find(grandchild).value_or(ProcessInfo {}).parentPid, std::uint32_t(shell.processId()));

        QVERIFY(terminateProcess(std::uint32_t(shell.processId()), true));
        QVERIFY(shell.waitForFinished(10000));
        QTRY_VERIFY_WITH_TIMEOUT(!isProcessRunning(grandchild), 10000);
    }

    // The twin: without `tree`, the grandchild outlives its parent, so the
    // test above would fail if the tree walk did nothing.
    void plainTerminationSparesTheGrandchild()
    {
        QProcess shell;
        shell.start(QStringLiteral("sh"), { QStringLiteral("-c"), QStringLiteral("sleep 30 & echo $!; wait") });
        QVERIFY(shell.waitForStarted());
        QTRY_VERIFY(shell.canReadLine());
        const auto grandchild = std::uint32_t(shell.readLine().trimmed().toUInt());
        QVERIFY(grandchild > 0);

        QVERIFY(terminateProcess(std::uint32_t(shell.processId()), false));
        QVERIFY(shell.waitForFinished(10000));
        QTest::qWait(200);
        const bool survived = isProcessRunning(grandchild);
        ::kill(pid_t(grandchild), SIGKILL);
        QVERIFY(survived);
    }

    void invalidIds()
    {
        QVERIFY(!isProcessRunning(0));
        QVERIFY(!terminateProcess(0, false));
        QVERIFY(!terminateProcess(0, true));
        // 0xffffffff would be kill(-1): every process we may signal.
        QVERIFY(!terminateProcess(0xffffffffu, false));
        QVERIFY(!terminateProcess(0x80000000u, true));
        QVERIFY(!processImagePath(0).has_value());
        QVERIFY(!isProcessRunning(0xfffffff0u));
    }
};

QTEST_GUILESS_MAIN(TestProcesses)
#include "tst_Processes.moc"
