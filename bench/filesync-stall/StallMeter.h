// Measures how long the event loop of the thread it lives on goes without
// serving a 5 ms timer, and keeps the worst gaps with their times so they can
// be matched to what the synchroniser logged.
#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QTimer>

namespace stallbench {

struct Gap {
    qint64 startNs = 0; // on the shared clock
    qint64 lengthNs = 0;
    // Of it, the time the thread was ready to run but waited for a core
    // (Linux schedstat); -1 when not measured.
    qint64 queuedNs = -1;
};

struct StallFigures {
    qint64 ticks = 0;
    double maxMs = 0;
    double p99Ms = 0;
    double p999Ms = 0;
    double p50Ms = 0;
    int over16 = 0;
    int over50 = 0;
    int over100 = 0;
    QList<Gap> worst; // longest first
};

class StallMeter : public QObject {
public:
    explicit StallMeter(const QElapsedTimer* clock, QObject* parent = nullptr);

    // Also notes, per gap, how long the thread waited for a core, so that a
    // loop held up by its own work can be told from one the cores were too
    // busy to run.
    void setRunQueueWait(bool on) { m_runQueueWait = on; }
    void start();
    StallFigures stop(int keepWorst = 12);

private:
    void onTick();

    const QElapsedTimer* m_clock;
    QTimer m_timer;
    qint64 m_last = 0;
    bool m_runQueueWait = false;
    qint64 m_lastQueued = 0;
    QList<Gap> m_gaps;
};

} // namespace stallbench
