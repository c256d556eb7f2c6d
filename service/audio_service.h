// The service's single process-wide object: the shared area it holds, its
// audio output and its mixer thread, each a unit of its own.
//
//   the area      OpenArea/CloseArea (shared_area.cpp): create or attach, tear down
//   the output    AudioOutput (audio_output.h): MI_AO device 0, channel 0
//   the mixer     MixerThread (mixer_thread.h) running MixerLoop (mixer.h)
//                 over the area and the output, never the whole service
#pragma once

#include "audio_output.h"
#include "channel_protocol.h"
#include "mixer_thread.h"

#include <sys/types.h>

#include <atomic>
#include <cstdint>

class AudioService {
public:
    AudioArea *area = nullptr; // the mapping of "audio-manager", or null
    bool areaOwner = false;    // this process initialised the area and tears it down
    AudioOutput output{false};
    MixerThread mixer;
    int areaFd = -1;           // the object, locked (flock) for the service's life; -1 without one
    dev_t areaDevice = 0;      // which object that is, to tell whether the name
    ino_t areaInode = 0;       //   still names it
    char areaMessage[320] = {}; // why OpenArea refused the object, or what CheckArea found; "" if none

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

    // Creates or attaches the shared area; on failure prints the failed call's
    // line and leaves `area` null (errno, or areaMessage when the object was
    // refused, then says why).
    void OpenArea();
    // Tears down and unlinks the area when this process owns it, otherwise
    // only unmaps it.
    void CloseArea();
    // The record of channel `number` (0 to 3; not checked).
    ChannelRecord *GetChannel(int number);
    // Posts the header's wakeSem.
    void WakeMixer();
    // What has become of the area since OpenArea (main thread, while it
    // runs): true while it is sound; otherwise areaMessage says what happened.
    bool CheckArea();

    // Starts the mixer thread over the area and the output. False, with a
    // line, when the thread cannot be created.
    bool StartThread() { return StartMixerThread(mixer, *area, output); }
    // Stops and joins the mixer thread; without one it does nothing.
    void StopThread() { StopMixerThread(mixer); }

    // The audio output (audio_output.h), configured from the area's header.
    void InitAO() { ::InitAO(output, area->header); }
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
