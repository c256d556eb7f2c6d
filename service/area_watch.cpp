#include "area_watch.h"

#include "area_mapping.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr uint32_t kNameEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
// A truncation comes as IN_MODIFY; writes through the mapping raise none.
constexpr uint32_t kObjectEvents = IN_MODIFY;
// The directory itself went away or was unmounted.
constexpr uint32_t kDirectoryGone = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT;

// `name` is the event's, padded with zeros to event.len bytes.
bool Concerns(const AreaWatch &watch, const inotify_event &event, const char *name)
{
    if ((event.mask & IN_Q_OVERFLOW) != 0 || event.wd == watch.objectWd)
        return true;
    if ((event.mask & kDirectoryGone) != 0)
        return true;
    return event.len > std::strlen(watch.name) && std::strncmp(name, watch.name, event.len) == 0;
}

} // namespace

AreaWatch OpenAreaWatch(int areaFd, const char *name)
{
    AreaWatch watch;
    std::snprintf(watch.name, sizeof watch.name, "%s", name);
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0)
        return watch;
    // The object by its descriptor, so that the watch is on this service's
    // object even where the name already names another.
    char objectPath[64];
    std::snprintf(objectPath, sizeof objectPath, "/proc/self/fd/%d", areaFd);
    const int directoryWd = inotify_add_watch(fd, kShmDirectory, kNameEvents);
    const int objectWd = directoryWd < 0 ? -1 : inotify_add_watch(fd, objectPath, kObjectEvents);
    if (objectWd < 0) {
        const int reason = errno;
        close(fd);
        errno = reason;
        return watch;
    }
    watch.fd = fd;
    watch.objectWd = objectWd;
    watch.directoryWd = directoryWd;
    return watch;
}

bool DrainAreaWatch(AreaWatch &watch)
{
    if (watch.fd < 0)
        return false;
    bool concerned = false;
    watch.otherEvents = 0;
    alignas(inotify_event) char events[4096];
    for (;;) {
        const ssize_t length = read(watch.fd, events, sizeof events);
        if (length <= 0)
            return concerned;
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= length;) {
            inotify_event event;
            std::memcpy(&event, events + at, sizeof event);
            const char *name = events + at + sizeof(inotify_event);
            if (Concerns(watch, event, name))
                concerned = true;
            else
                ++watch.otherEvents;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
        }
    }
}

void PauseDirectoryWatch(AreaWatch &watch)
{
    if (watch.fd < 0 || watch.directoryWd < 0)
        return;
    inotify_rm_watch(watch.fd, watch.directoryWd);
    watch.directoryWd = -1;
    // What was queued before the removal, and the removal's IN_IGNORED.
    DrainAreaWatch(watch);
}

void ResumeDirectoryWatch(AreaWatch &watch)
{
    if (watch.fd >= 0 && watch.directoryWd < 0)
        watch.directoryWd = inotify_add_watch(watch.fd, kShmDirectory, kNameEvents);
}

void CloseAreaWatch(AreaWatch &watch)
{
    if (watch.fd >= 0)
        close(watch.fd);
    watch.fd = -1;
}
