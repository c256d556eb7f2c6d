#include "commands.h"

#include "area_mapping.h"
#include "area_semaphore.h"
#include "kmx.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

AudioArea *MapArea()
{
    AreaMapping mapping = OpenAudioArea();
    if (mapping.area != nullptr)
        return mapping.area;
    if (mapping.refusal != nullptr) {
        fprintf(stderr, "KMXTool: the shared audio area \"%s\" is not usable: %s\n", kAudioAreaName,
                mapping.refusal);
        return nullptr;
    }
    printf("vemo %s failed!\n", mapping.failedCall);
    if (mapping.error == ENOENT)
        fprintf(stderr, "KMXTool: no KMXService runs (the shared audio area \"%s\" does not exist)\n",
                kAudioAreaName);
    else
        fprintf(stderr, "KMXTool: cannot open the shared audio area \"%s\": %s\n", kAudioAreaName,
                strerror(mapping.error));
    return nullptr;
}

bool ReportLostArea(AudioArea *area)
{
    if (area == nullptr || !IsAreaMappingLost(area))
        return false;
    fprintf(stderr, "KMXTool: the shared audio area \"%s\" was cut short by another process while in use\n",
            kAudioAreaName);
    return true;
}

void UnmapArea(AudioArea *area) { UnmapAudioArea(area); }

void PrintInfo(AudioArea *area)
{
    for (int i = 0; i < kChannelCount; ++i) {
        ChannelRecord &record = area->channel[i];
        int status = LoadStatus(record);
        int pid = std::atomic_ref<int32_t>(record.pid).load(std::memory_order_relaxed);
        int nSamples = LoadSampleCount(record);
        // Printed as signed 32-bit numbers: a total of 2^31 or more shows negative.
        auto readTotal = static_cast<int32_t>(std::atomic_ref<uint32_t>(record.nReadTotal).load(std::memory_order_relaxed));
        auto writeTotal = static_cast<int32_t>(std::atomic_ref<uint32_t>(record.nWriteTotal).load(std::memory_order_relaxed));
        printf("channel[%d]: status %d, pid %d, nSamples %d nReadTotal %d nWriteTotal %d\n", i, status, pid,
               nSamples, static_cast<int>(readTotal), static_cast<int>(writeTotal));
    }
}

namespace {

// Stores `status` unless the channel reads Stopping. A stop under way (a
// playwav draining its last samples, or a stop command) ends only when the
// mixer finds the channel Stopping and empty; Paused or Playing stored over
// it would leave whoever waits for Idle waiting for good.
void StoreUnlessStopping(ChannelRecord &record, uint8_t status)
{
    std::atomic_ref<uint8_t> byte(record.status);
    uint8_t seen = byte.load(std::memory_order_acquire);
    do {
        if (seen == Stopping)
            return;
    } while (!byte.compare_exchange_weak(seen, status, std::memory_order_acq_rel));
}

} // namespace

void PauseChannel(AudioArea *area, int channel) { StoreUnlessStopping(area->channel[channel], Paused); }

void ResumeChannel(AudioArea *area, int channel)
{
    ChannelRecord &record = area->channel[channel];
    StoreUnlessStopping(record, Playing);
    // Releases a writer waiting for room, then wakes an idle mixer.
    PostAreaSemaphore(&record.spaceSem);
    PostAreaSemaphore(&area->header.wakeSem);
}

bool StopChannel(int channel)
{
    int status = KMX_GetStatus(channel);
    if (status == Idle)
        return true;
    if (status < 0)
        return false;
    if (KMX_SetStatus(channel, Stopping) != 0)
        return false;
    // Idle is stored even when the wait gave up (no service drains the
    // channel), so that the channel is not left Stopping.
    bool drained = KMX_WaitStatus(channel, Idle) == 0;
    bool stored = KMX_SetStatus(channel, Idle) == 0;
    return drained && stored;
}

bool ChangeVolume(int volume)
{
    bool ok = KMX_Init() == 0;
    ok = KMX_SetVolume(volume) == 0 && ok;
    ok = KMX_Uninit() == 0 && ok;
    return ok;
}

void PrintUsage()
{
    puts("Usage:\n\t./KMXTool playwav 0 filename\n\t./KMXTool info\n\t./KMXTool stop 0\n\t./KMXTool pause 0\n"
         "\t./KMXTool resume 0\n\t./KMXTool setvol vol(0~100)\n");
}
