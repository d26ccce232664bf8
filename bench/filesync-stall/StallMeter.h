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

    void start();
    StallFigures stop(int keepWorst = 12);

private:
    void onTick();

    const QElapsedTimer* m_clock;
    QTimer m_timer;
    qint64 m_last = 0;
    QList<Gap> m_gaps;
};

} // namespace stallbench
