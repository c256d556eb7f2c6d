#include "shared_area.h"

#include "area_mapping.h"
#include "audio_service.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

void InitChannel(ChannelRecord *record)
{
    record->recordSize = kChannelRecordSize;
    StoreStatus(*record, Idle);
    record->nWriteTotal = 0;
    record->nReadTotal = 0;
    InitAreaSemaphore(&record->lockSem, 1);
    InitAreaSemaphore(&record->spaceSem, 1);
    InitAreaSemaphore(&record->stoppedSem, 0);
}

void DestroyChannel(ChannelRecord *record)
{
    StoreStatus(*record, Idle);
    DestroyAreaSemaphore(&record->lockSem);
    DestroyAreaSemaphore(&record->spaceSem);
    DestroyAreaSemaphore(&record->stoppedSem);
}

void InitialiseArea(AudioArea *area, size_t bytes)
{
    std::memset(static_cast<void *>(area), 0, bytes);
    area->header.areaSize = kAreaSize;
    area->header.sampleFormat = kAreaSampleFormatS16;
    area->header.sampleRate = kAreaSampleRate;
    area->header.nChannels = kAreaChannels;
    InitAreaSemaphore(&area->header.areaSem, 1);
    InitAreaSemaphore(&area->header.wakeSem, 0);
    for (int i = 0; i < kChannelCount; ++i) {
        InitChannel(&area->channel[i]);
        area->channel[i].index = static_cast<uint8_t>(i);
    }
}

void TeardownArea(AudioArea *area, size_t bytes)
{
    for (int i = 0; i < kChannelCount; ++i)
        DestroyChannel(&area->channel[i]);
    DestroyAreaSemaphore(&area->header.areaSem);
    DestroyAreaSemaphore(&area->header.wakeSem);
    std::memset(static_cast<void *>(area), 0, bytes);
}

// ---- the AudioService's area operations ----

void AudioService::OpenArea()
{
    AreaMapping mapping = MapAudioArea();
    if (mapping.area == nullptr) {
        std::puts(std::strcmp(mapping.failedCall, "shm_open") == 0 ? "vemo shm_open failed!" : "vemo mmap failed!");
        errno = mapping.error; // start-up names the reason in its own line
        return;
    }
    area = mapping.area;
    if (IsAreaInitialised(*area))
        return; // attached: nothing in the area is written
    areaOwner = 1;
    InitialiseArea(area, kAreaSize);
}

void AudioService::CloseArea()
{
    if (areaOwner == 0) {
        UnmapAudioArea(area);
        area = nullptr;
        return;
    }
    TeardownArea(area, kAreaSize);
    UnmapAudioArea(area);
    area = nullptr;
    UnlinkAudioArea();
}

ChannelRecord *AudioService::GetChannel(int number)
{
    return &area->channel[number];
}

void AudioService::WakeMixer()
{
    if (area != nullptr)
        PostAreaSemaphore(&area->header.wakeSem);
}
