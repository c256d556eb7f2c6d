#include "mixer.h"

#include "mix_kernel.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

constexpr int kDuckedChannels[] = {3, 2};
constexpr int kFullChannels[] = {0, 1};

void ReportTakeover(const ChannelWatch &watch, const MixerLock &lock)
{
    if (lock.holder == LockHolder::Gone)
        std::printf("vemo channel %d lock held for over %d s by a writer that is gone (pid %d); the mixer took it "
                    "over\n",
                    watch.number, static_cast<int>(kLockTakeoverGoneNs / 1000000000), static_cast<int>(lock.pid));
    else
        std::printf("vemo channel %d lock held for over %d s by a holder that recorded no pid (pid %d); the mixer "
                    "took it over\n",
                    watch.number, static_cast<int>(kLockTakeoverUnknownNs / 1000000000), static_cast<int>(lock.pid));
}

} // namespace

int IsChannelActive(ChannelRecord &channel) { return HasActiveSamples(channel) ? 1 : 0; }

int MixChannel(ChannelRecord &channel, int16_t *mix, int max, bool attenuate, ChannelWatch &watch)
{
    const MixerLock lock = LockChannelForMixer(channel, watch.lock, kLockWaitMs);
    if (lock.outcome == LockOutcome::Skipped) {
        PostSpace(channel);
        return 0;
    }

    const MixerTake take = PlanTake(channel, max);
    if (take.count > 0) {
        if (attenuate)
            AddQuarterSamples(mix, WaitingSamples(channel), take.count);
        else
            AddSamples(mix, WaitingSamples(channel), take.count);
        FinishTake(channel, take.count);
    }
    EndStopIfEmpty(channel);
    UnlockChannel(channel);
    PostSpace(channel);

    // Lines are printed only once the lock is released.
    if (take.oversizeFound != 0 && !watch.oversizeReported) {
        watch.oversizeReported = true;
        std::printf("[Warning]: channel %d holds nSamples %u, above %d; the mixer takes it as %d\n", watch.number,
                    take.oversizeFound, kChannelCapacity, kChannelCapacity);
    }
    if (lock.outcome == LockOutcome::TakenOver)
        ReportTakeover(watch, lock);
    return take.count;
}

int WaitForWake(AudioArea &area)
{
    timespec deadline{};
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += 1;
    int result = WaitForWakeUntil(area, deadline);
    if (result != 0 && errno == ETIMEDOUT)
        return ETIMEDOUT;
    return result;
}

int MixPass(AudioArea &area, int16_t *mix, ChannelWatch *watches)
{
    std::memset(mix, 0, kFrameSamples * sizeof(int16_t));
    int n = 0;
    const bool ducking = IsChannelActive(area.channel[0]) != 0;
    for (int number : kDuckedChannels) {
        int taken = MixChannel(area.channel[number], mix, kFrameSamples, ducking, watches[number]);
        n = taken >= n ? taken : n;
    }
    for (int number : kFullChannels) {
        int taken = MixChannel(area.channel[number], mix, kFrameSamples, false, watches[number]);
        n = taken >= n ? taken : n;
    }
    return n;
}

int MixerLoop(AudioArea &area, AudioOutput &output, const std::atomic<bool> &running)
{
    std::puts("vemo KMX service started...");
    alignas(64) int16_t mix[kFrameSamples];
    ChannelWatch watches[kChannelCount] = {};
    for (int i = 0; i < kChannelCount; ++i)
        watches[i].number = i;
    while (running.load()) {
        const int n = MixPass(area, mix, watches);
        if (n > 0) {
            EnableAO(output);
            SendAO(output, mix, n * 2);
            continue;
        }
        if (WaitForWake(area) == ETIMEDOUT)
            DisableAO(output);
    }
    return 0;
}
