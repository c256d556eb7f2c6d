// A plain, independent statement of what one mixer pass does to the area,
// for the mixer fuzzer to compare the service against. It works on a copy of
// the area and ignores the semaphores, whose posts it counts instead.
#pragma once

#include "audio_area.h"

#include <cstdint>

struct ModelFrame {
    int n;                       // the frame length of the pass
    int16_t mix[kFrameSamples];  // the whole mix buffer after the pass
};

struct ModelPosts {
    int space[kChannelCount];   // spaceSem posts
    int stopped[kChannelCount]; // stoppedSem count: a stop leaves exactly one post
};

// What the mixer remembers of each channel from pass to pass.
struct ModelHistory {
    bool gaveLastPass[kChannelCount]; // it gave samples in the last pass
};

// One pass over `area`: channels whose lock is held (`lockHeld`) are left
// alone but still get their spaceSem post. Each channel gives up to the
// pass's length: the fewest samples that a channel neither Stopping nor
// Paused offers, raised to `leastLength` where another offers that many (the
// most any offers when none is such); a Paused channel is offered a whole frame.
ModelFrame ModelMixPass(AudioArea &area, const bool lockHeld[kChannelCount], ModelPosts &posts,
                        ModelHistory &history, int leastLength);
