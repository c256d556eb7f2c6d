// A process-shared counting semaphore that fits the 16 bytes the audio area
// gives each semaphore.
//
// Where the C library's sem_t is exactly 16 bytes and at most 4-byte aligned
// (32-bit ARM glibc, the board) it is a native POSIX semaphore initialised with
// pshared 1, so that any client built for the board speaks it. Elsewhere
// (x86_64 glibc's sem_t has 32 bytes) it is our own futex semaphore:
//   bytes 0-3   count, uint32
//   bytes 4-7   number of waiters, uint32
//   bytes 8-15  zero
// post:  atomically add 1 to count; if waiters != 0, FUTEX_WAKE one waiter on
//        the count's address (shared futex, no private flag).
// wait:  take one with a compare-and-swap while count > 0; otherwise add 1 to
//        waiters, FUTEX_WAIT on count while it reads 0, subtract 1 from waiters
//        and try again.
//
// Every function returns 0 on success and -1 with errno set on failure, like
// the POSIX calls: EINTR (a signal interrupted the wait), ETIMEDOUT (the
// deadline passed), EAGAIN (try-wait found the count at 0), EOVERFLOW (post at
// the largest count), EINVAL (a bad timespec).
#pragma once

#include <semaphore.h>

#include <cstdint>
#include <ctime>
#include <type_traits>

inline constexpr bool kNativeAreaSemaphore = sizeof(sem_t) == 16 && alignof(sem_t) <= 4;

struct FutexSemaphoreWords {
    uint32_t count;
    uint32_t waiters;
    uint32_t reserved[2];
};

struct AreaSemaphore {
    std::conditional_t<kNativeAreaSemaphore, sem_t, FutexSemaphoreWords> impl;
};

static_assert(sizeof(AreaSemaphore) == 16, "the area gives each semaphore 16 bytes");
static_assert(alignof(AreaSemaphore) <= 4, "some semaphores of the area sit on 4-byte boundaries only");
static_assert(std::is_standard_layout_v<AreaSemaphore>);

// Sets the count to `value`; the semaphore is usable from every process that
// maps the memory it lives in.
int InitAreaSemaphore(AreaSemaphore *sem, uint32_t value);
int DestroyAreaSemaphore(AreaSemaphore *sem);
int PostAreaSemaphore(AreaSemaphore *sem);
// Waits without a time limit. Returns -1/EINTR when a signal handler ran, as
// sem_wait does; callers that must not go on without the count loop.
int WaitAreaSemaphore(AreaSemaphore *sem);
// Waits until the absolute CLOCK_REALTIME deadline, as sem_timedwait does.
int WaitAreaSemaphoreUntil(AreaSemaphore *sem, const timespec &realtimeDeadline);
// Waits at most `timeoutMs` milliseconds (0 behaves as a try-wait that may
// still report ETIMEDOUT instead of EAGAIN).
int WaitAreaSemaphoreFor(AreaSemaphore *sem, int32_t timeoutMs);
int TryWaitAreaSemaphore(AreaSemaphore *sem);
// The current count, for diagnostics and tests; -1 on failure.
int GetAreaSemaphoreValue(AreaSemaphore *sem);
