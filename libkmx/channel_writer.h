// The writer's and the waiter's side of one channel record, over any
// AudioArea* (the shared object, or ordinary memory in tests).
#pragma once

#include "channel_protocol.h"
#include "const_view.h"
#include "mixer_watch.h"

#include <cstdint>

struct WaitLimits {
    int32_t noPassMs = 3000; // give up after this long without a mixer pass, or for the lock
    // One timed wait on a semaphore, between two looks at the area: longer
    // than a mixer pass (93 ms), so that a full writer wakes once a pass, at
    // the pass's post, and not also at a time-out in between.
    int32_t pollMs = 250;
};

// Appends `samples` to the channel in order: under lockSem, behind the
// waiting ones, at most 2048 - nSamples (whole frames of `frameSamples`) at a
// time, raising nSamples and nWriteTotal by each count, recording `pid` each
// time it takes the lock, and posting wakeSem after each append. While the
// buffer is full it waits on spaceSem. `watch` carries what this writer has
// seen of the mixer from call to call: once the mixer has made no pass for
// noPassMs, the call gives up (and the next ones at once, until a pass is
// seen again).
// 0 when everything was appended; -1 with a line when it gave up (the
// samples appended before that stay in the channel).
int AppendSamples(AudioArea &area, int32_t channel, ConstView<int16_t> samples, int32_t frameSamples,
                  int32_t pid, MixerWatch &watch, const WaitLimits &limits);

// Returns 0 once the channel's status reads `wanted`: short timed waits on
// stoppedSem, each followed by a fresh look at status, so that a post taken
// by another waiter or a stale one from an earlier stop changes nothing but
// the timing. -1 with a line when the mixer makes no pass for noPassMs or the
// area stops being initialised.
int WaitChannelStatus(AudioArea &area, int32_t channel, uint8_t wanted, const WaitLimits &limits);

// Stores `status` by SetChannelStatus's rules (a single byte, without the
// lock; Paused never over Stopping) and posts wakeSem, so that an idle mixer
// acts on it at once rather than within a second.
void StoreChannelStatus(AudioArea &area, int32_t channel, uint8_t status);
