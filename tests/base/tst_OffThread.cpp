// Work off the caller's thread that nobody waits for: closing its lane (as
// the application ends) asks every job to stop, drops those not started and
// returns while one still runs; work whose asker is gone is asked to stop
// and never answers.
#include "base/OffThread.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QSemaphore>
#include <QTest>

#include <atomic>

using namespace Qt::StringLiterals;

namespace {

constexpr const char* kEndWhileWorking = "--end-while-working";

// A program whose lane, closed as the application ends, still runs a job
// that never looks at its cancel.
int endWhileWorking(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Kept where a leak checker sees it: the lane outlives the application.
    static auto* lane = new offthread::Lane(1);
    offthread::closeAtExit(*lane);
    QSemaphore started;
    lane->start([&started](const offthread::Cancel&) {
        started.release();
        for (;;)
            QThread::msleep(20);
    });
    started.acquire();
    return 0;
}

} // namespace

class TestOffThread : public QObject {
    Q_OBJECT

private slots:
    void closingAsksJobsToStopAndDoesNotWait()
    {
        offthread::Lane lane(1);
        QSemaphore running;
        QSemaphore release;
        std::atomic_bool sawCancel { false };
        std::atomic_bool ended { false };
        std::atomic_bool queuedRan { false };
        const offthread::Cancel first = lane.start([&](const offthread::Cancel& cancel) {
            running.release();
            release.acquire();
            sawCancel = cancel.requested();
            ended = true;
        });
        lane.start([&](const offthread::Cancel&) { queuedRan = true; });
        running.acquire();
        QObject receiver;
        QVERIFY(lane.post(&receiver, [] {}));

        lane.close(); // returns with the first job still held
        QVERIFY(lane.isClosed());
        QVERIFY(first.requested());
        QVERIFY(!ended);
        QVERIFY(!lane.post(&receiver, [] {}));
        const offthread::Cancel late = lane.start([&](const offthread::Cancel&) { queuedRan = true; });
        QVERIFY(late.requested());

        release.release();
        QTRY_VERIFY(ended.load());
        QVERIFY(sawCancel);
        QVERIFY(!queuedRan);
    }

    // Work whose asker is gone is asked to stop, and never answers.
    void askerGoneStopsTheWork()
    {
        offthread::Lane lane(1);
        auto asker = std::make_unique<QObject>();
        std::atomic_bool stopped { false };
        QSemaphore running;
        bool answered = false;
        runCancellable<int>(
            lane, asker.get(),
            [&](const offthread::Cancel& cancel) {
                running.release();
                QDeadlineTimer limit(30000);
                while (!cancel.requested() && !limit.hasExpired())
                    QThread::msleep(1);
                stopped = cancel.requested();
                return 1;
            },
            [&](int) { answered = true; });
        running.acquire();
        asker.reset();
        QTRY_VERIFY(stopped.load());
        QTest::qWait(50);
        QVERIFY(!answered);
    }

    void answersTheAsker()
    {
        offthread::Lane lane(1);
        QObject asker;
        QThread* answeredOn = nullptr;
        int value = 0;
        runCancellable<int>(
            lane, &asker, [](const offthread::Cancel&) { return 42; },
            [&](int v) {
                value = v;
                answeredOn = QThread::currentThread();
            });
        QTRY_COMPARE(value, 42);
        QCOMPARE(answeredOn, asker.thread());
    }

    // The application's end closes the lane and leaves a job that never
    // stops to the process's end.
    void applicationEndNeverWaitsForAJob()
    {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        QElapsedTimer clock;
        clock.start();
        child.start(QCoreApplication::applicationFilePath(), { QString::fromLatin1(kEndWhileWorking) });
        QVERIFY(child.waitForFinished(30000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        qInfo("ended after %lld ms", clock.elapsed());
    }
};

int main(int argc, char** argv)
{
    if (argc == 2 && qstrcmp(argv[1], kEndWhileWorking) == 0)
        return endWhileWorking(argc, argv);
    QCoreApplication app(argc, argv);
    TestOffThread test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_OffThread.moc"
