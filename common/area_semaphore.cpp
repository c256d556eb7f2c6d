#include "area_semaphore.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace {

constexpr long kNanosPerSecond = 1000000000L;
constexpr uint32_t kLargestCount = static_cast<uint32_t>(INT_MAX);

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

bool IsPast(const timespec &deadline, clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return now.tv_sec > deadline.tv_sec || (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec);
}

bool IsBefore(const timespec &a, const timespec &b)
{
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// One sleep of a wait ends at the deadline or kSliceMs from now, whichever
// comes first. The words that would wake a sleeper (the waiter count, or on
// the board glibc's) may have been rewritten by another process or by a
// mend, so a wake-up can be lost; the slice bounds what that costs.
constexpr int32_t kSliceMs = 100;

timespec SliceEnd(const timespec *deadline, clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    const timespec slice = AddMilliseconds(now, kSliceMs);
    return deadline != nullptr && IsBefore(*deadline, slice) ? *deadline : slice;
}

// ---- native POSIX semaphore (the board) ----
// Both sets of overloads exist on every platform; AreaSemaphore's storage type
// picks one, so the other is unused.
//
// glibc's 32-bit semaphore keeps its futex flags in the second word (what
// sem_init stores for pshared 1, or 0 for a private one) and passes them to
// the kernel as they are; flags the kernel refuses make glibc abort the
// process. So those words are checked before every call.

[[maybe_unused]] uint32_t FlagsWordOf(const sem_t *sem)
{
    uint32_t word = 0;
    std::memcpy(&word, reinterpret_cast<const unsigned char *>(sem) + 4, sizeof word);
    return word;
}

[[maybe_unused]] uint32_t SharedFlagsWord()
{
    static const uint32_t word = [] {
        sem_t probe;
        std::memset(&probe, 0, sizeof probe);
        sem_init(&probe, 1, 0);
        const uint32_t flags = FlagsWordOf(&probe);
        sem_destroy(&probe);
        return flags;
    }();
    return word;
}

[[maybe_unused]] bool IsSound(const sem_t *sem)
{
#if defined(__GLIBC__)
    if constexpr (kNativeAreaSemaphore) {
        const uint32_t flags = FlagsWordOf(sem);
        return flags == 0 || flags == SharedFlagsWord();
    }
#endif
    (void)sem;
    return true;
}

// What a wait on a broken semaphore does: sleeps in short steps until the
// semaphore is mended or the deadline (null: none) passes.
[[maybe_unused]] int SleepWhileBroken(sem_t *sem, const timespec *deadline)
{
    constexpr long kStepNs = 10 * 1000 * 1000;
    while (!IsSound(sem)) {
        if (deadline != nullptr && IsPast(*deadline, CLOCK_REALTIME)) {
            errno = ETIMEDOUT;
            return -1;
        }
        timespec step{0, kStepNs};
        if (nanosleep(&step, nullptr) != 0 && errno == EINTR)
            return -1;
    }
    return 0;
}

[[maybe_unused]] int InitImpl(sem_t *sem, uint32_t value) { return sem_init(sem, 1, value); }
[[maybe_unused]] int DestroyImpl(sem_t *sem) { return sem_destroy(sem); }

[[maybe_unused]] int PostImpl(sem_t *sem)
{
    if (!IsSound(sem)) {
        errno = ENOTRECOVERABLE;
        return -1;
    }
    return sem_post(sem);
}

[[maybe_unused]] int WaitImpl(sem_t *sem)
{
    for (;;) {
        if (SleepWhileBroken(sem, nullptr) != 0)
            return -1;
        // Bounded steps, so that words broken while we sleep are seen.
        const timespec step = SliceEnd(nullptr, CLOCK_REALTIME);
        if (sem_timedwait(sem, &step) == 0)
            return 0;
        if (errno != ETIMEDOUT)
            return -1;
    }
}

[[maybe_unused]] int TryWaitImpl(sem_t *sem)
{
    if (!IsSound(sem)) {
        errno = ENOTRECOVERABLE;
        return -1;
    }
    return sem_trywait(sem);
}

[[maybe_unused]] int WaitUntilImpl(sem_t *sem, const timespec &deadline)
{
    if (!IsValidTimespec(deadline)) {
        errno = EINVAL;
        return -1;
    }
    for (;;) {
        if (SleepWhileBroken(sem, &deadline) != 0)
            return -1;
        const timespec slice = SliceEnd(&deadline, CLOCK_REALTIME);
        if (sem_timedwait(sem, &slice) == 0)
            return 0;
        if (errno != ETIMEDOUT || IsPast(deadline, CLOCK_REALTIME))
            return -1;
    }
}

[[maybe_unused]] int ValueImpl(sem_t *sem)
{
    int value = 0;
    if (!IsSound(sem)) {
        errno = ENOTRECOVERABLE;
        return -1;
    }
    if (sem_getvalue(sem, &value) != 0)
        return -1;
    return value < 0 ? 0 : value;
}

[[maybe_unused]] int TakeAllImpl(sem_t *sem)
{
    constexpr int kTakesBeforeReset = 64;
    int taken = 0;
    while (taken < kTakesBeforeReset && TryWaitImpl(sem) == 0)
        ++taken;
    if (taken < kTakesBeforeReset)
        return IsSound(sem) ? taken : -1;
    // A count this large came from somewhere else than the protocol: set it
    // to 0 in one step rather than take it one by one.
    const int left = ValueImpl(sem);
    if (left < 0)
        return -1;
    sem_init(sem, 1, 0);
    return taken + left;
}

[[maybe_unused]] int ResetImpl(sem_t *sem, uint32_t value)
{
    if (value > kLargestCount) {
        errno = EINVAL;
        return -1;
    }
    return sem_init(sem, 1, value);
}

// ---- our futex semaphore (hosts whose sem_t does not fit 16 bytes) ----

uint32_t LoadWord(const uint32_t &word) { return __atomic_load_n(&word, __ATOMIC_SEQ_CST); }

bool CompareExchange(uint32_t &word, uint32_t &expected, uint32_t desired)
{
    return __atomic_compare_exchange_n(&word, &expected, desired, true, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
}

void FutexWake(FutexSemaphoreWords *words, int count)
{
    syscall(SYS_futex, &words->count, FUTEX_WAKE, count, nullptr, nullptr, 0);
}

// Takes one unit if the count is above 0; true when it did.
bool TakeOne(FutexSemaphoreWords *words)
{
    uint32_t seen = LoadWord(words->count);
    while (seen > 0 && seen <= kLargestCount) {
        if (CompareExchange(words->count, seen, seen - 1))
            return true;
    }
    return false;
}

[[maybe_unused]] int InitImpl(FutexSemaphoreWords *words, uint32_t value)
{
    if (value > kLargestCount) {
        errno = EINVAL;
        return -1;
    }
    words->reserved[0] = 0;
    words->reserved[1] = 0;
    __atomic_store_n(&words->waiters, 0u, __ATOMIC_SEQ_CST);
    __atomic_store_n(&words->count, value, __ATOMIC_SEQ_CST);
    return 0;
}

[[maybe_unused]] int DestroyImpl(FutexSemaphoreWords *) { return 0; }

[[maybe_unused]] int PostImpl(FutexSemaphoreWords *words)
{
    uint32_t seen = LoadWord(words->count);
    do {
        if (seen > kLargestCount) {
            errno = ENOTRECOVERABLE;
            return -1;
        }
        if (seen == kLargestCount) {
            errno = EOVERFLOW;
            return -1;
        }
    } while (!CompareExchange(words->count, seen, seen + 1));
    if (LoadWord(words->waiters) != 0)
        FutexWake(words, 1);
    return 0;
}

// clockFlag: FUTEX_CLOCK_REALTIME for wall-clock deadlines, 0 for
// CLOCK_MONOTONIC ones; a null deadline waits without a limit. The futex
// sleeps while the count holds the value last seen, so a count with nothing
// to take (0, or broken) is slept on rather than spun on, and every wake-up
// that finds nothing looks at the deadline.
int WaitFutex(FutexSemaphoreWords *words, const timespec *deadline, int clockFlag)
{
    if (deadline != nullptr && !IsValidTimespec(*deadline)) {
        if (TakeOne(words))
            return 0;
        errno = EINVAL;
        return -1;
    }
    const clockid_t clock = clockFlag != 0 ? CLOCK_REALTIME : CLOCK_MONOTONIC;
    for (;;) {
        if (TakeOne(words))
            return 0;
        const uint32_t seen = LoadWord(words->count);
        if (seen != 0 && seen <= kLargestCount)
            continue; // a post came in between: take it
        const timespec slice = SliceEnd(deadline, clock);
        __atomic_fetch_add(&words->waiters, 1u, __ATOMIC_SEQ_CST);
        long rc = syscall(SYS_futex, &words->count, FUTEX_WAIT_BITSET | clockFlag, seen, &slice, nullptr,
                          FUTEX_BITSET_MATCH_ANY);
        int waitError = rc == -1 ? errno : 0;
        __atomic_fetch_sub(&words->waiters, 1u, __ATOMIC_SEQ_CST);
        if (waitError == 0 || waitError == EAGAIN || waitError == ETIMEDOUT) {
            if (deadline == nullptr || !IsPast(*deadline, clock))
                continue;
            waitError = ETIMEDOUT;
        }
        if (waitError == ETIMEDOUT || waitError == EINTR) {
            // A post that raced with the timeout still counts.
            if (TakeOne(words))
                return 0;
            errno = waitError;
            return -1;
        }
        errno = waitError;
        return -1;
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
    errno = LoadWord(words->count) > kLargestCount ? ENOTRECOVERABLE : EAGAIN;
    return -1;
}

[[maybe_unused]] int ValueImpl(FutexSemaphoreWords *words)
{
    const uint32_t value = LoadWord(words->count);
    if (value > kLargestCount) {
        errno = ENOTRECOVERABLE;
        return -1;
    }
    return static_cast<int>(value);
}

[[maybe_unused]] int TakeAllImpl(FutexSemaphoreWords *words)
{
    uint32_t seen = LoadWord(words->count);
    for (;;) {
        if (seen > kLargestCount) {
            errno = ENOTRECOVERABLE;
            return -1;
        }
        if (seen == 0 || CompareExchange(words->count, seen, 0))
            return static_cast<int>(seen);
    }
}

[[maybe_unused]] int ResetImpl(FutexSemaphoreWords *words, uint32_t value)
{
    if (value > kLargestCount) {
        errno = EINVAL;
        return -1;
    }
    // The waiter count is left alone: it belongs to whoever sleeps now.
    __atomic_store_n(&words->count, value, __ATOMIC_SEQ_CST);
    FutexWake(words, INT_MAX);
    return 0;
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
int TakeAllAreaSemaphore(AreaSemaphore *sem) { return TakeAllImpl(&sem->impl); }
int ResetAreaSemaphore(AreaSemaphore *sem, uint32_t value) { return ResetImpl(&sem->impl, value); }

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
