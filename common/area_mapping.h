// Opening and closing the shared audio area: the only code that touches shared
// memory. Everything else works on an AudioArea* and runs as well over an area
// in ordinary memory.
#pragma once

#include "audio_area.h"

struct AreaMapping {
    AudioArea *area;        // null when the mapping failed
    const char *failedCall; // "shm_open" or "mmap" when it failed, else null
    int error;              // errno of the failed call
};

// Opens "audio-manager" read-write, creating it with mode 0777 (the umask
// applies) when absent, sets its size to kAreaSize (an existing object of that
// size keeps its bytes, a new one reads zero) and maps kAreaSize bytes shared.
// Prints nothing: callers say what failed in their own words.
AreaMapping MapAudioArea();

// Unmaps a mapping made by MapAudioArea; null does nothing.
void UnmapAudioArea(AudioArea *area);

// Removes the name; the next MapAudioArea gets a new zero-filled object.
void UnlinkAudioArea();
