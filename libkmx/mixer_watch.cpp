#include "mixer_watch.h"

#include <atomic>
#include <ctime>

namespace {

// True when the snapshot changed.
bool TakeSnapshot(MixerWatch &watch, AudioArea &area)
{
    bool changed = false;
    for (int i = 0; i < kChannelCount; ++i) {
        ChannelRecord &record = area.channel[i];
        const int value = GetAreaSemaphoreValue(&record.spaceSem);
        const uint32_t readTotal =
            std::atomic_ref<uint32_t>(record.nReadTotal).load(std::memory_order_acquire);
        changed = changed || value != watch.spaceValue[i] || readTotal != watch.readTotal[i];
        watch.spaceValue[i] = value;
        watch.readTotal[i] = readTotal;
    }
    return changed;
}

} // namespace

int64_t MonotonicMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

void StartMixerWatch(MixerWatch &watch, AudioArea &area)
{
    TakeSnapshot(watch, area);
    watch.lastPassMs = MonotonicMs();
    watch.started = true;
    watch.reportedDead = false;
}

void RebaseMixerWatch(MixerWatch &watch, AudioArea &area) { TakeSnapshot(watch, area); }

void NoteMixerPass(MixerWatch &watch)
{
    watch.lastPassMs = MonotonicMs();
    watch.reportedDead = false;
}

int64_t MsSinceMixerPass(MixerWatch &watch, AudioArea &area)
{
    if (!watch.started)
        StartMixerWatch(watch, area);
    const int64_t now = MonotonicMs();
    if (TakeSnapshot(watch, area)) {
        watch.lastPassMs = now;
        watch.reportedDead = false;
    }
    return now - watch.lastPassMs;
}
