// How an extractor child starts: below normal priority, with an input pipe
// large enough for the blocks the client download has tar read.
#include "platform/Extractor.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTest>

class TestExtractor : public QObject {
    Q_OBJECT

private slots:
    void childGetsLowPriorityAndALargeInputPipe()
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
                QStringLiteral("import fcntl, os; print(os.nice(0), fcntl.fcntl(0, 1032), flush=True)") });
        QVERIFY(child.waitForFinished(90000));
        QCOMPARE(child.exitCode(), 0);
        const QList<QByteArray> figures = child.readAllStandardOutput().trimmed().split(' ');
        QCOMPARE(figures.size(), 2);
        QVERIFY(figures.at(0).toInt() >= 10);
        QCOMPARE(figures.at(1).toInt(), kestal::platform::kExtractorPipeBytes);
    }
};

QTEST_GUILESS_MAIN(TestExtractor)
#include "tst_Extractor.moc"
