// Opening, mapping and unlinking the shared audio area, and where its name
// lives: every shm_open, mmap and shm_unlink of "audio-manager" is here.
// The service's own open (service/shared_area.cpp, service/area_name.cpp)
// adds what it decides about the object it found: fstat, flock, ftruncate
// and fchmod on the descriptor, lstat and readlink of kAreaPath. Everything
// else works on an AudioArea* and runs as well over an area in ordinary
// memory.
//
// Every mapping made here is guarded against the object being cut short
// under it (another process's ftruncate): the access that would raise SIGBUS
// finds the mapping replaced by private zero-filled memory instead, so the
// process goes on over an area that reads "not initialised", and
// IsAreaMappingLost says what happened. The SIGBUS handler is installed on
// the first mapping; a fault anywhere else goes to the handler that was
// installed before it (or ends the process as SIGBUS does by default). It is
// never removed, so a shared library that holds this code (libKMX) is linked
// with -z nodelete: dlclose leaves it loaded and the handler valid.
#pragma once

#include "audio_area.h"
#include "fixed_text.h"

#include <sys/types.h>

// The mode of the object: owner and group read and write, whatever the umask.
inline constexpr mode_t kAreaMode = 0660;

// glibc's shm_open on Linux (2.28 too) keeps every object in this directory,
// and opens DIRECTORY/NAME with O_NOFOLLOW.
inline constexpr const char kShmDirectory[] = "/dev/shm";
constexpr FixedText<64> AreaPathText()
{
    FixedText<64> path;
    path.Append(kShmDirectory).Append("/").Append(kAudioAreaName);
    return path;
}
inline constexpr FixedText<64> kAreaPathText = AreaPathText();
// "/dev/shm/audio-manager": the area's name where the file system shows it.
inline constexpr const char *kAreaPath = kAreaPathText.chars;

struct AreaMapping {
    AudioArea *area;        // null when it failed
    const char *failedCall; // the call that failed ("shm_open", "fstat", ...), or null
    int error;              // errno of the failed call
    const char *refusal;    // set instead when the object is not one we use: why
};

// A client's open: the object must exist (clients never create it: ENOENT
// from shm_open means that no service runs) and be a regular object of
// kAreaSize bytes. Maps kAreaSize bytes shared. Prints nothing: callers say
// what failed in their own words.
AreaMapping OpenAudioArea();

// Opens "audio-manager", creating it with kAreaMode when absent, sizes it to
// kAreaSize (a new object reads zero) and maps it. For tests that stand in for
// a service; the service itself opens the object with its own checks.
AreaMapping MapAudioArea();

// The service's open: "audio-manager" read and write, created with kAreaMode
// whatever the umask when absent (`created` says so). -1 with errno when
// shm_open fails.
int OpenOrCreateAudioArea(bool &created);

// Whether "audio-manager" names the object (device, inode) right now: 1 yes,
// 0 no (removed, or another object), -1 cannot tell. An lstat of kAreaPath
// sees the entry that shm_open would open, in one call and without any
// permission on the object: another user's object put under the name, or a
// link, is seen as well.
int AreaNameNames(dev_t device, ino_t inode);

// Maps kAreaSize bytes of the open object `fd` shared and guards the mapping.
AreaMapping MapAreaDescriptor(int fd);

// Unmaps a mapping made here (lost or not); null does nothing.
void UnmapAudioArea(AudioArea *area);

// Removes the name; the next MapAudioArea gets a new zero-filled object.
void UnlinkAudioArea();

// True once the object behind this mapping was found cut short (a SIGBUS on
// it); the mapping then holds private zeros.
bool IsAreaMappingLost(const AudioArea *area);
