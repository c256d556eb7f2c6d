// How a client that waits tells a running mixer from a dead one without
// taking anything from the area. Every pass the mixer posts the spaceSem of
// all four channels, at least once a second even when there is nothing to
// play and when a channel is paused, and it raises nReadTotal of every
// channel it takes samples from. A watch keeps a snapshot of those eight
// values; any change since the last look is taken as a pass. Reading a
// semaphore's value consumes no post, so the writers waiting on spaceSem
// lose nothing.
#pragma once

#include "channel_protocol.h"

#include <cstdint>

struct MixerWatch {
    int spaceValue[kChannelCount];
    uint32_t readTotal[kChannelCount];
    int64_t lastPassMs; // CLOCK_MONOTONIC, ms
    bool started;       // false: no snapshot yet
    bool reportedDead;  // the give-up line was printed and no pass seen since
};

// Takes the snapshot and counts "now" as the last pass.
void StartMixerWatch(MixerWatch &watch, AudioArea &area);

// Takes a new snapshot without counting its difference as a pass: after the
// watcher changed a value itself (drained a spaceSem).
void RebaseMixerWatch(MixerWatch &watch, AudioArea &area);

// Records a pass seen some other way (a post received on spaceSem).
void NoteMixerPass(MixerWatch &watch);

// Looks again: when anything changed, a pass happened and lastPassMs is now.
// A watch not started yet is started.
// Returns the milliseconds since the last pass.
int64_t MsSinceMixerPass(MixerWatch &watch, AudioArea &area);
