#include "mixer.h"

#include "channel_lock.h"
#include "mix_kernel.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

constexpr int kDuckedChannels[] = {3, 2};
constexpr int kFullChannels[] = {0, 1};

void StoreSampleCount(ChannelRecord &channel, uint16_t count)
{
    std::atomic_ref<uint16_t>(channel.nSamples).store(count, std::memory_order_release);
}

} // namespace

int IsChannelActive(ChannelRecord &channel)
{
    return LoadSampleCount(channel) != 0 && LoadStatus(channel) != Paused ? 1 : 0;
}

int MixChannel(ChannelRecord &channel, int16_t *mix, int max, bool attenuate, ChannelWatch &watch)
{
    const LockOutcome lock = LockChannel(channel, watch);
    if (lock == LockOutcome::Skipped) {
        PostAreaSemaphore(&channel.spaceSem);
        return 0;
    }
    // The dead holder's pid, read while the mixer holds the lock: once it is
    // released, the next writer takes it and records its own pid.
    const int32_t takenFrom =
        lock == LockOutcome::TakenOver ? std::atomic_ref<int32_t>(channel.pid).load(std::memory_order_relaxed) : 0;

    // nSamples is written by other processes: a value above the buffer is
    // clamped to it and stored back, so nothing outside the record is touched.
    uint32_t waiting = LoadSampleCount(channel);
    uint32_t reportedCount = 0;
    if (waiting > static_cast<uint32_t>(kChannelCapacity)) {
        if (!watch.oversizeReported)
            reportedCount = waiting;
        waiting = kChannelCapacity;
        StoreSampleCount(channel, kChannelCapacity);
    }
    if (max > kFrameSamples)
        max = kFrameSamples;

    int taken;
    if (static_cast<uint32_t>(max) > waiting)
        taken = static_cast<int>(waiting);
    else if (LoadStatus(channel) == Paused)
        taken = 0;
    else
        taken = max;

    if (taken > 0) {
        if (attenuate)
            AddQuarterSamples(mix, channel.samples, taken);
        else
            AddSamples(mix, channel.samples, taken);
        // Clients read nReadTotal without the lock (writers watching for
        // passes, info): a single atomic store, never a torn value.
        std::atomic_ref<uint32_t> readTotal(channel.nReadTotal);
        readTotal.store(readTotal.load(std::memory_order_relaxed) + static_cast<uint32_t>(taken),
                        std::memory_order_release);
        const uint32_t remaining = waiting - static_cast<uint32_t>(taken);
        StoreSampleCount(channel, static_cast<uint16_t>(remaining));
        if (remaining != 0)
            std::memmove(channel.samples, channel.samples + taken, remaining * sizeof(int16_t));
    }

    if (LoadStatus(channel) == Stopping && LoadSampleCount(channel) == 0) {
        StoreStatus(channel, Idle);
        PostAreaSemaphore(&channel.stoppedSem);
    }
    UnlockChannel(channel);
    PostAreaSemaphore(&channel.spaceSem);

    // Lines are printed only once the lock is released.
    if (reportedCount != 0) {
        watch.oversizeReported = true;
        std::printf("[Warning]: channel %d holds nSamples %u, above %d; the mixer takes it as %d\n", watch.number,
                    reportedCount, kChannelCapacity, kChannelCapacity);
    }
    if (lock == LockOutcome::TakenOver)
        std::printf("vemo channel %d lock held for over 1 s by a writer that is gone (pid %d); the mixer took it over\n",
                    watch.number, static_cast<int>(takenFrom));
    return taken;
}

int WaitForWake(AudioService &service)
{
    timespec deadline{};
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += 1;
    int result = WaitAreaSemaphoreUntil(&service.area->header.wakeSem, deadline);
    if (result != 0 && errno == ETIMEDOUT)
        return ETIMEDOUT;
    return result;
}

int MixPass(AudioService &service, int16_t *mix, ChannelWatch *watches)
{
    std::memset(mix, 0, kFrameSamples * sizeof(int16_t));
    int n = 0;
    const bool ducking = IsChannelActive(*service.GetChannel(0)) != 0;
    for (int number : kDuckedChannels) {
        int taken = MixChannel(*service.GetChannel(number), mix, kFrameSamples, ducking, watches[number]);
        n = taken >= n ? taken : n;
    }
    for (int number : kFullChannels) {
        int taken = MixChannel(*service.GetChannel(number), mix, kFrameSamples, false, watches[number]);
        n = taken >= n ? taken : n;
    }
    return n;
}

int MixerLoop(AudioService &service)
{
    std::puts("vemo KMX service started...");
    alignas(64) int16_t mix[kFrameSamples];
    ChannelWatch watches[kChannelCount] = {};
    for (int i = 0; i < kChannelCount; ++i)
        watches[i].number = i;
    while (service.running.load() != 0) {
        const int n = MixPass(service, mix, watches);
        if (n > 0) {
            service.EnableAO();
            service.SendAO(mix, n * 2);
            continue;
        }
        if (WaitForWake(service) == ETIMEDOUT)
            service.DisableAO();
    }
    return 0;
}
