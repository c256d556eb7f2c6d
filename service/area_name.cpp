/*
 * Answers questions about a shared-memory name by reading the system's own records rather than by
 * taking any lock. The holder search scans /proc/locks line by line until one yields a nonzero
 * pid, then turns that pid into a command name through /proc. The other two functions work from
 * lstat data or an owner uid that the caller supplies. No state is kept between calls, so each
 * answer is a snapshot that may be outdated by the time it is used.
 */
#include "area_name.h"

#include "area_mapping.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <sys/sysmacros.h>

namespace {

// One line of /proc/locks: "1: FLOCK  ADVISORY  WRITE 1234 00:1a:5678 0 EOF";
// a waiter's line has "->" after the number. Returns the holder's pid when
// the line is a held flock on (major, minor, inode), else 0.
pid_t HolderOnLine(const char *line, unsigned wantMajor, unsigned wantMinor, unsigned long wantInode)
{
    char kind[16], blocked[4];
    if (std::sscanf(line, "%*d: %3s", blocked) == 1 && std::strcmp(blocked, "->") == 0)
        return 0;
    int pid = 0;
    unsigned major = 0, minor = 0;
    unsigned long inode = 0;
    // Suppressed fields (%*) are not counted, so a full match returns 5. The device numbers are
    // hexadecimal and the inode decimal: "00:1a:5678" gives major 0, minor 26, inode 5678.
    if (std::sscanf(line, "%*d: %15s %*s %*s %d %x:%x:%lu", kind, &pid, &major, &minor, &inode) != 5)
        return 0;
    if (std::strcmp(kind, "FLOCK") != 0 || major != wantMajor || minor != wantMinor || inode != wantInode)
        return 0;
    return pid;
}

} // namespace

FlockHolder FindFlockHolder(dev_t device, ino_t inode)
{
    FlockHolder holder{0, "", false};
    FILE *locks = std::fopen("/proc/locks", "re");
    if (locks == nullptr)
        return holder;
    char line[256];
    // A matching line whose pid reads 0 looks like no match, so the scan goes on; a negative pid
    // stops it and is turned into 0 below.
    while (holder.pid == 0 && std::fgets(line, sizeof line, locks) != nullptr)
        holder.pid = HolderOnLine(line, major(device), minor(device), static_cast<unsigned long>(inode));
    std::fclose(locks);
    if (holder.pid <= 0) {
        holder.pid = 0;
        return holder;
    }
    char path[48];
    std::snprintf(path, sizeof path, "/proc/%d/comm", static_cast<int>(holder.pid));
    if (FILE *comm = std::fopen(path, "re")) {
        // If the read fails, the pid is kept with an empty command, so isService stays false.
        if (std::fgets(holder.command, sizeof holder.command, comm) != nullptr)
            holder.command[std::strcspn(holder.command, "\n")] = '\0';
        std::fclose(comm);
    } else {
        holder.pid = 0; // names nobody here
        return holder;
    }
    // Linux cuts comm to 15 characters; this name has 10, so an exact comparison works.
    holder.isService = std::strcmp(holder.command, "KMXService") == 0;
    return holder;
}

bool DescribeNotAnObject(const struct stat &st, char *out, size_t size)
{
    if (S_ISREG(st.st_mode))
        return false;
    if (S_ISLNK(st.st_mode)) {
        char target[128];
        // readlink adds no terminator, hence the spare byte; targets beyond 127 bytes are cut, and
        // a failure (-1) prints "?".
        const ssize_t length = readlink(kAreaPath, target, sizeof target - 1);
        target[length > 0 ? length : 0] = '\0';
        std::snprintf(out, size, "%s is a symbolic link (to %s), not a shared-memory object; uid %u or root can "
                      "remove it: rm %s", kAreaPath, length > 0 ? target : "?", static_cast<unsigned>(st.st_uid),
                      kAreaPath);
        return true;
    }
    const char *kind = S_ISDIR(st.st_mode)    ? "a directory"
                       : S_ISFIFO(st.st_mode) ? "a FIFO"
                       : S_ISSOCK(st.st_mode) ? "a socket"
                       : S_ISCHR(st.st_mode)  ? "a character device"
                       : S_ISBLK(st.st_mode)  ? "a block device"
                                              : "not a regular file";
    std::snprintf(out, size, "%s is %s, not a shared-memory object; uid %u or root can remove it: %s %s", kAreaPath,
                  kind, static_cast<unsigned>(st.st_uid), S_ISDIR(st.st_mode) ? "rmdir" : "rm", kAreaPath);
    return true;
}

bool MayRemove(uid_t owner)
{
    return geteuid() == 0 || owner == geteuid();
}
