#include "base/Clock.h"

#include "base/Deployment.h"

#include <QDateTime>

#include <atomic>
#include <limits>

namespace {

constexpr qint64 kRunning = std::numeric_limits<qint64>::min();

// Read from worker threads (request signing) as well as the GUI thread.
std::atomic<qint64> g_fixedNow { kRunning };

double timeScale()
{
    static const double scale = [] {
        if (!Deployment::isDevBuild())
            return 1.0;
        bool ok = false;
        const double v = qEnvironmentVariable("KESTAL_TIME_SCALE").toDouble(&ok);
        return ok && v >= 1.0 ? v : 1.0;
    }();
    return scale;
}

} // namespace

qint64 Clock::nowMSecs()
{
    const qint64 fixed = g_fixedNow.load();
    return fixed != kRunning ? fixed : QDateTime::currentMSecsSinceEpoch();
}

qint64 Clock::nowSecs()
{
    return nowMSecs() / 1000;
}

int Clock::interval(int ms)
{
    const double scale = timeScale();
    if (scale == 1.0 || ms <= 0)
        return ms;
    return qMax(1, int(ms / scale));
}

bool Clock::setNowForTest(qint64 msecsSinceEpoch)
{
    if (!Deployment::isDevBuild())
        return false;
    g_fixedNow.store(msecsSinceEpoch);
    return true;
}

void Clock::resetForTest()
{
    g_fixedNow.store(kRunning);
}
