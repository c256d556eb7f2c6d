#include "shared_area.h"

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
