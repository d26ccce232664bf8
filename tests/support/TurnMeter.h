// The longest any one event took on the GUI thread, in CPU time: what a test
// of work done in bounded turns of the event loop measures.
#pragma once

#include "ThreadCpu.h"

#include <QApplication>
#include <QThread>

#include <algorithm>

namespace threadcpu {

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
