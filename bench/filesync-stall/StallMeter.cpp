#include "StallMeter.h"

#include <QFile>

#include <algorithm>

namespace stallbench {

namespace {

double percentileMs(QList<qint64> sortedNs, double p)
{
    if (sortedNs.isEmpty())
        return 0;
    const qsizetype index = std::min<qsizetype>(sortedNs.size() - 1, qsizetype(p * double(sortedNs.size())));
    return sortedNs.at(index) / 1e6;
}

// Nanoseconds the calling thread has waited on a run queue so far.
qint64 queuedSoFar()
{
    QFile f(QStringLiteral("/proc/thread-self/schedstat"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = f.readAll().split(' ');
    return fields.size() > 1 ? fields.at(1).toLongLong() : -1;
}

} // namespace

StallMeter::StallMeter(const QElapsedTimer* clock, QObject* parent)
    : QObject(parent)
    , m_clock(clock)
{
    // A coarse timer may fire up to 5% late by design, which would read as a
    // stall that the loop never had.
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(5);
    connect(&m_timer, &QTimer::timeout, this, &StallMeter::onTick);
}

void StallMeter::start()
{
    m_gaps.clear();
    m_gaps.reserve(200000);
    m_last = m_clock->nsecsElapsed();
    if (m_runQueueWait)
        m_lastQueued = queuedSoFar();
    m_timer.start();
}

void StallMeter::onTick()
{
    const qint64 now = m_clock->nsecsElapsed();
    qint64 queued = -1;
    if (m_runQueueWait) {
        const qint64 total = queuedSoFar();
        queued = total >= 0 && m_lastQueued >= 0 ? total - m_lastQueued : -1;
        m_lastQueued = total;
    }
    m_gaps.append(Gap { m_last, now - m_last, queued });
    m_last = now;
}

StallFigures StallMeter::stop(int keepWorst)
{
    m_timer.stop();
    // The stretch after the last tick counts too: a run that ends inside a
    // stall must not hide it.
    const qint64 now = m_clock->nsecsElapsed();
    m_gaps.append(Gap { m_last, now - m_last });

    StallFigures f;
    f.ticks = m_gaps.size();
    QList<qint64> lengths;
    lengths.reserve(m_gaps.size());
    for (const Gap& g : std::as_const(m_gaps)) {
        lengths.append(g.lengthNs);
        f.over16 += g.lengthNs > 16000000;
        f.over50 += g.lengthNs > 50000000;
        f.over100 += g.lengthNs > 100000000;
    }
    std::sort(lengths.begin(), lengths.end());
    f.maxMs = lengths.isEmpty() ? 0 : lengths.last() / 1e6;
    f.p50Ms = percentileMs(lengths, 0.50);
    f.p99Ms = percentileMs(lengths, 0.99);
    f.p999Ms = percentileMs(lengths, 0.999);
    QList<Gap> byLength = m_gaps;
    std::sort(byLength.begin(), byLength.end(), [](const Gap& a, const Gap& b) { return a.lengthNs > b.lengthNs; });
    f.worst = byLength.mid(0, keepWorst);
    return f;
}

} // namespace stallbench
