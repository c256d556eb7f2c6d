// The area's watch: what wakes the main thread, and what must not.
#include "area_watch.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

namespace {

// Makes one change at a time to a shared-memory object of its own and checks whether the area's
// watch becomes readable and whether DrainAreaWatch says that the change concerns the area. The
// table separates three outcomes: no wake, a wake for some other name, and a wake that matters.
// Readiness is polled without waiting, before the change, after it and after draining.
bool Readable(int fd)
{
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

// An object of its own in the shared-memory directory, so that a service's
// area is never touched.
struct WatchedObject {
    // The process id keeps test programs that run at the same time from sharing an object.
    std::string name = "kmx-area-watch-test-" + std::to_string(getpid());
    int fd = -1;
    AreaWatch watch;

    WatchedObject()
    {
        // O_EXCL refuses an object left over under this name. The watch is then never opened, and
        // the test stops at its check of watch.fd.
        fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        if (fd >= 0 && ftruncate(fd, 4096) == 0)
            watch = OpenAreaWatch(fd, name.c_str());
    }
    ~WatchedObject()
    {
        CloseAreaWatch(watch);
        if (fd >= 0)
            close(fd);
        shm_unlink(name.c_str());
        // Removes the second name too, in case a change stopped halfway; where it does not exist
        // the call merely fails.
        shm_unlink((name + "-other").c_str());
    }
};

struct Change {
    const char *what;
    bool wakes;    // the watch becomes readable
    bool concerns; // and what it read concerns the area
    std::function<void(WatchedObject &)> make;
};

TEST(AreaWatch, WakesForTheNameAndTheSizeButNotForTheAudioNorOtherNames)
{
    const Change changes[] = {
        {"nothing", false, false, [](WatchedObject &) {}},
        {"another name created and removed", true, false,
         [](WatchedObject &o) {
             const std::string other = o.name + "-other";
             const int fd = shm_open(other.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
             ASSERT_GE(fd, 0);
             close(fd);
             shm_unlink(other.c_str());
         }},
        {"a name that begins with the area's", true, false,
         [](WatchedObject &o) {
             const int fd = shm_open((o.name + "x").c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
             ASSERT_GE(fd, 0);
             close(fd);
             shm_unlink((o.name + "x").c_str());
         }},
        {"samples written through a mapping", false, false,
         [](WatchedObject &o) {
             void *at = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, o.fd, 0);
             ASSERT_NE(at, MAP_FAILED);
             std::memset(at, 0x5A, 4096);
             munmap(at, 4096);
         }},
        {"the name removed", true, true, [](WatchedObject &o) { shm_unlink(o.name.c_str()); }},
        {"another object renamed onto the name", true, true,
         [](WatchedObject &o) {
             const std::string other = o.name + "-other";
             const int fd = shm_open(other.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
             ASSERT_GE(fd, 0);
             close(fd);
             // Takes the creation event out of the queue first, so that the final drain answers
             // for the rename alone.
             EXPECT_FALSE(DrainAreaWatch(o.watch)) << "the creation of another name";
             ASSERT_EQ(rename(("/dev/shm/" + other).c_str(), ("/dev/shm/" + o.name).c_str()), 0);
         }},
        {"the object cut short", true, true, [](WatchedObject &o) { ASSERT_EQ(ftruncate(o.fd, 100), 0); }},
    };
    for (const Change &change : changes) {
        SCOPED_TRACE(change.what);
        // A new object and watch per change, so that no event carries over from the row before.
        WatchedObject object;
        ASSERT_GE(object.watch.fd, 0) << std::strerror(errno);
        ASSERT_FALSE(Readable(object.watch.fd));
        change.make(object);
        // inotify queues its event inside the system call that made the change.
        EXPECT_EQ(Readable(object.watch.fd), change.wakes);
        // Also called when nothing is queued: it must then return false and not wait.
        EXPECT_EQ(DrainAreaWatch(object.watch), change.concerns);
        EXPECT_FALSE(Readable(object.watch.fd)) << "drained";
    }
}

} // namespace
