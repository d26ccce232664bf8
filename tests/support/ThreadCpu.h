// The CPU time a thread takes: what a test of how long work takes measures,
// whatever else the machine runs (a wall clock counts the waits for a core
// as well).
#pragma once

#include <QtGlobal>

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

} // namespace threadcpu
