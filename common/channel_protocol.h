// The channel protocol of the shared audio area: the one place that reads and
// writes the fields of a ChannelRecord and posts and waits on its semaphores.
// Each party's operations are here, over an AudioArea in any memory (the
// shared object, or ordinary memory in tests):
//   the owner      initialises the area and tears it down;
//   the writer     locks a channel, finds room, appends, waits for space;
//   the mixer      visits a channel: takes samples, ends a stop, takes over a
//                  lock held past its bound, mends what no party leaves;
//   a controller   stores a status (pause and resume leave Stopping alone), resumes;
//   a watcher      takes a snapshot of a record without any lock;
//   a player       asks whether another live stream holds a channel.
// The mixer's service, libKMX and KMXTool call these and touch no field
// themselves.
//
// Every field here can change under any reader at any moment: another
// process may write it, with or without the lock. So each step loads a
// field once, clamps that value, and uses it for every bound, offset and
// count that follows; a second load could bring a value the first one's
// checks never saw. Which function loads which field once is said beside
// each function below.
#pragma once

#include "area_atomic.h"
#include "audio_area.h"
#include "monotonic_clock.h" // the clock of every bound and timer here

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>

// ---- the fields, one memory order each ----
//
//   field        load      store     why
//   status       acquire   release   stored without the lock; a reader sees what was written before it
//   nSamples     acquire   release   read without the lock by the mixer's ducking test and by info
//   nWriteTotal  relaxed   release   a counter that only info shows; raised under the lock
//   nReadTotal   acquire   release   writers watch it for the mixer's passes
//   pid          relaxed   relaxed   shown by info and asked after by the mixer's lock takeover
// A compare-exchange of status is acq_rel. Everything else under the lock is
// ordered by the lock itself.

inline uint8_t LoadStatus(ChannelRecord &record) { return AtomicField<uint8_t>(record.status).load<AreaOrder::Acquire>(); }
inline void StoreStatus(ChannelRecord &record, uint8_t status)
{
    AtomicField<uint8_t>(record.status).store<AreaOrder::Release>(status);
}
inline uint16_t LoadSampleCount(ChannelRecord &record)
{
    return AtomicField<uint16_t>(record.nSamples).load<AreaOrder::Acquire>();
}
inline void StoreSampleCount(ChannelRecord &record, uint16_t count)
{
    AtomicField<uint16_t>(record.nSamples).store<AreaOrder::Release>(count);
}
inline uint32_t LoadWriteTotal(ChannelRecord &record)
{
    return AtomicField<uint32_t>(record.nWriteTotal).load<AreaOrder::Relaxed>();
}
inline uint32_t LoadReadTotal(ChannelRecord &record)
{
    return AtomicField<uint32_t>(record.nReadTotal).load<AreaOrder::Acquire>();
}
inline int32_t LoadPid(ChannelRecord &record) { return AtomicField<int32_t>(record.pid).load<AreaOrder::Relaxed>(); }
inline void StorePid(ChannelRecord &record, int32_t pid) { AtomicField<int32_t>(record.pid).store<AreaOrder::Relaxed>(pid); }

// ---- the area's owner ----

// recordSize 4164, status Idle, both totals 0, then lockSem 1, spaceSem 1 and
// stoppedSem 0, all process-shared, in that order.
void InitChannel(ChannelRecord *record);
// status Idle, then destroys lockSem, spaceSem and stoppedSem.
void DestroyChannel(ChannelRecord *record);

// Fills the area with zeros and initialises it: areaSize kAreaSize, sampleRate
// 11025, sampleFormat 0, nChannels 1, areaSem 1, wakeSem 0, then each record
// with InitChannel and its index. `bytes` is the size of the memory behind
// `area` (kAreaSize for the shared object; at least sizeof(AudioArea)).
void InitialiseArea(AudioArea *area, size_t bytes);
// Destroys every semaphore and fills the area with zeros, so that areaSize
// reads 0 in every process that still maps it.
void TeardownArea(AudioArea *area, size_t bytes);

// ---- the lock ----

// Takes lockSem, waiting at most `timeoutMs`; a wait that a signal interrupts
// goes on until the time is up. 0 when taken; -1 with errno ETIMEDOUT when the
// time ran out, or the semaphore's own errno when it refused.
int LockChannel(ChannelRecord &record, int32_t timeoutMs);
void UnlockChannel(ChannelRecord &record);

// ---- the writer ----

// LockChannel, and on success records `pid` as the channel's writer: so the
// pid that the mixer finds beside a lock held too long is the holder's.
int LockChannelAsWriter(ChannelRecord &record, int32_t timeoutMs, int32_t pid);

// What a writer found in the channel, from one load of nSamples.
struct ChannelRoom {
    uint32_t waiting; // nSamples as loaded, clamped to the capacity
    size_t room;      // whole frames' worth of samples behind them
};

// Under the lock: loads nSamples once and gives the room for whole frames of
// `frameSamples` (below 1 counts as 1) behind the waiting samples. A count
// above the capacity (a faulty writer) leaves no room.
ChannelRoom RoomInChannel(ChannelRecord &record, int32_t frameSamples);

// Under the lock: appends `count` samples (cut to `found.room`) at
// samples[found.waiting], never at a fresh load of nSamples, stores
// found.waiting + count in nSamples and raises nWriteTotal (loaded once) by
// the count. Returns the count appended.
size_t AppendUnderLock(ChannelRecord &record, const ChannelRoom &found, const int16_t *samples, size_t count);

// Waits up to `timeoutMs` on spaceSem (the mixer posts it after each pass
// over the channel). 0 after a post.
int WaitForSpace(ChannelRecord &record, int32_t timeoutMs);

// Takes every post of spaceSem that piled up while nobody waited: they tell
// of passes before the buffer was found full, not of room made since.
void DrainSpacePosts(ChannelRecord &record);

// Posts the header's wakeSem, so that an idle mixer starts a pass at once.
void WakeMixer(AudioArea &area);

// Waits up to `timeoutMs` on stoppedSem. 0 after a post.
int WaitForStopped(ChannelRecord &record, int32_t timeoutMs);

// ---- the mixer ----

// How long one visit waits for a channel's lockSem before it skips the
// channel for that pass.
inline constexpr int32_t kLockWaitMs = 5;

// A lock missed for longer than this is taken over when the pid recorded
// beside it names no process any more.
inline constexpr int64_t kLockTakeoverGoneNs = 1000000000;
// A lock missed for longer than this is taken over whatever the pid beside it
// says: none recorded (0 or negative), or one that names a live process. The
// pid is only the holder's word: a writer in a pid namespace records its own
// 1, a dead writer's pid may have been reused, and any process can write the
// field. libKMX's writers record their pid as soon as they hold the lock and
// then hold it for one copy of at most 2048 samples, well under a
// millisecond; a live holder keeps it for 10 s only when it is stopped or
// broken, and the channel is silent all that time anyway.
inline constexpr int64_t kLockTakeoverHeldNs = 10000000000;

// What the mixer remembers of one channel's lock between visits.
struct LockWatch {
    int64_t missedSinceNs; // MonotonicNowNs of the first visit of those in a row that missed it; 0 after a take
};

enum class LockHolder {
    Alive,   // the recorded pid names a process
    Gone,    // the recorded pid names no process (kill(pid, 0) fails with ESRCH)
    Unknown, // no pid recorded (0 or negative)
};

LockHolder FindLockHolder(int32_t pid);

enum class LockOutcome {
    Taken,     // lockSem taken normally
    TakenOver, // taken over from a holder past its bound (LockHolder says which); the caller now holds it
    Mended,    // its count could not be (above 2, or broken words): set so that the caller holds it
    Skipped,   // still held by someone else: leave the channel for this pass
};

struct MixerLock {
    LockOutcome outcome;
    LockHolder holder; // for TakenOver: what the recorded pid named
    int32_t pid;       // for TakenOver: the pid recorded beside the lock
    int countSeen;     // for Mended: the count found, -1 for broken words
};

// A semaphore that the mixer found holding a count no party of the protocol
// makes (broken words, or more than the protocol ever leaves) and set right.
struct SemaphoreMend {
    bool mended;
    int countSeen;  // what it held; -1 for broken words
    uint32_t setTo; // the count it holds now
};

// Waits up to `waitMs` for lockSem. After misses in a row for longer than
// kLockTakeoverGoneNs (the recorded pid names no process) or
// kLockTakeoverHeldNs (any other pid, or none), takes the lock over; pid is
// loaded once per visit, for both the bound and the line. One post more
// found on taking it (a holder that was taken over woke up after all and
// released it) is taken back, so that the lock stays binary. More than
// that, or broken words (which no wait can take), is mended: the count is set
// to 0 in one step, the mixer holding the lock, and the outcome says Mended.
// No visit waits longer than `waitMs`.
MixerLock LockChannelForMixer(ChannelRecord &record, LockWatch &watch, int32_t waitMs);

// True when channel 0 ducks channels 2 and 3: it has samples waiting and is
// not Paused. Read without the lock: nSamples once, status once.
bool HasActiveSamples(ChannelRecord &record);

// How many of `waiting` samples a visit takes with at most `max` to take:
// all of them when fewer than `max` wait, whatever the status; otherwise none
// from a Paused channel and `max` from any other.
int CountToTake(uint32_t waiting, uint8_t status, int max);

// One visit's decision, from one load of nSamples and one of status.
struct MixerTake {
    int count;              // samples to take from WaitingSamples
    uint32_t waiting;       // nSamples as loaded, clamped to the capacity
    uint32_t oversizeFound; // an nSamples above the capacity found (and clamped to it), else 0
};

// Under the lock: loads nSamples once, clamps a count above the capacity
// (stored back, so that nothing outside the record is ever read), loads
// status once and decides the count with CountToTake; `max` is at most
// kFrameSamples.
MixerTake PlanTake(ChannelRecord &record, int max);

// What PlanTake would decide, without the lock and without storing anything:
// nSamples loaded once and clamped to the capacity, status loaded once, the
// count decided with CountToTake and a whole frame to take. Writers only
// add, so a visit that follows can give this much at least.
struct ChannelOffer {
    uint8_t status; // as loaded
    int samples;    // what the channel would give
};

ChannelOffer PeekTake(ChannelRecord &record);

// The waiting samples, oldest first.
inline const int16_t *WaitingSamples(const ChannelRecord &record) { return record.samples; }

// Under the lock, once the caller has used the first take.count samples:
// raises nReadTotal (loaded once), stores take.waiting - take.count in
// nSamples and moves that many to the front. nSamples is not loaded again:
// whatever another process stored there since PlanTake is overwritten, and
// the move never reaches past take.waiting. Returns the samples left.
uint32_t FinishTake(ChannelRecord &record, const MixerTake &take);

// Under the lock: a Stopping channel that has run empty (`waiting`, what the
// visit left in it, is 0) becomes Idle, and stoppedSem is posted once, the
// posts of earlier stops that nobody took taken back first. status is loaded
// once, and Idle stored only over that Stopping (a controller's store in
// between wins). True when it did.
bool EndStopIfEmpty(ChannelRecord &record, uint32_t waiting);

// Under the lock, at every visit: stoppedSem never holds more than one post
// (EndStopIfEmpty sees to it), so a count above 1, or broken words, is set
// to 0.
SemaphoreMend CheckStoppedPosts(ChannelRecord &record);

// Posts spaceSem (a controller's resume).
void PostSpace(ChannelRecord &record);

// After the mixer's visit, the lock released: posts spaceSem; a post that
// fails (broken words, or a count at INT_MAX) sets it to 1, what a post
// would have left.
SemaphoreMend PostSpaceAfterVisit(ChannelRecord &record);

// Adds `count` of the samples a visit takes into `mix` (the mixer's
// saturating adds have this form).
using AddTaken = void (*)(int16_t *mix, const int16_t *samples, int count);

// What one visit of the mixer did, for the lines it prints afterwards.
struct ChannelVisit {
    MixerLock lock;            // how lockSem was had; Skipped: only spaceSem was posted
    int taken;                 // samples handed to the add function
    uint32_t oversizeFound;    // as PlanTake found it
    bool stopEnded;            // EndStopIfEmpty moved Stopping to Idle
    SemaphoreMend lockMend;    // lockSem, found with a count that cannot be, set to 1 after the visit
    SemaphoreMend stoppedMend; // CheckStoppedPosts
    SemaphoreMend spaceMend;   // PostSpaceAfterVisit
};

// One visit of the mixer to a channel, in this order: LockChannelForMixer
// (at most kLockWaitMs); unless that skipped the channel, PlanTake with `max`,
// `add` of the take into `mix`, FinishTake, CheckStoppedPosts, EndStopIfEmpty
// of what is left, and UnlockChannel; then, skipped or not,
// PostSpaceAfterVisit. Prints nothing: the caller's lines come after the
// lock is released.
ChannelVisit VisitChannel(ChannelRecord &record, LockWatch &watch, int max, AddTaken add, int16_t *mix);

// Waits on wakeSem until the CLOCK_REALTIME `deadline`. 0 after a post, -1
// with errno (ETIMEDOUT when the deadline passed).
int WaitForWakeUntil(AudioArea &area, const timespec &deadline);

// After the mixer's wait on wakeSem: a post only asks for the next pass,
// which comes now, so every post that piled up is taken; broken words are set
// to 0, so that writers' posts wake the mixer again.
SemaphoreMend TakeWakePosts(AudioArea &area);

// ---- controllers ----

// Stores `status` unless the channel reads Stopping (one load of status,
// then a compare-exchange against that value): a stop under way ends
// only when the mixer finds the channel Stopping and empty, and Paused or
// Playing stored over it would leave whoever waits for Idle waiting for good.
// True when it stored.
bool StoreStatusUnlessStopping(ChannelRecord &record, uint8_t status);

// Pause: Paused, unless the channel reads Stopping. No post.
void PauseChannelRecord(AudioArea &area, int channel);
// Resume: Playing, unless the channel reads Stopping; then posts the
// channel's spaceSem (a writer that waits for room goes on) and the header's
// wakeSem (an idle mixer starts).
void ResumeChannelRecord(AudioArea &area, int channel);

// A status set through the client library, followed by a post of wakeSem so
// that an idle mixer acts on it at once:
//   Paused    as a pause: never over Stopping;
//   Playing   stored as given, Stopping included, since it also starts a
//             stream; then resume's post of spaceSem;
//   Idle, Stopping and any other value: stored as given.
void SetChannelStatus(AudioArea &area, int channel, uint8_t status);

// ---- watchers ----

// The fields of one record, read without any lock, each loaded once: the
// fields may come from before and after a concurrent change, and nSamples is
// shown as found (a faulty writer's count above 2048 included).
struct ChannelSnapshot {
    uint8_t status;
    int32_t pid;
    uint16_t nSamples;
    uint32_t nWriteTotal;
    uint32_t nReadTotal;
    int spaceValue; // spaceSem's count; reading it takes nothing from a waiter
};

ChannelSnapshot SnapshotChannel(ChannelRecord &record);

// ---- a player's claim ----
//
// libKMX lets any number of writers into a channel; two streams in one
// channel garble each other, so a player keeps off a stream under way.

// How long a channel with a live writer and nothing waiting is watched for a
// write before it is taken: a writer paced by playback writes more often.
inline constexpr int kClaimWatchMs = 1000;

struct ChannelClaim {
    bool inUse;      // another stream is under way: refuse the channel
    bool leftOver;   // the channel reads Paused, Playing or Stopping, but no stream is under way
    uint8_t status;  // as read
    pid_t pid;       // the writer recorded in the channel
    bool writerAlive;
};

// In use: the status reads Paused, Playing or Stopping, the recorded pid names
// a live process other than this one (FindLockHolder), and samples wait in
// the channel or a write comes within `watchMs` (the write total or the
// waiting count moves). Anything else is free: an Idle channel, a status left
// behind by a writer that has gone, or by one that is alive but writes
// nothing (a pid that the system gave to another process since, or an
// application that left its channel Playing). Reads the record only, each
// field once per decision, and takes no lock.
ChannelClaim FindChannelWriter(AudioArea &area, int channel, int watchMs = kClaimWatchMs);
