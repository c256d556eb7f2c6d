#include "channel_writer.h"

#include "client_message.h"

#include <atomic>
#include <cerrno>
#include <cstring>

namespace {

// Takes lockSem, waiting at most noPassMs: the mixer holds it only for a
// moment, so a lock held that long belongs to a process that died with it.
int LockChannel(ChannelRecord &record, int32_t channel, const WaitLimits &limits)
{
    const int64_t deadline = MonotonicMs() + limits.noPassMs;
    for (;;) {
        const int64_t left = deadline - MonotonicMs();
        if (WaitAreaSemaphoreFor(&record.lockSem, static_cast<int32_t>(left > 0 ? left : 0)) == 0)
            return 0;
        if (errno != EINTR && errno != ETIMEDOUT && errno != EAGAIN) {
            ClientLine("channel %d: cannot take the channel's lock: %s", channel, std::strerror(errno));
            return -1;
        }
        if (left <= 0) {
            ClientLine("channel %d: the channel's lock has been held for %d ms (did a writer die holding it?)",
                       channel, limits.noPassMs);
            return -1;
        }
    }
}

void UnlockChannel(ChannelRecord &record) { PostAreaSemaphore(&record.lockSem); }

// Room for whole frames behind the waiting samples; a count above the
// capacity (a faulty writer) leaves no room.
size_t RoomInChannel(ChannelRecord &record, int32_t frameSamples)
{
    const size_t waiting = record.nSamples;
    if (waiting >= kChannelCapacity)
        return 0;
    const size_t room = kChannelCapacity - waiting;
    return room - room % static_cast<size_t>(frameSamples);
}

void AppendUnderLock(ChannelRecord &record, const int16_t *samples, size_t count, int32_t pid)
{
    const uint16_t waiting = record.nSamples;
    std::memcpy(record.samples + waiting, samples, count * sizeof(int16_t));
    std::atomic_ref<uint16_t>(record.nSamples).store(static_cast<uint16_t>(waiting + count), std::memory_order_release);
    std::atomic_ref<uint32_t> total(record.nWriteTotal);
    total.store(total.load(std::memory_order_relaxed) + static_cast<uint32_t>(count), std::memory_order_release);
    std::atomic_ref<int32_t>(record.pid).store(pid, std::memory_order_relaxed);
}

// Takes every post that piled up while nobody waited: they tell of passes
// before the buffer was found full, not of room made since.
void DrainSpacePosts(ChannelRecord &record)
{
    // In one step: a count of millions (legal, if odd) never stalls the write.
    TakeAllAreaSemaphore(&record.spaceSem);
}

bool CheckInitialised(AudioArea &area, int32_t channel)
{
    if (IsAreaInitialised(area))
        return true;
    ClientLine("channel %d: the shared audio area is no longer initialised (KMXService has closed it)", channel);
    return false;
}

} // namespace

int AppendSamples(AudioArea &area, int32_t channel, std::span<const int16_t> samples, int32_t frameSamples,
                  int32_t pid, MixerWatch &watch, const WaitLimits &limits)
{
    ChannelRecord &record = area.channel[channel];
    size_t done = 0;
    bool drained = false;
    while (done < samples.size()) {
        if (!CheckInitialised(area, channel))
            return -1;
        if (LockChannel(record, channel, limits) != 0)
            return -1;
        const size_t room = RoomInChannel(record, frameSamples);
        if (room != 0) {
            const size_t count = room < samples.size() - done ? room : samples.size() - done;
            AppendUnderLock(record, samples.data() + done, count, pid);
            UnlockChannel(record);
            PostAreaSemaphore(&area.header.wakeSem);
            done += count;
            continue;
        }
        UnlockChannel(record);

        if (!drained) {
            // What changed since this writer last looked counts as a pass;
            // then the drain, which changes spaceSem itself. The buffer is
            // looked at once more after it: a pass between the look above and
            // the drain would otherwise go unnoticed.
            MsSinceMixerPass(watch, area);
            DrainSpacePosts(record);
            RebaseMixerWatch(watch, area);
            drained = true;
            continue;
        }
        if (WaitAreaSemaphoreFor(&record.spaceSem, limits.pollMs) == 0) {
            NoteMixerPass(watch);
            continue;
        }
        if (MsSinceMixerPass(watch, area) >= limits.noPassMs) {
            if (!watch.reportedDead)
                ClientLine("channel %d: the mixer has made no pass for %d ms while the channel is full "
                           "(is KMXService running?); giving up with %zu of %zu samples written",
                           channel, limits.noPassMs, done, samples.size());
            watch.reportedDead = true;
            return -1;
        }
    }
    return 0;
}

int WaitChannelStatus(AudioArea &area, int32_t channel, uint8_t wanted, const WaitLimits &limits)
{
    ChannelRecord &record = area.channel[channel];
    MixerWatch watch{};
    StartMixerWatch(watch, area);
    bool sawStopping = false;
    for (;;) {
        if (!CheckInitialised(area, channel))
            return -1;
        const uint8_t status = LoadStatus(record);
        if (status == wanted)
            return 0;
        // A stop ends when the mixer stores Idle, and a controller may store
        // another status at once (a resume of the channel that has just gone
        // idle) before this waiter looks again. Once a channel seen Stopping
        // has left it, the stop waited for is over.
        if (wanted == Idle && status == Stopping)
            sawStopping = true;
        else if (wanted == Idle && sawStopping)
            return 0;
        if (MsSinceMixerPass(watch, area) >= limits.noPassMs) {
            ClientLine("channel %d: the mixer has made no pass for %d ms while waiting for status %u "
                       "(is KMXService running?); giving up",
                       channel, limits.noPassMs, unsigned{wanted});
            return -1;
        }
        // A post only says that some stop ended; status says whether it is ours.
        if (WaitAreaSemaphoreFor(&record.stoppedSem, limits.pollMs) == 0)
            NoteMixerPass(watch);
    }
}

void StoreChannelStatus(AudioArea &area, int32_t channel, uint8_t status)
{
    StoreStatus(area.channel[channel], status);
    PostAreaSemaphore(&area.header.wakeSem);
}
