// The CPU time a thread takes: what a test of how long work takes measures,
// whatever else the machine runs (a wall clock counts the waits for a core
// as well).
#pragma once

#include <QtGlobal>

#include <ctime>

namespace threadcpu {

// What the same work costs in this build against the optimised product: code
// compiled without optimisation takes longer; under AddressSanitizer, with
// the sanitizer's tests and a compile sharing the cores, a viewer's turn took
// four times what it takes alone (a thread's CPU time stretches too when its
// caches are shared). A bound set for the product allows that multiple here;
// the dev build's bound is the one that guards the product.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KESTAL_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KESTAL_TEST_SANITIZED 1
#endif
#endif
#if defined(KESTAL_TEST_SANITIZED)
constexpr double kBuildFactor = 10;
#elif !defined(__OPTIMIZE__)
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

} // namespace threadcpu
