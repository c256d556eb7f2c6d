// The service's single process-wide object and the operations on it.
//
// Area operations live in shared_area.cpp, the audio output in
// audio_output.cpp, instance and threads in audio_service.cpp; the mixer's
// functions (mixer.h) take the AudioService as an argument.
#pragma once

#include "channel_protocol.h"

#include <pthread.h>

#include <atomic>
#include <cstdint>

class AudioService {
public:
    std::atomic<uint32_t> running; // the mixer thread loops while it is non-zero
    uint32_t areaOwner;            // 1: this process initialised the area and tears it down
    uint32_t outputEnabled;        // 1 while MI_AO device 0 and channel 0 are enabled
    pthread_t mixerThread;         // 0 until the mixer thread has been created
    AudioArea *area;               // the mapping of "audio-manager", or null

    // Sets every field to 0 / null, then OpenArea.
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

    // Creates or attaches the shared area; on failure prints the failed call's
    // line and leaves `area` null (errno then says why).
    void OpenArea();
    // Tears down and unlinks the area when this process owns it, otherwise
    // only unmaps it.
    void CloseArea();
    // The record of channel `number` (0 to 3; not checked).
    ChannelRecord *GetChannel(int number);
    // Posts the header's wakeSem.
    void WakeMixer();

    // Sets running, starts the mixer thread and names it.
    void StartThread();
    // Clears running, wakes the mixer and joins it; without a thread it does nothing.
    void StopThread();

    // The audio output: MI_AO device 0, channel 0.
    void InitAO();
    void EnableAO();
    void SendAO(const void *data, int32_t length);
    void DisableAO();
    void UninitAO();
};

// The name requested for the mixer thread. Linux keeps at most 15 characters
// and refuses "vemo-audio-service" (18), so the service asks for this one.
inline constexpr const char kMixerThreadName[] = "vemo-audio-svc";
static_assert(sizeof(kMixerThreadName) - 1 <= 15);

// The process-wide run flag of the main thread's wait loop: 1 while running,
// cleared by handler_signal.
extern std::atomic<int32_t> serviceRunning;
static_assert(std::atomic<int32_t>::is_always_lock_free);

// The handler of SIGHUP, SIGINT, SIGQUIT and SIGTERM.
extern "C" void handler_signal(int signalNumber);
