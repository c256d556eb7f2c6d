// Wakes the main thread when the area's name or object changes, so that it
// looks at them when something happened instead of polling them.
//
// One inotify descriptor with two watches: the shared-memory directory, for
// any name created, removed or renamed there (another service's object put
// under "audio-manager", the name removed), and the object itself through
// its descriptor, for a change of its size (ftruncate). Anything the watches
// cannot see (a file system mounted over the directory) is left to a check
// every kAreaBackstopMs.
#pragma once

// How often the main thread looks at the area with a watch, and without one
// (inotify not available: no kernel support, or the user's instances used up).
inline constexpr int kAreaBackstopMs = 2000;
inline constexpr int kAreaCheckMs = 250;

// The watch over the object open as `areaFd` and the directory its name is
// in, or -1 (errno set) when inotify refuses; non-blocking, close-on-exec.
int OpenAreaWatch(int areaFd);

// Reads and drops what the watch has queued (the main thread then looks at
// the area itself). Does nothing for -1.
void DrainAreaWatch(int watchFd);

// Closes the watch; -1 is left alone.
void CloseAreaWatch(int watchFd);
