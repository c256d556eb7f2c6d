#include "area_semaphore.h"

#include "area_atomic.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace {

constexpr long kNanosPerSecond = 1000000000L;

bool IsValidTimespec(const timespec &ts)
{
    return ts.tv_nsec >= 0 && ts.tv_nsec < kNanosPerSecond;
}

timespec AddMilliseconds(timespec ts, int32_t ms)
{
    ts.tv_sec += ms / 1000;
    ts.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (ts.tv_nsec >= kNanosPerSecond) {
        ts.tv_sec += 1;
        ts.tv_nsec -= kNanosPerSecond;
    }
    return ts;
}

// ---- native POSIX semaphore (the board) ----
// Both sets of overloads exist on every platform; AreaSemaphore's storage type
// picks one, so the other is unused.

[[maybe_unused]] int InitImpl(sem_t *sem, uint32_t value) { return sem_init(sem, 1, value); }
[[maybe_unused]] int DestroyImpl(sem_t *sem) { return sem_destroy(sem); }
[[maybe_unused]] int PostImpl(sem_t *sem) { return sem_post(sem); }
[[maybe_unused]] int WaitImpl(sem_t *sem) { return sem_wait(sem); }
[[maybe_unused]] int TryWaitImpl(sem_t *sem) { return sem_trywait(sem); }

[[maybe_unused]] int WaitUntilImpl(sem_t *sem, const timespec &deadline)
{
    return sem_timedwait(sem, &deadline);
}

[[maybe_unused]] int ValueImpl(sem_t *sem)
{
    int value = 0;
    if (sem_getvalue(sem, &value) != 0)
        return -1;
    return value < 0 ? 0 : value;
}

// ---- our futex semaphore (hosts whose sem_t does not fit 16 bytes) ----

AtomicField<uint32_t> CountOf(FutexSemaphoreWords *words) { return AtomicField<uint32_t>(words->count); }
AtomicField<uint32_t> WaitersOf(FutexSemaphoreWords *words) { return AtomicField<uint32_t>(words->waiters); }

// Takes one unit if the count is above 0; true when it did.
bool TakeOne(FutexSemaphoreWords *words)
{
    auto count = CountOf(words);
    uint32_t seen = count.load();
    while (seen > 0 && seen <= static_cast<uint32_t>(INT_MAX)) {
        if (count.compare_exchange_weak(seen, seen - 1))
            return true;
    }
    return false;
}

[[maybe_unused]] int InitImpl(FutexSemaphoreWords *words, uint32_t value)
{
    if (value > static_cast<uint32_t>(INT_MAX)) {
        errno = EINVAL;
        return -1;
    }
    words->reserved[0] = 0;
    words->reserved[1] = 0;
    WaitersOf(words).store(0);
    CountOf(words).store(value);
    return 0;
}

[[maybe_unused]] int DestroyImpl(FutexSemaphoreWords *) { return 0; }

[[maybe_unused]] int PostImpl(FutexSemaphoreWords *words)
{
    auto count = CountOf(words);
    uint32_t seen = count.load();
    do {
        if (seen >= static_cast<uint32_t>(INT_MAX)) {
            errno = EOVERFLOW;
            return -1;
        }
    } while (!count.compare_exchange_weak(seen, seen + 1));
    if (WaitersOf(words).load() != 0)
        syscall(SYS_futex, &words->count, FUTEX_WAKE, 1, nullptr, nullptr, 0);
    return 0;
}

// clockFlag: FUTEX_CLOCK_REALTIME for wall-clock deadlines, 0 for
// CLOCK_MONOTONIC ones; a null deadline waits without a limit.
int WaitFutex(FutexSemaphoreWords *words, const timespec *deadline, int clockFlag)
{
    if (deadline != nullptr && !IsValidTimespec(*deadline)) {
        if (TakeOne(words))
            return 0;
        errno = EINVAL;
        return -1;
    }
    for (;;) {
        if (TakeOne(words))
            return 0;
        WaitersOf(words).fetch_add(1);
        long rc = syscall(SYS_futex, &words->count, FUTEX_WAIT_BITSET | clockFlag, 0, deadline, nullptr,
                          FUTEX_BITSET_MATCH_ANY);
        int waitError = rc == -1 ? errno : 0;
        WaitersOf(words).fetch_sub(1);
        if (waitError == ETIMEDOUT || waitError == EINTR) {
            // A post that raced with the timeout still counts.
            if (TakeOne(words))
                return 0;
            errno = waitError;
            return -1;
        }
        // 0 (woken) or EAGAIN (the count changed before we slept): try again.
    }
}

[[maybe_unused]] int WaitImpl(FutexSemaphoreWords *words) { return WaitFutex(words, nullptr, 0); }

[[maybe_unused]] int WaitUntilImpl(FutexSemaphoreWords *words, const timespec &deadline)
{
    return WaitFutex(words, &deadline, FUTEX_CLOCK_REALTIME);
}

[[maybe_unused]] int TryWaitImpl(FutexSemaphoreWords *words)
{
    if (TakeOne(words))
        return 0;
    errno = EAGAIN;
    return -1;
}

[[maybe_unused]] int ValueImpl(FutexSemaphoreWords *words)
{
    uint32_t value = CountOf(words).load();
    return value > static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(value);
}

[[maybe_unused]] int WaitForImpl(sem_t *sem, int32_t timeoutMs)
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return WaitUntilImpl(sem, AddMilliseconds(now, timeoutMs));
}

[[maybe_unused]] int WaitForImpl(FutexSemaphoreWords *words, int32_t timeoutMs)
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const timespec deadline = AddMilliseconds(now, timeoutMs);
    return WaitFutex(words, &deadline, 0);
}

} // namespace

int InitAreaSemaphore(AreaSemaphore *sem, uint32_t value) { return InitImpl(&sem->impl, value); }
int DestroyAreaSemaphore(AreaSemaphore *sem) { return DestroyImpl(&sem->impl); }
int PostAreaSemaphore(AreaSemaphore *sem) { return PostImpl(&sem->impl); }
int WaitAreaSemaphore(AreaSemaphore *sem) { return WaitImpl(&sem->impl); }
int TryWaitAreaSemaphore(AreaSemaphore *sem) { return TryWaitImpl(&sem->impl); }
int GetAreaSemaphoreValue(AreaSemaphore *sem) { return ValueImpl(&sem->impl); }

int WaitAreaSemaphoreUntil(AreaSemaphore *sem, const timespec &realtimeDeadline)
{
    return WaitUntilImpl(&sem->impl, realtimeDeadline);
}

int WaitAreaSemaphoreFor(AreaSemaphore *sem, int32_t timeoutMs)
{
    if (timeoutMs < 0)
        timeoutMs = 0;
    return WaitForImpl(&sem->impl, timeoutMs);
}
