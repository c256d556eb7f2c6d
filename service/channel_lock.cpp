#include "channel_lock.h"

#include <signal.h>

#include <cerrno>
#include <ctime>

int64_t MonotonicNowNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

bool IsLockHolderGone(int32_t pid)
{
    if (pid <= 0)
        return true;
    return kill(pid, 0) != 0 && errno == ESRCH;
}

namespace {

// While the mixer holds lockSem its count must read 0. A count above that
// comes from a post without a take (a holder that was taken over and then
// woke up and released the lock after all); taking it back here keeps the
// lock binary, so two writers never hold it at once afterwards.
void DrainExcessPosts(ChannelRecord &channel)
{
    while (TryWaitAreaSemaphore(&channel.lockSem) == 0) {
    }
}

} // namespace

LockOutcome LockChannel(ChannelRecord &channel, ChannelWatch &watch)
{
    // A free lock is taken without reading any clock.
    int result = TryWaitAreaSemaphore(&channel.lockSem);
    if (result != 0) {
        do {
            result = WaitAreaSemaphoreFor(&channel.lockSem, kLockWaitMs);
        } while (result != 0 && errno == EINTR);
    }
    if (result == 0) {
        watch.lockMissedSinceNs = 0;
        DrainExcessPosts(channel);
        return LockOutcome::Taken;
    }
    const int64_t nowNs = MonotonicNowNs();
    if (watch.lockMissedSinceNs == 0) {
        watch.lockMissedSinceNs = nowNs;
        return LockOutcome::Skipped;
    }
    const int32_t holder = std::atomic_ref<int32_t>(channel.pid).load(std::memory_order_relaxed);
    if (nowNs - watch.lockMissedSinceNs > kLockTakeoverNs && IsLockHolderGone(holder)) {
        // The semaphore reads 0 and nobody will post it: from here on the
        // mixer is its holder and posts it when the visit ends.
        watch.lockMissedSinceNs = 0;
        DrainExcessPosts(channel);
        return LockOutcome::TakenOver;
    }
    return LockOutcome::Skipped;
}

void UnlockChannel(ChannelRecord &channel)
{
    PostAreaSemaphore(&channel.lockSem);
}
