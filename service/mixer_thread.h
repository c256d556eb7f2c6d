// The mixer thread: MixerLoop over the area and the audio output, started
// and stopped by the main thread.
#pragma once

#include "audio_area.h"
#include "audio_output.h"

#include <pthread.h>

#include <atomic>

// The name requested for the mixer thread. Linux keeps at most 15 characters
// and refuses "vemo-audio-service" (18), so the service asks for this one.
inline constexpr const char kMixerThreadName[] = "vemo-audio-svc";
static_assert(sizeof(kMixerThreadName) - 1 <= 15, "Linux keeps 15 characters of a thread's name");

struct MixerThread {
    std::atomic<bool> running{false}; // the loop runs while set; cleared by StopMixerThread
    pthread_t thread{};
    bool started = false; // a thread was created and not yet joined
    AudioArea *area = nullptr;
    AudioOutput *output = nullptr;
};
static_assert(std::atomic<bool>::is_always_lock_free, "running is read on every pass");

// Sets running and starts MixerLoop over `area` and `output` on a thread of
// its own, named kMixerThreadName. False, with a line that says why, when the
// thread cannot be created.
bool StartMixerThread(MixerThread &mixer, AudioArea &area, AudioOutput &output);

// Clears running, posts wakeSem so that an idle mixer ends at once, and joins
// the thread. Without a thread it does nothing.
void StopMixerThread(MixerThread &mixer);
