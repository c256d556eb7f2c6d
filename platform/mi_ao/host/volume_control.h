// The device volume, kept where every process reaches it: a 16-byte POSIX
// shared-memory object of the stand-in's own (name from MI_AO_CONTROL,
// default "mi_ao-control"). A fresh object reads 0 dB.
//   bytes 0-3  the volume in dB, int32, stored and read atomically
//   bytes 4-15 zero
#pragma once

#include <cstdint>

inline constexpr const char kDefaultControlName[] = "mi_ao-control";
inline constexpr int32_t kLowestVolumeDb = -60;
inline constexpr int32_t kHighestVolumeDb = 30;

// The volume word of this process's mapping, mapped on first use; null (after
// one stderr line) when the object cannot be opened or mapped.
int32_t *VolumeWord();
int32_t LoadVolumeDb(int32_t *word);
void StoreVolumeDb(int32_t *word, int32_t volumeDb);

// The gain for `volumeDb` as a Q16 factor (65536 is 0 dB; the lowest
// volume, -60 dB, mutes).
int64_t GainQ16ForDb(int32_t volumeDb);
// out[i] = in[i] scaled by `gainQ16`, rounded to nearest and saturated.
void ApplyGain(const int16_t *in, int16_t *out, uint32_t count, int64_t gainQ16);
