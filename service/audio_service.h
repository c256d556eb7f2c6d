// The service's single process-wide object: the shared area it holds, its
// audio output and its mixer thread, each a unit of its own.
//
//   the area      SharedArea (shared_area.h): create or attach, look at, release
//   the output    AudioOutput (audio_output.h): MI_AO device 0, channel 0
//   the mixer     MixerThread (mixer_thread.h) running MixerLoop (mixer.h)
//                 over the area and the output, never the whole service
#pragma once

#include "audio_output.h"
#include "channel_protocol.h"
#include "mixer_thread.h"
#include "shared_area.h"

#include <atomic>
#include <cstdint>

class AudioService {
public:
    SharedArea shared; // "audio-manager": its mapping (`area`, null without one) and `areaOwner`
    AudioOutput output{false};
    MixerThread mixer;

    // OpenArea.
    AudioService();
    // Adopts `mapping`, a kAreaSize-byte mapping that CloseArea may unmap,
    // instead of opening "audio-manager": unit tests hand in anonymous memory.
    explicit AudioService(AudioArea *mapping);
    // CloseArea.
    ~AudioService();

    AudioService(const AudioService &) = delete;
    AudioService &operator=(const AudioService &) = delete;

    // The single instance, created on the first call (the pointer is stored
    // only once the constructor has finished).
    static AudioService *GetInstance();
    // Destroys and frees the instance; without one it does nothing.
    static void DestroyInstance();

    // Creates or attaches the shared area (OpenSharedArea).
    void OpenArea() { OpenSharedArea(shared); }
    // Tears down and unlinks the area when this process owns it, otherwise
    // only unmaps it (CloseSharedArea).
    void CloseArea() { CloseSharedArea(shared); }
    // What has become of the area since OpenArea (CheckSharedArea).
    bool CheckArea() { return CheckSharedArea(shared); }
    // The record of channel `number` (0 to 3; not checked).
    ChannelRecord *GetChannel(int number) { return &shared.area->channel[number]; }
    // Posts the header's wakeSem (the protocol's WakeMixer).
    void WakeMixer()
    {
        if (shared.area != nullptr)
            ::WakeMixer(*shared.area);
    }

    // Starts the mixer thread over the area and the output. False, with a
    // line, when the thread cannot be created.
    bool StartThread() { return StartMixerThread(mixer, *shared.area, output); }
    // Stops and joins the mixer thread; without one it does nothing.
    void StopThread() { StopMixerThread(mixer); }

    // The audio output (audio_output.h), configured from the area's header.
    void InitAO() { ::InitAO(output, shared.area->header); }
    void EnableAO() { ::EnableAO(output); }
    void SendAO(const void *data, int32_t length) { ::SendAO(output, data, length); }
    void DisableAO() { ::DisableAO(output); }
    void UninitAO() { ::UninitAO(output); }
};

// The process-wide run flag of the main thread's wait loop: 1 while running,
// cleared by handler_signal.
extern std::atomic<int32_t> serviceRunning;
static_assert(std::atomic<int32_t>::is_always_lock_free, "the signal handler stores it");

// The handler of SIGHUP, SIGINT, SIGQUIT and SIGTERM.
extern "C" void handler_signal(int signalNumber);
