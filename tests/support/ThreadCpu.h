// The CPU time a thread takes: what a test of how long work takes measures,
// whatever else the machine runs (a wall clock counts the waits for a core
// as well).
#pragma once

#include <QtGlobal>

#include <ctime>

namespace threadcpu {

// What the same work costs in this build against the optimised product: code
// compiled without optimisation takes longer. A bound set for the product
// allows that multiple here; the dev build's bound is the one that guards the
// product.
//
// Under a sanitizer a thread's CPU time is not the product's: the sanitizer's
// allocator spins on its locks while the reader and the GUI thread both
// allocate, and the shadow memory it faults in counts as the thread's time.
// With the sanitizer's tests and a compile sharing the cores, one viewer turn
// that takes 25-40 ms there alone took 638 ms once. Those builds check memory
// and undefined behaviour; their times are printed, never held to a bound.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KESTAL_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KESTAL_TEST_SANITIZED 1
#endif
#endif
#if !defined(KESTAL_TEST_SANITIZED) && !defined(__OPTIMIZE__)
constexpr double kBuildFactor = 1.5;
#else
constexpr double kBuildFactor = 1;
#endif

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

// Whether work that took `spent` ms of this thread's CPU stays within what
// the product may take, `productMs`, allowing for this build. A time not told
// (-1) never passes where times are bound.
inline bool within(double spent, double productMs)
{
#if defined(KESTAL_TEST_SANITIZED)
    Q_UNUSED(spent)
    Q_UNUSED(productMs)
    return true;
#else
    return spent >= 0 && spent < productMs * kBuildFactor;
#endif
}

} // namespace threadcpu
