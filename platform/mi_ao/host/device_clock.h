// The emulated device's playback clock: a FIFO that drains at the configured
// rate (times MI_AO_SPEED). Pure arithmetic on times handed in, so tests can
// drive it without sleeping.
#pragma once

#include <cstdint>

struct DeviceClock {
    double framesPerNs;     // sample frames played per nanosecond
    int64_t capacityFrames; // FIFO size
    bool running;           // a run of frames is in flight (false after an underrun or a stop)
    int64_t runStartNs;     // when the run's first frame began to play
    int64_t runFrames;      // frames queued in this run
    uint64_t underruns;     // runs that ran dry and were then fed again
};

struct Admission {
    int64_t readyAtNs;     // when the frames fit in the FIFO (<= now: at once)
    int64_t silenceFrames; // frames the device played as silence since it ran dry
};

void StartClock(DeviceClock &clock, uint32_t sampleRate, double speed, int64_t capacityFrames);
// Ends the run (the device was disabled); the next frames start a new one
// without counting an underrun.
void StopClock(DeviceClock &clock);
// Frames still waiting in the FIFO at `nowNs`.
int64_t QueuedFrames(const DeviceClock &clock, int64_t nowNs);
// When `frames` more can be queued. A run that has run dry counts one
// underrun, reports the silence played since, and restarts at `nowNs`.
// `largestSilence` caps the silence reported.
Admission AdmitFrames(DeviceClock &clock, int64_t nowNs, int64_t frames, int64_t largestSilence);
// Queues `frames` (after AdmitFrames said they fit).
void QueueFrames(DeviceClock &clock, int64_t frames);
