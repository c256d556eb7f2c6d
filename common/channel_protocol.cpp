#include "channel_protocol.h"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace {

// Takes every post the semaphore holds, in one step however many there are
// (one by one, a count near INT_MAX would take seconds). The number taken, or
// -1 when the semaphore is broken.
int DrainPosts(AreaSemaphore *sem) { return TakeAllAreaSemaphore(sem); }

// While the mixer holds lockSem its count must read 0. One post more comes
// from a holder that was taken over and then woke up and released the lock
// after all; taking it back keeps the lock binary. More than that, or a
// broken count, no party ever makes: it is set to 0, the mixer holding the
// lock, and `countSeen` says what was found (the count before the mixer's
// own take, or -1 for broken words). True when it mended.
bool TakeBackLockPosts(ChannelRecord &record, int &countSeen)
{
    const int extra = DrainPosts(&record.lockSem);
    if (extra >= 0 && extra <= 1)
        return false;
    // The mixer's own take counts too; a peer may have stored INT_MAX.
    countSeen = extra < 0 ? -1 : extra < INT_MAX ? extra + 1 : INT_MAX;
    ResetAreaSemaphore(&record.lockSem, 0);
    return true;
}

SemaphoreMend Mend(AreaSemaphore *sem, int countSeen, uint32_t setTo)
{
    ResetAreaSemaphore(sem, setTo);
    return {true, countSeen, setTo};
}

uint32_t ClampedToCapacity(uint32_t waiting)
{
    return waiting < static_cast<uint32_t>(kChannelCapacity) ? waiting : kChannelCapacity;
}

// The statuses of a stream under way (or of one left behind).
bool IsStreamStatus(uint8_t status) { return status == Paused || status == Playing || status == Stopping; }

constexpr int kClaimWatchStepMs = 20;

// True when a write shows within `watchMs`: samples waiting, or the write
// total moving.
bool WriteComes(ChannelRecord &record, int watchMs)
{
    const uint32_t startTotal = LoadWriteTotal(record);
    const int64_t endMs = MonotonicNowMs() + watchMs;
    for (;;) {
        if (LoadSampleCount(record) != 0 || LoadWriteTotal(record) != startTotal)
            return true;
        if (MonotonicNowMs() >= endMs)
            return false;
        timespec step{0, kClaimWatchStepMs * 1000000L};
        nanosleep(&step, nullptr);
    }
}

} // namespace

// ---- the area's owner ----

void InitChannel(ChannelRecord *record)
{
    record->recordSize = kChannelRecordSize;
    StoreStatus(*record, Idle);
    record->nWriteTotal = 0;
    record->nReadTotal = 0;
    InitAreaSemaphore(&record->lockSem, 1);
    InitAreaSemaphore(&record->spaceSem, 1);
    InitAreaSemaphore(&record->stoppedSem, 0);
}

void DestroyChannel(ChannelRecord *record)
{
    StoreStatus(*record, Idle);
    DestroyAreaSemaphore(&record->lockSem);
    DestroyAreaSemaphore(&record->spaceSem);
    DestroyAreaSemaphore(&record->stoppedSem);
}

void InitialiseArea(AudioArea *area, size_t bytes)
{
    std::memset(static_cast<void *>(area), 0, bytes);
    area->header.areaSize = kAreaSize;
    area->header.sampleFormat = kAreaSampleFormatS16;
    area->header.sampleRate = kAreaSampleRate;
    area->header.nChannels = kAreaChannels;
    InitAreaSemaphore(&area->header.areaSem, 1);
    InitAreaSemaphore(&area->header.wakeSem, 0);
    for (int i = 0; i < kChannelCount; ++i) {
        InitChannel(&area->channel[i]);
        area->channel[i].index = static_cast<uint8_t>(i);
    }
}

void TeardownArea(AudioArea *area, size_t bytes)
{
    for (int i = 0; i < kChannelCount; ++i)
        DestroyChannel(&area->channel[i]);
    DestroyAreaSemaphore(&area->header.areaSem);
    DestroyAreaSemaphore(&area->header.wakeSem);
    std::memset(static_cast<void *>(area), 0, bytes);
}

// ---- the lock ----

int LockChannel(ChannelRecord &record, int32_t timeoutMs)
{
    // A free lock is taken without reading any clock.
    if (TryWaitAreaSemaphore(&record.lockSem) == 0)
        return 0;
    const int64_t deadlineMs = MonotonicNowMs() + timeoutMs;
    for (;;) {
        const int64_t leftMs = deadlineMs - MonotonicNowMs();
        if (WaitAreaSemaphoreFor(&record.lockSem, static_cast<int32_t>(leftMs > 0 ? leftMs : 0)) == 0)
            return 0;
        if (errno != EINTR && errno != ETIMEDOUT && errno != EAGAIN)
            return -1;
        if (leftMs <= 0) {
            errno = ETIMEDOUT;
            return -1;
        }
    }
}

void UnlockChannel(ChannelRecord &record) { PostAreaSemaphore(&record.lockSem); }

// ---- the writer ----

int LockChannelAsWriter(ChannelRecord &record, int32_t timeoutMs, int32_t pid)
{
    if (LockChannel(record, timeoutMs) != 0)
        return -1;
    StorePid(record, pid);
    return 0;
}

ChannelRoom RoomInChannel(ChannelRecord &record, int32_t frameSamples)
{
    const uint32_t found = LoadSampleCount(record);
    const uint32_t waiting = ClampedToCapacity(found);
    const size_t frame = frameSamples < 1 ? 1 : static_cast<size_t>(frameSamples);
    const size_t room = kChannelCapacity - waiting;
    return {waiting, room - room % frame};
}

size_t AppendUnderLock(ChannelRecord &record, const ChannelRoom &found, const int16_t *samples, size_t count)
{
    // Both from the caller's one look, checked again here so that no caller
    // can make the copy leave the buffer.
    const uint32_t waiting = ClampedToCapacity(found.waiting);
    const size_t room = kChannelCapacity - waiting;
    if (count > room)
        count = room;
    if (count > found.room)
        count = found.room;
    std::memcpy(record.samples + waiting, samples, count * sizeof(int16_t));
    StoreSampleCount(record, static_cast<uint16_t>(waiting + count));
    AtomicField<uint32_t> total(record.nWriteTotal);
    total.store<AreaOrder::Release>(LoadWriteTotal(record) + static_cast<uint32_t>(count));
    return count;
}

int WaitForSpace(ChannelRecord &record, int32_t timeoutMs) { return WaitAreaSemaphoreFor(&record.spaceSem, timeoutMs); }

void DrainSpacePosts(ChannelRecord &record) { DrainPosts(&record.spaceSem); }

void WakeMixer(AudioArea &area) { PostAreaSemaphore(&area.header.wakeSem); }

int WaitForStopped(ChannelRecord &record, int32_t timeoutMs)
{
    return WaitAreaSemaphoreFor(&record.stoppedSem, timeoutMs);
}

// ---- the mixer ----

LockHolder FindLockHolder(int32_t pid)
{
    if (pid <= 0)
        return LockHolder::Unknown;
    if (kill(pid, 0) != 0 && errno == ESRCH)
        return LockHolder::Gone;
    return LockHolder::Alive;
}

MixerLock LockChannelForMixer(ChannelRecord &record, LockWatch &watch, int32_t waitMs)
{
    int countSeen = 0;
    if (LockChannel(record, waitMs) == 0) {
        watch.missedSinceNs = 0;
        if (TakeBackLockPosts(record, countSeen))
            return {LockOutcome::Mended, LockHolder::Alive, 0, countSeen};
        return {LockOutcome::Taken, LockHolder::Alive, 0, 0};
    }
    // Broken words are nothing a holder leaves: the mixer holds the mended lock.
    if (GetAreaSemaphoreValue(&record.lockSem) < 0) {
        watch.missedSinceNs = 0;
        ResetAreaSemaphore(&record.lockSem, 0);
        return {LockOutcome::Mended, LockHolder::Alive, 0, -1};
    }
    const int64_t nowNs = MonotonicNowNs();
    if (watch.missedSinceNs == 0) {
        watch.missedSinceNs = nowNs;
        return {LockOutcome::Skipped, LockHolder::Alive, 0, 0};
    }
    // The pid only says how soon: a holder that names no process is gone,
    // any other (none, a live one, a reused one) gets the longer bound.
    const int32_t pid = LoadPid(record);
    const LockHolder holder = FindLockHolder(pid);
    const int64_t missedNs = nowNs - watch.missedSinceNs;
    const int64_t boundNs = holder == LockHolder::Gone ? kLockTakeoverGoneNs : kLockTakeoverHeldNs;
    if (missedNs <= boundNs)
        return {LockOutcome::Skipped, holder, pid, 0};
    // The semaphore reads 0 and nobody will post it: from here on the mixer
    // is its holder and posts it when the visit ends.
    watch.missedSinceNs = 0;
    TakeBackLockPosts(record, countSeen);
    return {LockOutcome::TakenOver, holder, pid, 0};
}

bool HasActiveSamples(ChannelRecord &record) { return LoadSampleCount(record) != 0 && LoadStatus(record) != Paused; }

int CountToTake(uint32_t waiting, uint8_t status, int max)
{
    if (static_cast<uint32_t>(max) > waiting)
        return static_cast<int>(waiting);
    if (status == Paused)
        return 0;
    return max;
}

MixerTake PlanTake(ChannelRecord &record, int max)
{
    const uint32_t found = LoadSampleCount(record);
    MixerTake take{0, ClampedToCapacity(found), 0};
    if (take.waiting != found) {
        take.oversizeFound = found;
        StoreSampleCount(record, kChannelCapacity);
    }
    if (max > kFrameSamples)
        max = kFrameSamples;
    take.count = CountToTake(take.waiting, LoadStatus(record), max);
    return take;
}

ChannelOffer PeekTake(ChannelRecord &record)
{
    const uint32_t waiting = ClampedToCapacity(LoadSampleCount(record));
    const uint8_t status = LoadStatus(record);
    return {status, CountToTake(waiting, status, kFrameSamples)};
}

uint32_t FinishTake(ChannelRecord &record, const MixerTake &take)
{
    if (take.count <= 0)
        return take.waiting;
    // Clients read nReadTotal without the lock (writers watching for passes,
    // info): a single atomic store, never a torn value.
    AtomicField<uint32_t> readTotal(record.nReadTotal);
    readTotal.store<AreaOrder::Release>(LoadReadTotal(record) + static_cast<uint32_t>(take.count));
    // From the plan alone, clamped again: the rest cannot wrap, and the move
    // stays inside samples[0..waiting).
    const uint32_t waiting = ClampedToCapacity(take.waiting);
    const uint32_t count = static_cast<uint32_t>(take.count);
    const uint32_t remaining = waiting > count ? waiting - count : 0;
    StoreSampleCount(record, static_cast<uint16_t>(remaining));
    if (remaining != 0)
        std::memmove(record.samples, record.samples + count, remaining * sizeof(int16_t));
    return remaining;
}

bool EndStopIfEmpty(ChannelRecord &record, uint32_t waiting)
{
    if (waiting != 0)
        return false;
    AtomicField<uint8_t> byte(record.status);
    uint8_t seen = LoadStatus(record);
    do {
        if (seen != Stopping)
            return false;
    } while (!byte.compare_exchange_weak<AreaOrder::AcqRel>(seen, Idle));
    // Posts of earlier stops that nobody took say nothing about this one;
    // taking them back keeps the count at 0 or 1 for every waiter.
    DrainPosts(&record.stoppedSem);
    if (PostAreaSemaphore(&record.stoppedSem) != 0)
        ResetAreaSemaphore(&record.stoppedSem, 1);
    return true;
}

SemaphoreMend CheckStoppedPosts(ChannelRecord &record)
{
    const int value = GetAreaSemaphoreValue(&record.stoppedSem);
    if (value >= 0 && value <= 1)
        return {false, value, 0};
    return Mend(&record.stoppedSem, value, 0);
}

void PostSpace(ChannelRecord &record) { PostAreaSemaphore(&record.spaceSem); }

SemaphoreMend PostSpaceAfterVisit(ChannelRecord &record)
{
    if (PostAreaSemaphore(&record.spaceSem) == 0)
        return {false, 0, 0};
    // Broken, or at INT_MAX, which no number of passes reaches in practice.
    return Mend(&record.spaceSem, GetAreaSemaphoreValue(&record.spaceSem), 1);
}

ChannelVisit VisitChannel(ChannelRecord &record, LockWatch &watch, int max, AddTaken add, int16_t *mix)
{
    ChannelVisit visit{};
    visit.lock = LockChannelForMixer(record, watch, kLockWaitMs);
    if (visit.lock.outcome != LockOutcome::Skipped) {
        // Mended on taking it; the release below leaves it at 1.
        visit.lockMend = {visit.lock.outcome == LockOutcome::Mended, visit.lock.countSeen, 1};
        const MixerTake take = PlanTake(record, max);
        if (take.count > 0)
            add(mix, WaitingSamples(record), take.count);
        const uint32_t left = FinishTake(record, take);
        visit.stoppedMend = CheckStoppedPosts(record);
        visit.stopEnded = EndStopIfEmpty(record, left);
        UnlockChannel(record);
        visit.taken = take.count;
        visit.oversizeFound = take.oversizeFound;
    }
    visit.spaceMend = PostSpaceAfterVisit(record);
    return visit;
}

int WaitForWakeUntil(AudioArea &area, const timespec &deadline)
{
    return WaitAreaSemaphoreUntil(&area.header.wakeSem, deadline);
}

SemaphoreMend TakeWakePosts(AudioArea &area)
{
    if (DrainPosts(&area.header.wakeSem) >= 0)
        return {false, 0, 0};
    return Mend(&area.header.wakeSem, -1, 0);
}

// ---- controllers ----

bool StoreStatusUnlessStopping(ChannelRecord &record, uint8_t status)
{
    AtomicField<uint8_t> byte(record.status);
    uint8_t seen = LoadStatus(record);
    do {
        if (seen == Stopping)
            return false;
    } while (!byte.compare_exchange_weak<AreaOrder::AcqRel>(seen, status));
    return true;
}

void PauseChannelRecord(AudioArea &area, int channel) { StoreStatusUnlessStopping(area.channel[channel], Paused); }

void ResumeChannelRecord(AudioArea &area, int channel)
{
    ChannelRecord &record = area.channel[channel];
    StoreStatusUnlessStopping(record, Playing);
    // Releases a writer waiting for room, then wakes an idle mixer.
    PostSpace(record);
    WakeMixer(area);
}

void SetChannelStatus(AudioArea &area, int channel, uint8_t status)
{
    ChannelRecord &record = area.channel[channel];
    if (status == Paused) {
        StoreStatusUnlessStopping(record, Paused);
    } else {
        StoreStatus(record, status);
        if (status == Playing)
            PostSpace(record);
    }
    WakeMixer(area);
}

// ---- watchers ----

ChannelSnapshot SnapshotChannel(ChannelRecord &record)
{
    ChannelSnapshot snapshot{};
    snapshot.status = LoadStatus(record);
    snapshot.pid = LoadPid(record);
    snapshot.nSamples = LoadSampleCount(record);
    snapshot.nWriteTotal = LoadWriteTotal(record);
    snapshot.nReadTotal = LoadReadTotal(record);
    snapshot.spaceValue = GetAreaSemaphoreValue(&record.spaceSem);
    return snapshot;
}

// ---- a player's claim ----

ChannelClaim FindChannelWriter(AudioArea &area, int channel, int watchMs)
{
    ChannelRecord &record = area.channel[channel];
    ChannelClaim claim{};
    claim.status = LoadStatus(record);
    if (!IsStreamStatus(claim.status))
        return claim; // Idle, or a value no stream stores: nobody claims it
    claim.pid = LoadPid(record);
    claim.writerAlive = claim.pid != getpid() && FindLockHolder(claim.pid) == LockHolder::Alive;
    claim.inUse = claim.writerAlive && WriteComes(record, watchMs);
    claim.leftOver = !claim.inUse && claim.pid != getpid();
    return claim;
}
