/*
 * Folds a monotonic reading into one nanosecond count.
 */
#include "monotonic_clock.h"

#include <ctime>

int64_t MonotonicNowNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Widened before multiplying: 3 s in a 32-bit tv_sec would overflow.
    return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}
