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
    int stopped[kChannelCount]; // stoppedSem posts
};

// One pass over `area`: channels whose lock is held (`lockHeld`) are left
// alone but still get their spaceSem post.
ModelFrame ModelMixPass(AudioArea &area, const bool lockHeld[kChannelCount], ModelPosts &posts);
