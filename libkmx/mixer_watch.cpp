/*
 * Keeps the last seen values of the channels and turns a difference from them into a time stamp,
 * against which the waiting time is measured. Each look overwrites the stored values, so one
 * change counts once.
 */
#include "mixer_watch.h"

namespace {

// True when the snapshot changed.
bool TakeSnapshot(MixerWatch &watch, AudioArea &area)
{
    bool changed = false;
    for (int i = 0; i < kChannelCount; ++i) {
        const ChannelSnapshot snapshot = SnapshotChannel(area.channel[i]);
        const int value = snapshot.spaceValue;
        const uint32_t readTotal = snapshot.nReadTotal;
        // Compared before the two stores below overwrite the old values. The loop doesn't stop at
        // the first difference: a channel left stale would count as another pass at the next look.
        changed = changed || value != watch.spaceValue[i] || readTotal != watch.readTotal[i];
        watch.spaceValue[i] = value;
        watch.readTotal[i] = readTotal;
    }
    return changed;
}

} // namespace

void StartMixerWatch(MixerWatch &watch, AudioArea &area)
{
    TakeSnapshot(watch, area);
    watch.lastPassMs = MonotonicNowMs();
    watch.started = true;
    watch.reportedDead = false;
}

void RebaseMixerWatch(MixerWatch &watch, AudioArea &area) { TakeSnapshot(watch, area); }

void NoteMixerPass(MixerWatch &watch)
{
    watch.lastPassMs = MonotonicNowMs();
    watch.reportedDead = false;
}

int64_t MsSinceMixerPass(MixerWatch &watch, AudioArea &area)
{
    if (!watch.started)
        StartMixerWatch(watch, area);
    const int64_t now = MonotonicNowMs();
    if (TakeSnapshot(watch, area)) {
        watch.lastPassMs = now;
        watch.reportedDead = false;
    }
    return now - watch.lastPassMs;
}
