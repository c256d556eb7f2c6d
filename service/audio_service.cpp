#include "audio_service.h"

#include "mixer.h"

#include <new>

namespace {

AudioService *instance = nullptr;

void *MixerThreadMain(void *argument)
{
    MixerLoop(*static_cast<AudioService *>(argument));
    return nullptr;
}

} // namespace

AudioService::AudioService()
    : running(0), areaOwner(0), outputEnabled(0), mixerThread(0), area(nullptr), areaFd(-1), areaDevice(0),
      areaInode(0), areaMessage()
{
    OpenArea();
}

AudioService::AudioService(AudioArea *mapping)
    : running(0), areaOwner(0), outputEnabled(0), mixerThread(0), area(mapping), areaFd(-1), areaDevice(0),
      areaInode(0), areaMessage()
{
}

AudioService::~AudioService()
{
    CloseArea();
}

AudioService *AudioService::GetInstance()
{
    if (instance == nullptr) {
        // Allocation failure is not caught: without -fexceptions operator new
        // ends the program, and no half-built object is ever published.
        auto *created = new AudioService();
        instance = created;
    }
    return instance;
}

void AudioService::DestroyInstance()
{
    if (instance == nullptr)
        return;
    delete instance;
    instance = nullptr;
}

void AudioService::StartThread()
{
    running.store(1);
    pthread_t thread{};
    if (pthread_create(&thread, nullptr, MixerThreadMain, this) != 0)
        return;
    mixerThread = thread;
    (void)pthread_setname_np(mixerThread, kMixerThreadName);
}

void AudioService::StopThread()
{
    if (mixerThread == 0)
        return;
    running.store(0);
    WakeMixer();
    pthread_join(mixerThread, nullptr);
    mixerThread = 0;
}
