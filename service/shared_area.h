// The service's shared area, a unit of the service like the output and the
// mixer thread: "audio-manager" created or attached at start-up, looked at
// while the service runs, and released at the end. The area's bytes are
// initialised and torn down by the protocol (InitialiseArea, TeardownArea).
#pragma once

#include "audio_area.h"

#include <sys/types.h>

struct SharedArea {
    AudioArea *area = nullptr; // the mapping of "audio-manager", or null
    bool areaOwner = false;    // this process initialised the area and tears it down
    int fd = -1;               // the object, locked (flock) for the service's life; -1 without one
    dev_t device = 0;          // which object that is, to tell whether the name
    ino_t inode = 0;           //   still names it
    char message[320] = {};    // why OpenSharedArea refused the object, or what CheckSharedArea found; "" if none
};

// Creates or attaches the shared area; on failure prints the failed call's
// line and leaves `area` null (errno, or `message` when the object was
// refused, then says why).
void OpenSharedArea(SharedArea &shared);

// What has become of the area since it was opened (main thread, while the
// service runs): true while it is sound, and for no area at all; otherwise
// `message` says what happened.
bool CheckSharedArea(SharedArea &shared);

// Tears down and unlinks the area when this process owns it, otherwise only
// unmaps it; then closes the object, which releases its lock.
void CloseSharedArea(SharedArea &shared);
