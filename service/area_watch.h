// Wakes the main thread when the area's name or object changes, so that it
// looks at them when something happened instead of polling them.
//
// One inotify descriptor with two watches: the shared-memory directory, for
// the area's name created, removed or renamed there (another service's
// object put under "audio-manager", the name removed), and the object itself
// through its descriptor, for a change of its size (ftruncate). Events for
// other names in the directory are read and dropped. Anything the watches
// cannot see (a file system mounted over the directory, a peer that zeroes
// the header through its mapping) is left to a check every kAreaBackstopMs.
#pragma once

// How often the main thread looks at the area with a watch, and without one
// (inotify not available: no kernel support, or the user's instances used up).
inline constexpr int kAreaBackstopMs = 2000;
inline constexpr int kAreaCheckMs = 250;
// The least time between two looks, and between two reads of the watch: a
// peer that creates and removes names in a loop costs the service at most
// this many wake-ups a second.
inline constexpr int kAreaCheckGapMs = 100;
// A read that finds this many events for other names means a peer floods the
// directory: its watch is then paused for kAreaBackstopMs, and the name is
// looked at every kAreaCheckMs meanwhile (reading a flood of events would
// cost more than that).
inline constexpr int kAreaFloodEvents = 256;

struct AreaWatch {
    int fd = -1;          // the inotify descriptor, non-blocking; -1 without a watch
    int objectWd = -1;    // the object's watch
    int directoryWd = -1; // the directory's watch; -1 while paused
    int otherEvents = 0;  // events for other names in the last DrainAreaWatch
    char name[64] = {};   // the area's name in the directory
};

// The watch over the object open as `areaFd` and the directory `name` is in;
// fd -1 (errno set) when inotify refuses.
AreaWatch OpenAreaWatch(int areaFd, const char *name);

// Reads and drops what the watch has queued. True when any of it concerned
// the area's name or its object, or events were lost (the queue overflowed):
// the main thread then looks at the area itself. False for fd -1.
bool DrainAreaWatch(AreaWatch &watch);

// Whether the last drain found a flood of events for other names.
inline bool IsFlooded(const AreaWatch &watch) { return watch.otherEvents >= kAreaFloodEvents; }
// Removes the directory's watch (the object's stays), and adds it again.
void PauseDirectoryWatch(AreaWatch &watch);
void ResumeDirectoryWatch(AreaWatch &watch);

// Closes the watch; fd -1 is left alone.
void CloseAreaWatch(AreaWatch &watch);
