// The user's volume number and the device gain it stands for.
#pragma once

#include <cstdint>

inline constexpr int32_t kMinVolume = 0;
inline constexpr int32_t kMaxVolume = 100;
inline constexpr int32_t kSilenceDb = -60; // the gain at volume 0: the device's mute
inline constexpr int32_t kFullDb = 0;      // the gain at volume 100: samples as mixed

// The volume clamped to 0..100.
int32_t ClampVolume(int32_t volume);

// Linear in decibels: 0 is -60 dB, 100 is 0 dB, each step 0.6 dB, rounded to
// the nearest whole dB (the device takes whole dB).
int32_t VolumeToDb(int32_t volume);
