#include "mixer.h"

#include "mix_kernel.h"
#include "service_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

void ReportTakeover(const ChannelWatch &watch, const MixerLock &lock)
{
    const int pid = static_cast<int>(lock.pid);
    if (lock.holder == LockHolder::Gone)
        ServiceLine("vemo channel %d lock held for over %d s by a writer that is gone (pid %d); the mixer took it "
                    "over",
                    watch.number, static_cast<int>(kLockTakeoverGoneNs / 1000000000), pid);
    else if (lock.holder == LockHolder::Alive)
        ServiceLine("vemo channel %d lock held for over %d s by a holder that recorded a live pid (pid %d); the "
                    "mixer took it over",
                    watch.number, static_cast<int>(kLockTakeoverHeldNs / 1000000000), pid);
    else
        ServiceLine("vemo channel %d lock held for over %d s by a holder that recorded no pid (pid %d); the mixer "
                    "took it over",
                    watch.number, static_cast<int>(kLockTakeoverHeldNs / 1000000000), pid);
}

// At most one line a second per channel about mended semaphores, so that a
// process that keeps breaking them cannot flood the output.
constexpr int64_t kMendLineGapNs = 1000000000;

void ReportMend(int64_t &lastLineNs, int channel, const char *semaphore, const SemaphoreMend &mend)
{
    if (!mend.mended)
        return;
    const int64_t nowNs = MonotonicNowNs();
    if (lastLineNs != 0 && nowNs - lastLineNs < kMendLineGapNs)
        return;
    lastLineNs = nowNs;
    char where[24] = "";
    if (channel >= 0)
        std::snprintf(where, sizeof where, "channel %d ", channel);
    if (mend.countSeen < 0)
        ServiceLine("vemo %s%s held words no semaphore has; the mixer set its count to %u", where, semaphore,
                    mend.setTo);
    else
        ServiceLine("vemo %s%s held a count that cannot be (%d); the mixer set it to %u", where, semaphore,
                    mend.countSeen, mend.setTo);
}

} // namespace

int IsChannelActive(ChannelRecord &channel) { return HasActiveSamples(channel) ? 1 : 0; }

int MixChannel(ChannelRecord &channel, int16_t *mix, int max, bool attenuate, ChannelWatch &watch)
{
    const MixerLock lock = LockChannelForMixer(channel, watch.lock, kLockWaitMs);
    if (lock.outcome == LockOutcome::Skipped) {
        ReportMend(watch.mendLineNs, watch.number, "spaceSem", PostSpaceAfterVisit(channel));
        return 0;
    }
    SemaphoreMend lockMend{lock.outcome == LockOutcome::Mended, lock.countSeen, 1};

    const MixerTake take = PlanTake(channel, max);
    if (take.count > 0) {
        if (attenuate)
            AddQuarterSamples(mix, WaitingSamples(channel), take.count);
        else
            AddSamples(mix, WaitingSamples(channel), take.count);
    }
    const uint32_t left = FinishTake(channel, take);
    const SemaphoreMend stoppedMend = CheckStoppedPosts(channel);
    EndStopIfEmpty(channel, left);
    UnlockChannel(channel);
    const SemaphoreMend spaceMend = PostSpaceAfterVisit(channel);

    // Lines are printed only once the lock is released.
    ReportMend(watch.mendLineNs, watch.number, "lockSem", lockMend);
    ReportMend(watch.mendLineNs, watch.number, "stoppedSem", stoppedMend);
    ReportMend(watch.mendLineNs, watch.number, "spaceSem", spaceMend);
    if (take.oversizeFound != 0 && !watch.oversizeReported) {
        watch.oversizeReported = true;
        ServiceLine("[Warning]: channel %d holds nSamples %u, above %d; the mixer takes it as %d", watch.number,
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
    const int result = WaitForWakeUntil(area, deadline);
    const int waitError = errno;
    static int64_t lastLineNs = 0; // the mixer thread's alone
    ReportMend(lastLineNs, -1, "wakeSem", TakeWakePosts(area));
    if (result != 0 && waitError == ETIMEDOUT)
        return ETIMEDOUT;
    errno = waitError;
    return result;
}

namespace {

// What a channel would give this pass by its count and status, read without
// its lock: writers only add, so it can give this much at least.
int Offer(ChannelRecord &channel)
{
    uint32_t waiting = LoadSampleCount(channel);
    if (waiting > static_cast<uint32_t>(kChannelCapacity))
        waiting = kChannelCapacity;
    return CountToTake(waiting, LoadStatus(channel), kFrameSamples);
}

bool MayBeWaitedFor(ChannelRecord &channel)
{
    const uint8_t status = LoadStatus(channel);
    return status != Stopping && status != Paused;
}

bool HoldsBack(ChannelRecord &channel, const ChannelWatch &watch, int offer, int frame)
{
    if (watch.gaveLastPass || watch.heldFor >= kHoldBackSamples || offer == 0 || offer >= frame)
        return false;
    return MayBeWaitedFor(channel);
}

constexpr int kPassOrder[] = {3, 2, 0, 1};

// Waits on wakeSem for a writer's next append until deadlineNs
// (MonotonicNowNs) at the latest; false when the deadline has passed.
bool WaitForAppend(AudioArea &area, int64_t deadlineNs)
{
    const int64_t left = deadlineNs - MonotonicNowNs();
    if (left <= 0)
        return false;
    timespec deadline{};
    clock_gettime(CLOCK_REALTIME, &deadline);
    const int64_t ns = int64_t{deadline.tv_nsec} + left;
    deadline.tv_sec += static_cast<time_t>(ns / 1000000000);
    deadline.tv_nsec = static_cast<long>(ns % 1000000000);
    WaitForWakeUntil(area, deadline);
    return true;
}

// Waits before a pass for a stream that the pass would break (see
// FindShortStream), for as long as that is safe.
void WaitForShortStream(AudioArea &area, const AudioOutput &output, const ChannelWatch *watches,
                        const std::atomic<bool> &running)
{
    int64_t deadlineNs = 0;
    for (;;) {
        const ShortStream found = FindShortStream(area, watches);
        if (found == ShortStream::None || !running.load())
            return;
        if (deadlineNs == 0) {
            const int64_t now = MonotonicNowNs();
            int64_t wait = kShortStreamWaitNs;
            if (found == ShortStream::Splits) {
                const int64_t safe = QueuedAONs(output, now) - kQueueMarginNs;
                wait = safe < wait ? safe : wait;
            }
            deadlineNs = now + wait;
        }
        if (!WaitForAppend(area, deadlineNs))
            return;
    }
}

} // namespace

ShortStream FindShortStream(AudioArea &area, const ChannelWatch *watches)
{
    int offers[kChannelCount];
    int frame = 0;
    bool anyPlayed = false;
    for (int number = 0; number < kChannelCount; ++number) {
        offers[number] = Offer(area.channel[number]);
        frame = offers[number] > frame ? offers[number] : frame;
        anyPlayed = anyPlayed || watches[number].gaveLastPass;
    }
    for (int number = 0; number < kChannelCount; ++number) {
        if (!MayBeWaitedFor(area.channel[number]))
            continue;
        if (watches[number].gaveLastPass && offers[number] < frame)
            return ShortStream::Splits;
        if (!anyPlayed && offers[number] > 0 && offers[number] < kFrameSamples)
            return ShortStream::Starts;
    }
    return ShortStream::None;
}

int MixPass(AudioArea &area, int16_t *mix, ChannelWatch *watches)
{
    std::memset(mix, 0, kFrameSamples * sizeof(int16_t));
    int n = 0;
    const bool ducking = IsChannelActive(area.channel[0]) != 0;

    int offers[kChannelCount];
    int frame = 0;
    for (int number = 0; number < kChannelCount; ++number) {
        offers[number] = Offer(area.channel[number]);
        frame = offers[number] > frame ? offers[number] : frame;
    }
    bool held[kChannelCount];
    int taken[kChannelCount];
    for (int number : kPassOrder) {
        held[number] = HoldsBack(area.channel[number], watches[number], offers[number], frame);
        const bool attenuate = (number == 3 || number == 2) && ducking;
        taken[number] = MixChannel(area.channel[number], mix, held[number] ? 0 : kFrameSamples, attenuate,
                                   watches[number]);
        n = taken[number] >= n ? taken[number] : n;
    }
    if (n == 0) {
        // The channel that was to make the frame gave nothing after all (paused
        // in between): what was held back plays now instead of waiting.
        for (int number : kPassOrder) {
            if (!held[number])
                continue;
            held[number] = false;
            const bool attenuate = (number == 3 || number == 2) && ducking;
            taken[number] = MixChannel(area.channel[number], mix, kFrameSamples, attenuate, watches[number]);
            n = taken[number] >= n ? taken[number] : n;
        }
    }
    for (int number = 0; number < kChannelCount; ++number) {
        ChannelWatch &watch = watches[number];
        watch.gaveLastPass = taken[number] > 0;
        if (watch.gaveLastPass)
            watch.heldFor = 0;
        else if (held[number])
            watch.heldFor += n;
    }
    return n;
}

int MixerLoop(AudioArea &area, AudioOutput &output, const std::atomic<bool> &running)
{
    ServiceLine("vemo KMX service started...");
    alignas(64) int16_t mix[kFrameSamples];
    ChannelWatch watches[kChannelCount] = {};
    for (int i = 0; i < kChannelCount; ++i)
        watches[i].number = i;
    while (running.load()) {
        WaitForShortStream(area, output, watches, running);
        bool played[kChannelCount];
        bool stopping[kChannelCount];
        for (int i = 0; i < kChannelCount; ++i) {
            played[i] = watches[i].gaveLastPass;
            stopping[i] = LoadStatus(area.channel[i]) == Stopping;
        }
        const int n = MixPass(area, mix, watches);
        // A pass that finds nothing while the device still plays the last
        // frames (the mixer ran ahead of its writers while the device
        // filled) does not end the streams in them; a stop that this pass
        // ended does, so that the next pass does not wait for that stream.
        const bool devicePlays = n == 0 && QueuedAONs(output, MonotonicNowNs()) > 0;
        for (int i = 0; i < kChannelCount; ++i) {
            if (devicePlays)
                watches[i].gaveLastPass = played[i];
            if (stopping[i] && LoadStatus(area.channel[i]) == Idle)
                watches[i].gaveLastPass = false;
        }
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
