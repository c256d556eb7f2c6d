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

// While the mixer holds lockSem its count must read 0. One post more comes
// from a holder that was taken over and then woke up and released the lock
// after all; taking it back keeps the lock binary, so two writers never hold
// it at once afterwards. More than one, or a broken count, no party of the
// protocol ever makes: the count is set to 0 in one step (never taken one by
// one, which for a count near INT_MAX would stall the pass for seconds) and
// the visit says so.
bool TakeBackExcessPosts(ChannelRecord &channel, ChannelWatch &watch)
{
    const int extra = TakeAllAreaSemaphore(&channel.lockSem);
    if (extra >= 0 && extra <= 1)
        return false;
    // What the lock held before this visit took its unit.
    watch.lockCountSeen = extra < 0 ? -1 : extra + 1;
    ResetAreaSemaphore(&channel.lockSem, 0);
    return true;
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
        return TakeBackExcessPosts(channel, watch) ? LockOutcome::Mended : LockOutcome::Taken;
    }
    // Nothing a holder can leave behind: the mixer holds the mended lock.
    if (GetAreaSemaphoreValue(&channel.lockSem) < 0) {
        watch.lockMissedSinceNs = 0;
        watch.lockCountSeen = -1;
        ResetAreaSemaphore(&channel.lockSem, 0);
        return LockOutcome::Mended;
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
        TakeBackExcessPosts(channel, watch);
        return LockOutcome::TakenOver;
    }
    return LockOutcome::Skipped;
}

void UnlockChannel(ChannelRecord &channel)
{
    PostAreaSemaphore(&channel.lockSem);
}
