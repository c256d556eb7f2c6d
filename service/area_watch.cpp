#include "area_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

// glibc's shm_open on Linux keeps every object in this directory.
constexpr const char kShmDirectory[] = "/dev/shm";

constexpr uint32_t kNameEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
// A truncation comes as IN_MODIFY; writes through the mapping raise none.
constexpr uint32_t kObjectEvents = IN_MODIFY;

} // namespace

int OpenAreaWatch(int areaFd)
{
    const int watchFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watchFd < 0)
        return -1;
    // The object by its descriptor, so that the watch is on this service's
    // object even where the name already names another.
    char objectPath[64];
    std::snprintf(objectPath, sizeof objectPath, "/proc/self/fd/%d", areaFd);
    if (inotify_add_watch(watchFd, kShmDirectory, kNameEvents) < 0 ||
        inotify_add_watch(watchFd, objectPath, kObjectEvents) < 0) {
        const int reason = errno;
        close(watchFd);
        errno = reason;
        return -1;
    }
    return watchFd;
}

void DrainAreaWatch(int watchFd)
{
    if (watchFd < 0)
        return;
    alignas(inotify_event) char events[4096];
    while (read(watchFd, events, sizeof events) > 0) {
    }
}

void CloseAreaWatch(int watchFd)
{
    if (watchFd >= 0)
        close(watchFd);
}
