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
// The 16 bytes live in memory that every client may write, so any value can
// be found there. A semaphore whose words no init ever writes is "broken":
// our form with a count above INT_MAX; the board's form with futex flags that
// sem_init never stores (glibc ends the process when the kernel refuses such
// flags, so they are checked before every call). A broken semaphore has
// nothing to take: waits sleep until it changes or their deadline passes,
// never spinning; posts fail with ENOTRECOVERABLE. Only a reset mends it.
// The words that wake a sleeper (our waiter count, glibc's) are as exposed,
// so no single sleep of a wait lasts more than 100 ms: a lost wake-up costs
// that much at most.
//
// Every function returns 0 on success and -1 with errno set on failure, like
// the POSIX calls: EINTR (a signal interrupted the wait), ETIMEDOUT (the
// deadline passed), EAGAIN (try-wait found nothing to take), EOVERFLOW (post
// at the largest count), EINVAL (a bad timespec), ENOTRECOVERABLE (broken).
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
// The current count; -1 (ENOTRECOVERABLE) when the semaphore is broken.
int GetAreaSemaphoreValue(AreaSemaphore *sem);
// Takes every unit the semaphore holds in one bounded step, however large
// the count, and returns how many that was; -1 when it is broken.
int TakeAllAreaSemaphore(AreaSemaphore *sem);
// Mends a semaphore by setting its count to `value` and waking whoever
// sleeps on it. On the board this is sem_init over the old words: a waiter
// blocked at that moment may miss its wake-up and see the count when its own
// timed wait ends, which is why every wait of ours has a bound.
int ResetAreaSemaphore(AreaSemaphore *sem, uint32_t value);
