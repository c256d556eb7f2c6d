// What is at the area's name when the service cannot use it, and who holds
// the lock on its object: the words of the service's refusal lines, and the
// facts its decision to replace a stale object rests on.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

// The process holding an flock on the object (device, inode), from
// /proc/locks: pid 0 when none is listed there, or when the holder lives in
// a pid namespace this process cannot see (the kernel then shows 0 or a pid
// that names nobody here).
struct FlockHolder {
    pid_t pid;
    char command[32]; // its /proc/PID/comm, "" when unreadable
    bool isService;   // that command is KMXService
};
FlockHolder FindFlockHolder(dev_t device, ino_t inode);

// Writes what kind of thing `st` (from lstat of kAreaPath, area_mapping.h) is when it is not
// a regular object, and how to remove it: "it is a directory (...)". False
// for a regular object (nothing written).
bool DescribeNotAnObject(const struct stat &st, char *out, size_t size);

// Whether this service may remove an object of `owner` from the sticky
// shared-memory directory: its own, or any as root.
bool MayRemove(uid_t owner);
