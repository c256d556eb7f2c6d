/*
 * Runs MixerLoop on a pthread that receives the caller's MixerThread by pointer, so that object
 * must stay in place from a successful start until StopMixerThread has joined.
 */
#include "mixer_thread.h"

#include "service_output.h"

#include "mixer.h"

#include <cstdio>
#include <cstring>

namespace {

void *MixerThreadMain(void *argument)
{
    auto *mixer = static_cast<MixerThread *>(argument);
    MixerLoop(*mixer->area, *mixer->output, mixer->running);
    return nullptr;
}

} // namespace

bool StartMixerThread(MixerThread &mixer, AudioArea &area, AudioOutput &output)
{
    // Filled in before pthread_create, since the new thread may read all three at once.
    mixer.area = &area;
    mixer.output = &output;
    mixer.running.store(true);
    pthread_t thread{};
    const int error = pthread_create(&thread, nullptr, MixerThreadMain, &mixer);
    if (error != 0) {
        mixer.running.store(false);
        ServiceLine("vemo KMXService cannot start the mixer thread: %s", std::strerror(error));
        return false;
    }
    mixer.thread = thread;
    mixer.started = true;
    (void)pthread_setname_np(mixer.thread, kMixerThreadName);
    return true;
}

void StopMixerThread(MixerThread &mixer)
{
    if (!mixer.started)
        return;
    // Cleared before the post: a mixer woken first could still see it set and wait again.
    mixer.running.store(false);
    WakeMixer(*mixer.area);
    pthread_join(mixer.thread, nullptr);
    mixer.started = false;
}
