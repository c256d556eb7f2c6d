// The clock of every bound and timer of the service, the tool and libKMX:
// CLOCK_MONOTONIC, which no change of the wall clock moves.
#pragma once

#include <cstdint>

// CLOCK_MONOTONIC, in nanoseconds and in milliseconds.
int64_t MonotonicNowNs();
inline int64_t MonotonicNowMs() { return MonotonicNowNs() / 1000000; }
