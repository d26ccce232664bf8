// The CPU time a thread takes, and the longest any one event took on the GUI
// thread: what a test of work in bounded turns measures, whatever else the
// machine runs (a wall clock counts the waits for a core as well).
#pragma once

#include <QApplication>
#include <QThread>

#include <algorithm>
#include <ctime>

namespace threadcpu {

// The CPU time the calling thread has taken, in ms; -1 where it is not told.
inline double ms()
{
#if defined(Q_OS_LINUX)
    timespec now {};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) == 0)
        return double(now.tv_sec) * 1000 + double(now.tv_nsec) / 1e6;
#endif
    return -1;
}

// An application that notes the GUI thread's CPU time for each event the
// event loop delivers (the events sent while one is handled count with it).
class TurnMeter : public QApplication {
public:
    using QApplication::QApplication;

    // The most CPU time one event took since the last reset, in ms.
    double longestTurn() const { return m_longest; }
    void reset() { m_longest = 0; }

    bool notify(QObject* receiver, QEvent* event) override
    {
        if (m_depth > 0 || QThread::currentThread() != thread())
            return QApplication::notify(receiver, event);
        ++m_depth;
        const double from = ms();
        const bool done = QApplication::notify(receiver, event);
        m_longest = std::max(m_longest, ms() - from);
        --m_depth;
        return done;
    }

private:
    double m_longest = 0;
    int m_depth = 0;
};

} // namespace threadcpu
