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
    int heldFor[kChannelCount];       // samples of frames it has been held back for
};

// One pass over `area`: channels whose lock is held (`lockHeld`) are left
// alone but still get their spaceSem post. A channel that did not play in the
// last pass, and offers fewer samples than the frame another channel makes,
// waits (up to a frame's worth of passes) unless it is Stopping or Paused.
ModelFrame ModelMixPass(AudioArea &area, const bool lockHeld[kChannelCount], ModelPosts &posts,
                        ModelHistory &history);
