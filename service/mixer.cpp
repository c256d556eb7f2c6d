#include "mixer.h"

#include "channel_lock.h"
#include "mix_kernel.h"
#include "service_output.h"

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

// At most one line a second per channel about mended semaphores, so that a
// process that keeps breaking them cannot flood the output.
constexpr int64_t kMendLineGapNs = 1000000000;

void ReportMend(ChannelWatch &watch, const char *semaphore, int countSeen, uint32_t setTo)
{
    const int64_t nowNs = MonotonicNowNs();
    if (watch.mendLineNs != 0 && nowNs - watch.mendLineNs < kMendLineGapNs)
        return;
    watch.mendLineNs = nowNs;
    if (countSeen < 0)
        ServiceLine("vemo channel %d %s held a count that cannot be (broken words); the mixer set it to %u",
                    watch.number, semaphore, setTo);
    else
        ServiceLine("vemo channel %d %s held a count that cannot be (%d); the mixer set it to %u", watch.number,
                    semaphore, countSeen, setTo);
}

// A post that fails (a broken count, or one at INT_MAX that no number of
// passes makes) leaves the semaphore at the count a post would have made.
void PostOrMend(ChannelWatch &watch, AreaSemaphore &sem, const char *name, uint32_t mended)
{
    if (PostAreaSemaphore(&sem) == 0)
        return;
    const int seen = GetAreaSemaphoreValue(&sem);
    ResetAreaSemaphore(&sem, mended);
    ReportMend(watch, name, seen, mended);
}

// stoppedSem: the mixer takes stale posts back before each of its own, so no
// party ever leaves more than one; a count above that is mended at the visit.
void CheckStoppedSem(ChannelRecord &channel, ChannelWatch &watch)
{
    const int value = GetAreaSemaphoreValue(&channel.stoppedSem);
    if (value >= 0 && value <= 1)
        return;
    ResetAreaSemaphore(&channel.stoppedSem, 0);
    ReportMend(watch, "stoppedSem", value, 0);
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
        PostOrMend(watch, channel.spaceSem, "spaceSem", 1);
        return 0;
    }
    if (lock == LockOutcome::Mended)
        ReportMend(watch, "lockSem", watch.lockCountSeen, 1);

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

    CheckStoppedSem(channel, watch);
    if (LoadStatus(channel) == Stopping && LoadSampleCount(channel) == 0) {
        StoreStatus(channel, Idle);
        // Posts of earlier stops that nobody took say nothing about this one.
        TakeAllAreaSemaphore(&channel.stoppedSem);
        PostOrMend(watch, channel.stoppedSem, "stoppedSem", 1);
    }
    UnlockChannel(channel);
    PostOrMend(watch, channel.spaceSem, "spaceSem", 1);

    // Lines are printed only once the lock is released.
    if (reportedCount != 0) {
        watch.oversizeReported = true;
        ServiceLine("[Warning]: channel %d holds nSamples %u, above %d; the mixer takes it as %d", watch.number,
                    reportedCount, kChannelCapacity, kChannelCapacity);
    }
    if (lock == LockOutcome::TakenOver)
        ServiceLine("vemo channel %d lock held for over 1 s by a writer that is gone (pid %d); the mixer took it over",
                    watch.number, static_cast<int>(channel.pid));
    return taken;
}

int WaitForWake(AudioService &service)
{
    AreaSemaphore &wake = service.area->header.wakeSem;
    timespec deadline{};
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += 1;
    int result = WaitAreaSemaphoreUntil(&wake, deadline);
    const int waitError = errno;
    // A post only asks for the next pass, which comes now: the others that
    // piled up ask for nothing more, and a broken count is mended, once a
    // second at most, so that writers' posts wake the mixer again.
    if (TakeAllAreaSemaphore(&wake) < 0) {
        ResetAreaSemaphore(&wake, 0);
        static int64_t lastLineNs = 0; // the mixer thread's alone
        const int64_t nowNs = MonotonicNowNs();
        if (lastLineNs == 0 || nowNs - lastLineNs >= kMendLineGapNs) {
            lastLineNs = nowNs;
            ServiceLine("vemo wakeSem held a count that cannot be (broken words); the mixer set it to 0");
        }
    }
    if (result != 0 && waitError == ETIMEDOUT)
        return ETIMEDOUT;
    errno = waitError;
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
    ServiceLine("vemo KMX service started...");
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
