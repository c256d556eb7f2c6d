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
    const ChannelVisit visit = VisitChannel(channel, watch.lock, max, attenuate ? AddQuarterSamples : AddSamples, mix);

    // Lines are printed only once the lock is released.
    ReportMend(watch.mendLineNs, watch.number, "lockSem", visit.lockMend);
    ReportMend(watch.mendLineNs, watch.number, "stoppedSem", visit.stoppedMend);
    ReportMend(watch.mendLineNs, watch.number, "spaceSem", visit.spaceMend);
    if (visit.oversizeFound != 0 && !watch.oversizeReported) {
        watch.oversizeReported = true;
        ServiceLine("[Warning]: channel %d holds nSamples %u, above %d; the mixer takes it as %d", watch.number,
                    visit.oversizeFound, kChannelCapacity, kChannelCapacity);
    }
    if (visit.lock.outcome == LockOutcome::TakenOver)
        ReportTakeover(watch, visit.lock);
    return visit.taken;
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

constexpr int kPassOrder[] = {3, 2, 0, 1};

// Stopping and Paused samples end a stream (a stop plays out, a pause gives
// only a remainder): they never shorten a pass nor are waited for.
bool EndsItsStream(uint8_t status) { return status == Stopping || status == Paused; }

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

// How long a wait for the streams that FindEmptyStream finds may last: as
// long as the largest share that one of them gave in the last pass plays
// (a writer that keeps pace appends again within that), or half of what the
// device holds if that is longer, so that a writer that stalls costs the
// others at most half of their reserve; never until the device holds
// kQueueMarginNs or less, nor longer than kLongestStreamWaitNs.
int64_t EmptyStreamWaitNs(AudioArea &area, const AudioOutput &output, const ChannelWatch *watches, int64_t nowNs)
{
    int share = 0;
    for (int number = 0; number < kChannelCount; ++number)
        if (watches[number].gaveLastPass && PeekTake(area.channel[number]).samples == 0)
            share = watches[number].lastTaken > share ? watches[number].lastTaken : share;
    const int64_t queued = QueuedAONs(output, nowNs);
    int64_t wait = kStreamPaceSlackNs;
    if (output.samplesPerSecond > 0)
        wait += int64_t{share} * 1000000000 / output.samplesPerSecond;
    wait = wait > queued / 2 ? wait : queued / 2;
    wait = wait < queued - kQueueMarginNs ? wait : queued - kQueueMarginNs;
    return wait < kLongestStreamWaitNs ? wait : kLongestStreamWaitNs;
}

// Waits before a pass for a stream that the pass would leave a hole in (see
// FindEmptyStream), for at most EmptyStreamWaitNs.
void WaitForEmptyStream(AudioArea &area, const AudioOutput &output, const ChannelWatch *watches,
                        const std::atomic<bool> &running)
{
    int64_t deadlineNs = 0;
    while (running.load() && FindEmptyStream(area, watches)) {
        if (deadlineNs == 0) {
            const int64_t now = MonotonicNowNs();
            deadlineNs = now + EmptyStreamWaitNs(area, output, watches, now);
        }
        if (!WaitForAppend(area, deadlineNs))
            return;
    }
}

// The shortest pass that leaves the device more than kQueueMarginNs queued,
// while it holds some but no more than that; 0 while it holds more, or
// nothing (an idle output has nothing to keep from running dry).
int LeastPassLength(const AudioOutput &output, int64_t nowNs)
{
    const int64_t queued = QueuedAONs(output, nowNs);
    if (queued <= 0 || queued > kQueueMarginNs)
        return 0;
    const int64_t samples = ((kQueueMarginNs - queued) * int64_t{output.samplesPerSecond}) / 1000000000 + 1;
    return samples < kFrameSamples ? static_cast<int>(samples) : kFrameSamples;
}

} // namespace

bool FindEmptyStream(AudioArea &area, const ChannelWatch *watches)
{
    bool empty = false;
    bool samplesElsewhere = false;
    for (int number = 0; number < kChannelCount; ++number) {
        const ChannelOffer offer = PeekTake(area.channel[number]);
        if (offer.samples > 0)
            samplesElsewhere = true;
        else if (watches[number].gaveLastPass && !EndsItsStream(offer.status))
            empty = true;
    }
    return empty && samplesElsewhere;
}

int MixPass(AudioArea &area, int16_t *mix, ChannelWatch *watches, int leastLength)
{
    std::memset(mix, 0, kFrameSamples * sizeof(int16_t));
    int n = 0;
    const bool ducking = IsChannelActive(area.channel[0]) != 0;

    ChannelOffer offers[kChannelCount];
    int shortest = 0;
    int longest = 0;
    for (int number = 0; number < kChannelCount; ++number) {
        offers[number] = PeekTake(area.channel[number]);
        const int samples = offers[number].samples;
        longest = samples > longest ? samples : longest;
        if (samples > 0 && !EndsItsStream(offers[number].status))
            shortest = shortest == 0 || samples < shortest ? samples : shortest;
    }
    // Nothing seen: whatever a writer appends before the visit is taken.
    int length = kFrameSamples;
    if (shortest > 0) {
        length = shortest;
        if (length < leastLength)
            length = leastLength < longest ? leastLength : longest;
    } else if (longest > 0) {
        length = longest;
    }
    for (int number : kPassOrder) {
        const bool attenuate = (number == 3 || number == 2) && ducking;
        // A Paused channel keeps its rule: fewer than a frame all go, else none.
        const int max = offers[number].status == Paused ? kFrameSamples : length;
        const int taken = MixChannel(area.channel[number], mix, max, attenuate, watches[number]);
        watches[number].gaveLastPass = taken > 0;
        watches[number].lastTaken = taken;
        n = taken >= n ? taken : n;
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
        WaitForEmptyStream(area, output, watches, running);
        ChannelWatch before[kChannelCount];
        bool stopping[kChannelCount];
        for (int i = 0; i < kChannelCount; ++i) {
            before[i] = watches[i];
            stopping[i] = LoadStatus(area.channel[i]) == Stopping;
        }
        const int n = MixPass(area, mix, watches, LeastPassLength(output, MonotonicNowNs()));
        // A pass that finds nothing while the device still plays the last
        // frames (the mixer ran ahead of its writers while the device
        // filled) does not end the streams in them; a stop that this pass
        // ended does, so that the next pass does not wait for that stream.
        const bool devicePlays = n == 0 && QueuedAONs(output, MonotonicNowNs()) > 0;
        for (int i = 0; i < kChannelCount; ++i) {
            if (devicePlays) {
                watches[i].gaveLastPass = before[i].gaveLastPass;
                watches[i].lastTaken = before[i].lastTaken;
            }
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
