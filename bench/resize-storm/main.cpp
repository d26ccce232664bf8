// The main window resized every 8 ms (as a player drags its edge, or a
// system that resizes it in steps), for a few seconds: the GUI thread's
// longest gaps while it lays out and paints each size, with how long it
// waited for a core. The window is the real one, signed out (its login
// page), as a profile of the window's own relayout and repaint; run it
// under `perf record -g` to see where the time goes.
//
// Run: QT_QPA_PLATFORM=offscreen bench_resize_storm [seconds] [--label TEXT] [--results FILE]
#include "../filesync-stall/StallMeter.h"

#include "base/AppConfig.h"
#include "base/LauncherRuntime.h"
#include "mainwindow/MainWindow.h"
#include "support/TestEnv.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>

using namespace Qt::StringLiterals;

namespace {

QString loadAverage()
{
    QFile f(u"/proc/loadavg"_s);
    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()).trimmed() : QString();
}

// Processor time of the calling thread, or of the whole process, in ms:
// what a storm costs whatever the machine's load.
double cpuMs(clockid_t clock)
{
    timespec t {};
    clock_gettime(clock, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

void spinFor(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

} // namespace

int main(int argc, char** argv)
{
    launcherruntime::prepare();
    QApplication app(argc, argv);
    int seconds = 10;
    QString label;
    QString results;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == u"--label"_s && i + 1 < args.size())
            label = args[++i];
        else if (args[i] == u"--results"_s && i + 1 < args.size())
            results = args[++i];
        else
            seconds = args[i].toInt();
    }
    testenv::isolateUserFolders();
    testenv::TempFolder folder;
    AppConfig::setAppDirForTest(folder.path());

    MainWindow window(AppConfig::load());
    window.show();
    // The first frame, the background's first pictures and whatever start-up
    // left queued are not the storm's.
    spinFor(3000);

    const QSize base = window.size();
    QElapsedTimer clock;
    clock.start();
    stallbench::StallMeter meter(&clock);
    meter.setRunQueueWait(true);
    int step = 0;
    QTimer storm;
    storm.setTimerType(Qt::PreciseTimer);
    storm.setInterval(8);
    QObject::connect(&storm, &QTimer::timeout, [&] {
        // Back and forth over 64 steps of 4 pixels each way, as a drag does.
        const int k = step++ % 64;
        const int d = 4 * (k < 32 ? k : 64 - k);
        window.setFixedSize(base + QSize(d, d));
    });
    const int madeBefore = MainWindow::backgroundsMadeForTest();
    const int decodedBefore = MainWindow::backgroundDecodesForTest();
    const double guiCpuBefore = cpuMs(CLOCK_THREAD_CPUTIME_ID);
    const double allCpuBefore = cpuMs(CLOCK_PROCESS_CPUTIME_ID);
    meter.start();
    storm.start();
    spinFor(seconds * 1000);
    storm.stop();
    const double guiCpu = cpuMs(CLOCK_THREAD_CPUTIME_ID) - guiCpuBefore;
    const double allCpu = cpuMs(CLOCK_PROCESS_CPUTIME_ID) - allCpuBefore;
    const stallbench::StallFigures f = meter.stop(5);
    const int made = MainWindow::backgroundsMadeForTest() - madeBefore;
    const int decoded = MainWindow::backgroundDecodesForTest() - decodedBefore;
    QString line
        = u"resize-storm %1 s, %2 resizes | GUI gap max %3 ms (%4 ms waiting for a core), p99 %5 ms, "
          "p50 %6 ms, gaps>16ms %7, >50ms %8, >100ms %9"_s.arg(QString::number(seconds), QString::number(step),
              QString::number(f.maxMs, 'f', 1),
              QString::number(
                  f.worst.isEmpty() || f.worst.first().queuedNs < 0 ? 0.0 : f.worst.first().queuedNs / 1e6, 'f', 1),
              QString::number(f.p99Ms, 'f', 1), QString::number(f.p50Ms, 'f', 1), QString::number(f.over16),
              QString::number(f.over50), QString::number(f.over100))
        + u"; backgrounds made %1, picture file decoded %2"_s.arg(QString::number(made), QString::number(decoded))
        + u"; CPU per resize: GUI thread %1 ms, all threads %2 ms"_s.arg(
            QString::number(guiCpu / std::max(step, 1), 'f', 2), QString::number(allCpu / std::max(step, 1), 'f', 2));
    const QString head = u"=== resize-storm %1 %2; load %3"_s.arg(
        QDateTime::currentDateTime().toString(Qt::ISODate), label, loadAverage());
    std::printf("%s\n%s\n", qPrintable(head), qPrintable(line));
    if (!results.isEmpty()) {
        QFile out(results);
        if (out.open(QIODevice::Append | QIODevice::Text))
            out.write((head + u'\n' + line + u'\n').toUtf8());
    }
    return 0;
}
