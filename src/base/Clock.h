// The one source of "now" and of the program's intervals, so tests can fix the
// time and shorten the periods without touching the code that uses them.
#pragma once

#include <QtGlobal>

class Clock {
public:
    // Wall-clock time since the Unix epoch (UTC).
    static qint64 nowMSecs();
    static qint64 nowSecs();

    // An interval of the program (a poll or report period) in milliseconds.
    // Dev builds divide it by the factor in "KESTAL_TIME_SCALE" (read once);
    // budgets and time-outs are not meant to go through here.
    static int interval(int ms);

    // Dev builds only (no-op returning false elsewhere): freeze "now" at the
    // given time, or let it run again with resetForTest().
    static bool setNowForTest(qint64 msecsSinceEpoch);
    static void resetForTest();
};
