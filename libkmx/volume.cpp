/*
 * Maps a volume to whole decibels by clamping first, then rounding: 33 gives 1980, so -60 + 20 =
 * -40 dB.
 */
#include "volume.h"

int32_t ClampVolume(int32_t volume)
{
    return volume < kMinVolume ? kMinVolume : volume > kMaxVolume ? kMaxVolume : volume;
}

int32_t VolumeToDb(int32_t volume)
{
    const int32_t span = kFullDb - kSilenceDb;
    const int32_t scaled = ClampVolume(volume) * span; // 0..6000: hundredths of a dB
    return kSilenceDb + (scaled + kMaxVolume / 2) / kMaxVolume;
}
