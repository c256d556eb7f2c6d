// Taking a channel's lockSem on the mixer thread, which never waits long on a
// client: a lock that stays taken is skipped, and one whose holder has died
// is taken over.
#pragma once

#include "mixer.h"

enum class LockOutcome {
    Taken,      // lockSem taken normally
    TakenOver,  // taken over from a holder that is gone; the caller now holds it
    Mended,     // its count could not be (above 1, or broken): set so that the caller holds it
    Skipped,    // still held by someone else: leave the channel for this pass
};

// Waits up to kLockWaitMs for channel.lockSem. After misses in a row for more
// than kLockTakeoverNs, takes the lock over when the writer recorded in `pid`
// no longer exists or none is recorded (times from MonotonicNowNs).
LockOutcome LockChannel(ChannelRecord &channel, ChannelWatch &watch);
void UnlockChannel(ChannelRecord &channel);

// True when `pid` names no process: 0 or negative (none recorded) or
// kill(pid, 0) failing with ESRCH.
bool IsLockHolderGone(int32_t pid);

int64_t MonotonicNowNs();
