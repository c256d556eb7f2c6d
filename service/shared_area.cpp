#include "shared_area.h"

#include "area_mapping.h"
#include "area_name.h"
#include "channel_protocol.h"
#include "service_output.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kOpenAttempts = 5;

// Removes the name while it still names (device, inode), so that the next
// attempt creates an object of this service's own.
void RemoveStale(dev_t device, ino_t inode)
{
    if (AreaNameNames(device, inode) == 1)
        UnlinkAudioArea();
}

enum class Verdict { Use, Retry, Refuse };

// The object could not be opened (`reason`): says what is at the name, and
// removes another user's object where this service may.
Verdict JudgeUnopened(int reason, char *message, size_t size)
{
    struct stat st;
    if (lstat(kAreaPath, &st) != 0)
        return errno == ENOENT ? Verdict::Retry : Verdict::Refuse;
    if (DescribeNotAnObject(st, message, size))
        return Verdict::Refuse;
    if (reason == EACCES && st.st_uid != geteuid()) {
        if (MayRemove(st.st_uid)) {
            RemoveStale(st.st_dev, st.st_ino);
            ServiceLine("vemo KMXService: removed \"%s\" of uid %u (mode %04o), which it could not open, to make its own",
                        kAudioAreaName, static_cast<unsigned>(st.st_uid), static_cast<unsigned>(st.st_mode & 07777));
            return Verdict::Retry;
        }
        std::snprintf(message, size,
                      "it belongs to uid %u (mode %04o), not to this service's uid %u; uid %u or root can remove it: "
                      "rm %s", static_cast<unsigned>(st.st_uid), static_cast<unsigned>(st.st_mode & 07777),
                      static_cast<unsigned>(geteuid()), static_cast<unsigned>(st.st_uid), kAreaPath);
    }
    return Verdict::Refuse;
}

// Another process holds the object's lock: a KMXService is left alone; a
// lock held by anything else is stale for the area, and an object this
// service may remove is replaced.
Verdict JudgeLocked(const struct stat &st, bool lastAttempt, char *message, size_t size)
{
    const FlockHolder holder = FindFlockHolder(st.st_dev, st.st_ino);
    if (holder.isService) {
        std::snprintf(message, size, "another KMXService runs on it (pid %d)", static_cast<int>(holder.pid));
        return Verdict::Refuse;
    }
    if (holder.pid == 0) {
        std::snprintf(message, size,
                      "its lock is held by a process that /proc/locks does not name here (another pid namespace?); "
                      "another KMXService may run on it");
        // Or the holder let go between the two looks: once more.
        return lastAttempt ? Verdict::Refuse : Verdict::Retry;
    }
    if (!MayRemove(st.st_uid)) {
        std::snprintf(message, size,
                      "its lock is held by process %d (%s), not a KMXService; the object belongs to uid %u, who or "
                      "root can end that process or remove it: rm %s",
                      static_cast<int>(holder.pid), holder.command, static_cast<unsigned>(st.st_uid), kAreaPath);
        return Verdict::Refuse;
    }
    RemoveStale(st.st_dev, st.st_ino);
    ServiceLine("vemo KMXService: \"%s\" (uid %u) was locked by process %d (%s), not a KMXService: removed it to make "
                "its own", kAudioAreaName, static_cast<unsigned>(st.st_uid), static_cast<int>(holder.pid),
                holder.command);
    return Verdict::Retry;
}

// The object is open and locked: only a regular object of this service's
// user is used; root replaces another user's.
Verdict JudgeOwner(const struct stat &st, char *message, size_t size)
{
    if (DescribeNotAnObject(st, message, size))
        return Verdict::Refuse;
    if (st.st_uid == geteuid())
        return Verdict::Use;
    // Another user's object is never adopted: whoever made it could cut it
    // short or rewrite it at will.
    if (MayRemove(st.st_uid)) {
        RemoveStale(st.st_dev, st.st_ino);
        ServiceLine("vemo KMXService: removed \"%s\" of uid %u (mode %04o) to make its own", kAudioAreaName,
                    static_cast<unsigned>(st.st_uid), static_cast<unsigned>(st.st_mode & 07777));
        return Verdict::Retry;
    }
    std::snprintf(message, size,
                  "it belongs to uid %u (mode %04o), not to this service's uid %u; uid %u or root can remove it: rm %s",
                  static_cast<unsigned>(st.st_uid), static_cast<unsigned>(st.st_mode & 07777),
                  static_cast<unsigned>(geteuid()), static_cast<unsigned>(st.st_uid), kAreaPath);
    return Verdict::Refuse;
}

} // namespace

void OpenSharedArea(SharedArea &shared)
{
    shared.message[0] = '\0';
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        bool created = false;
        int fd = OpenOrCreateAudioArea(created);
        if (fd < 0 && errno == ENOENT)
            continue; // removed between the two opens: once more
        if (fd < 0) {
            const int reason = errno;
            const Verdict verdict = JudgeUnopened(reason, shared.message, sizeof shared.message);
            if (verdict == Verdict::Retry)
                continue;
            ServiceLine("vemo shm_open failed!");
            errno = reason; // start-up names the reason in its own line
            return;
        }
        struct stat st;
        if (fstat(fd, &st) != 0) {
            std::snprintf(shared.message, sizeof shared.message, "fstat: %s", std::strerror(errno));
            close(fd);
            return;
        }
        // One service per area: the lock lasts as long as the descriptor,
        // that is the service's life, and a second service is refused here,
        // before it has read or written a byte of the area.
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int reason = errno;
            close(fd);
            if (reason != EWOULDBLOCK) {
                std::snprintf(shared.message, sizeof shared.message, "flock: %s", std::strerror(reason));
                return;
            }
            if (JudgeLocked(st, attempt + 1 == kOpenAttempts, shared.message, sizeof shared.message) == Verdict::Retry)
                continue;
            return;
        }
        const Verdict owner = JudgeOwner(st, shared.message, sizeof shared.message);
        if (owner != Verdict::Use) {
            close(fd);
            if (owner == Verdict::Retry)
                continue;
            return;
        }
        // The lock is on what was opened; an owner that was exiting may have
        // removed that name meanwhile, and the lock would guard an orphan.
        if (AreaNameNames(st.st_dev, st.st_ino) != 1) {
            close(fd);
            continue;
        }
        const bool rightSize = st.st_size == static_cast<off_t>(kAreaSize);
        if (!rightSize && ftruncate(fd, kAreaSize) != 0) {
            std::snprintf(shared.message, sizeof shared.message, "ftruncate to %u bytes: %s", kAreaSize,
                          std::strerror(errno));
            close(fd);
            return;
        }
        AreaMapping mapping = MapAreaDescriptor(fd);
        if (mapping.area == nullptr) {
            const int reason = mapping.error;
            ServiceLine("vemo mmap failed!");
            close(fd);
            errno = reason;
            return;
        }
        shared.area = mapping.area;
        shared.fd = fd;
        shared.device = st.st_dev;
        shared.inode = st.st_ino;
        if (rightSize && IsAreaInitialised(*shared.area))
            return; // attached: nothing in the area is written, its mode included
        // Initialised by this service: its mode too, whoever made the object.
        shared.areaOwner = true;
        if (!created && (st.st_mode & 07777) != kAreaMode)
            (void)fchmod(fd, kAreaMode);
        InitialiseArea(shared.area, kAreaSize);
        return;
    }
    if (shared.message[0] == '\0')
        std::snprintf(shared.message, sizeof shared.message, "the name kept disappearing while it was being opened");
}

bool CheckSharedArea(SharedArea &shared)
{
    AudioArea *area = shared.area;
    if (area == nullptr)
        return true;
    if (IsAreaMappingLost(area)) {
        std::snprintf(shared.message, sizeof shared.message,
                      "the shared area \"%s\" was cut short by another process while in use", kAudioAreaName);
        return false;
    }
    struct stat st;
    if (fstat(shared.fd, &st) == 0 && st.st_size != static_cast<off_t>(kAreaSize)) {
        std::snprintf(shared.message, sizeof shared.message,
                      "the shared area \"%s\" was cut to %lld bytes by another process", kAudioAreaName,
                      static_cast<long long>(st.st_size));
        return false;
    }
    // A peer that zeroes the header through its mapping, or cuts the object
    // and grows it again between two looks, leaves it reading "not
    // initialised": clients refuse it, so it is as lost as a cut one.
    if (!IsAreaInitialised(*area)) {
        std::snprintf(shared.message, sizeof shared.message,
                      "the shared area \"%s\" was zeroed or re-made by another process while in use (its header "
                      "reads %u, not initialised)", kAudioAreaName, static_cast<unsigned>(LoadAreaSize(*area)));
        return false;
    }
    if (AreaNameNames(shared.device, shared.inode) == 0) {
        std::snprintf(shared.message, sizeof shared.message,
                      "the name \"%s\" no longer names this service's area (removed or replaced): clients "
                      "cannot reach it",
                      kAudioAreaName);
        return false;
    }
    return true;
}

void CloseSharedArea(SharedArea &shared)
{
    if (shared.area != nullptr) {
        struct stat st;
        const bool cut = IsAreaMappingLost(shared.area) || !IsAreaInitialised(*shared.area) ||
                         (fstat(shared.fd, &st) == 0 && st.st_size != static_cast<off_t>(kAreaSize));
        if (shared.areaOwner && !cut)
            TeardownArea(shared.area, kAreaSize);
        UnmapAudioArea(shared.area);
        shared.area = nullptr;
        // Only while the name still names this service's object: a newer
        // service's area under the same name is left alone. An area that was
        // cut short or zeroed is useless to everyone, so it goes whoever set
        // it up.
        if ((shared.areaOwner || cut) && shared.fd >= 0 && AreaNameNames(shared.device, shared.inode) == 1)
            UnlinkAudioArea();
    }
    if (shared.fd >= 0)
        close(shared.fd); // releases the lock last, once the name is settled
    shared.fd = -1;
}
