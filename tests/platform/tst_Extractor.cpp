// How an extractor child starts: below normal priority, with an input pipe
// large enough for the blocks the client download has tar read, and tied to
// the launcher's life.
#include "platform/Extractor.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <sys/resource.h>

#include <csignal>

#include <algorithm>

class TestExtractor : public QObject {
    Q_OBJECT

private slots:
    void childGetsLowPriorityALargeInputPipeAndEndsWithTheLauncher()
    {
        // The system's own Python first: a version manager's shim is a shell
        // script that, started below normal priority on a busy machine, can
        // take longer than the whole wait.
        QString python = QStandardPaths::findExecutable(QStringLiteral("python3"), { QStringLiteral("/usr/bin") });
        if (python.isEmpty())
            python = QStandardPaths::findExecutable(QStringLiteral("python3"));
        if (python.isEmpty())
            QSKIP("python3 is not installed");
        QProcess child;
        kestal::platform::prepareExtractorProcess(child);
        // 1032: F_GETPIPE_SZ, which Python's fcntl module names only from 3.10 on.
        child.start(python,
            { QStringLiteral("-c"),
                QStringLiteral("import ctypes, fcntl, os\n"
                               "sig = ctypes.c_int()\n"
                               "ctypes.CDLL(None).prctl(2, ctypes.byref(sig))\n" // PR_GET_PDEATHSIG
                               "print(os.nice(0), fcntl.fcntl(0, 1032), sig.value, flush=True)") });
        QVERIFY(child.waitForFinished(90000));
        QCOMPARE(child.exitCode(), 0);
        const QList<QByteArray> figures = child.readAllStandardOutput().trimmed().split(' ');
        QCOMPARE(figures.size(), 3);
        // The child runs ten steps below whatever this test was started at
        // (a CI runner or desktop may start jobs at -5 or +10), capped where
        // the system caps it.
        const int expected = std::min(::getpriority(PRIO_PROCESS, 0) + 10, 19);
        QCOMPARE(figures.at(0).toInt(), expected);
        QCOMPARE(figures.at(1).toInt(), kestal::platform::kExtractorPipeBytes);
        // It ends with the launcher, a killed one too.
        QCOMPARE(figures.at(2).toInt(), SIGKILL);
    }
};

QTEST_GUILESS_MAIN(TestExtractor)
#include "tst_Extractor.moc"
