// The device volume, kept where every process reaches it: a 16-byte POSIX
// shared-memory object of the stand-in's own (name from MI_AO_CONTROL,
// default "mi_ao-control"). A fresh object reads 0 dB.
//   bytes 0-3  the volume in dB, int32
//   bytes 4-15 zero
//
// The object is made like the shared audio area: created exclusively and set
// to 0660 (owner and group) by fchmod whatever the umask. An existing object
// is used when it is a regular object of this process's user, or of another
// user that gives nothing to others (a stand-in made it and this process
// reaches it through its group); anything else (a link, another user's
// object open to all) is refused with one stderr line that says who owns it
// and how to remove it, and the device then plays at 0 dB. The word is read
// and written with pread and pwrite, never through a mapping, so that
// another process that cuts the object short cannot raise SIGBUS here; a
// word outside the settable range reads as the nearest end of it.
#pragma once

#include <cstdint>

inline constexpr const char kDefaultControlName[] = "mi_ao-control";
inline constexpr int32_t kLowestVolumeDb = -60;
inline constexpr int32_t kHighestVolumeDb = 30;

// Whether this process has the control object (opened on first use).
bool VolumeControlReady();
// The stored volume, clamped to kLowestVolumeDb..kHighestVolumeDb; 0 dB
// without the object or when the object was cut short.
int32_t LoadVolumeDb();
// False when there is no object or the write failed.
bool StoreVolumeDb(int32_t volumeDb);

// The gain for `volumeDb` as a Q16 factor (65536 is 0 dB; the lowest
// volume, -60 dB, mutes).
int64_t GainQ16ForDb(int32_t volumeDb);
// out[i] = in[i] scaled by `gainQ16`, rounded to nearest and saturated.
void ApplyGain(const int16_t *in, int16_t *out, uint32_t count, int64_t gainQ16);
