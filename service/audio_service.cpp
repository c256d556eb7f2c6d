#include "audio_service.h"

namespace {

AudioService *instance = nullptr;

} // namespace

AudioService::AudioService()
{
    OpenArea();
}

AudioService::AudioService(AudioArea *mapping) { shared.area = mapping; }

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
