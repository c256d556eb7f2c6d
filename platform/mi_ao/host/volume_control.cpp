#include "volume_control.h"

#include "standard_streams.h"
#include "standard_streams.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

constexpr off_t kControlBytes = 16;
constexpr mode_t kControlMode = 0660;

const char *ControlName()
{
    const char *name = std::getenv("MI_AO_CONTROL");
    return name != nullptr && name[0] != '\0' ? name : kDefaultControlName;
}

// Says what is at the name, when it is not an object this process uses.
void SayRefused(const char *name, const char *what)
{
    StderrLine("mi_ao: the volume control /dev/shm/%s is not used: %s; the device plays at 0 dB", name, what);
}

// The descriptor of the control object, or -1 after one stderr line.
int OpenControl()
{
    const char *name = ControlName();
    int fd = shm_open(name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, kControlMode);
    if (fd >= 0) {
        (void)fchmod(fd, kControlMode);
        if (ftruncate(fd, kControlBytes) != 0) {
            StderrLine("mi_ao: cannot size the volume control /dev/shm/%s: %s", name, std::strerror(errno));
            close(fd);
            return -1;
        }
        return fd;
    }
    const int createError = errno;
    if (createError == EEXIST)
        fd = shm_open(name, O_RDWR | O_CLOEXEC, 0);
    if (fd < 0) {
        const int reason = createError == EEXIST ? errno : createError;
        char path[96];
        std::snprintf(path, sizeof path, "/dev/shm/%s", name);
        struct stat st;
        char what[256];
        if (lstat(path, &st) == 0 && S_ISLNK(st.st_mode))
            std::snprintf(what, sizeof what, "it is a symbolic link (remove it: rm %s)", path);
        else if (lstat(path, &st) == 0 && S_ISDIR(st.st_mode))
            std::snprintf(what, sizeof what, "it is a directory (remove it: rmdir %s)", path);
        else if (reason == EACCES && lstat(path, &st) == 0)
            std::snprintf(what, sizeof what, "it belongs to uid %u, mode %04o, and this process may not open it (uid "
                          "%u or root can remove it: rm %s)", static_cast<unsigned>(st.st_uid),
                          static_cast<unsigned>(st.st_mode & 07777), static_cast<unsigned>(st.st_uid), path);
        else
            std::snprintf(what, sizeof what, "%s", std::strerror(reason));
        SayRefused(name, what);
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        SayRefused(name, "it is not a regular shared-memory object");
        close(fd);
        return -1;
    }
    // Another user's object that others may write would let anyone set the
    // volume: only one made as this stand-in makes it is used.
    if (st.st_uid != geteuid() && (st.st_mode & 0007) != 0) {
        char what[256];
        std::snprintf(what, sizeof what, "it belongs to uid %u, not to this process's uid %u, and is open to all "
                      "(mode %04o; uid %u or root can remove it: rm /dev/shm/%s)", static_cast<unsigned>(st.st_uid),
                      static_cast<unsigned>(geteuid()), static_cast<unsigned>(st.st_mode & 07777),
                      static_cast<unsigned>(st.st_uid), name);
        SayRefused(name, what);
        close(fd);
        return -1;
    }
    // An object of ours that is too short is filled up; a longer one is
    // left as it is (only its first word is read).
    if (st.st_uid == geteuid() && st.st_size < kControlBytes)
        (void)ftruncate(fd, kControlBytes);
    return fd;
}

int ControlFd()
{
    static std::once_flag once;
    static int fd = -1;
    std::call_once(once, [] { fd = OpenControl(); });
    return fd;
}

} // namespace

bool VolumeControlReady()
{
    return ControlFd() >= 0;
}

int32_t LoadVolumeDb()
{
    const int fd = ControlFd();
    int32_t volumeDb = 0;
    if (fd < 0 || pread(fd, &volumeDb, sizeof volumeDb, 0) != static_cast<ssize_t>(sizeof volumeDb))
        return 0;
    // Any process in the group may write any word here.
    if (volumeDb < kLowestVolumeDb)
        return kLowestVolumeDb;
    if (volumeDb > kHighestVolumeDb)
        return kHighestVolumeDb;
    return volumeDb;
}

bool StoreVolumeDb(int32_t volumeDb)
{
    const int fd = ControlFd();
    return fd >= 0 && pwrite(fd, &volumeDb, sizeof volumeDb, 0) == static_cast<ssize_t>(sizeof volumeDb);
}

namespace {

int64_t ComputeGainQ16(int32_t volumeDb)
{
    if (volumeDb <= kLowestVolumeDb)
        return 0; // the lowest step mutes
    return std::llround(65536.0 * std::pow(10.0, static_cast<double>(volumeDb) / 20.0));
}

} // namespace

int64_t GainQ16ForDb(int32_t volumeDb)
{
    // Asked once a frame: the settable steps come from a table made once.
    struct GainTable {
        int64_t gain[kHighestVolumeDb - kLowestVolumeDb + 1];
        GainTable()
        {
            for (int32_t db = kLowestVolumeDb; db <= kHighestVolumeDb; ++db)
                gain[db - kLowestVolumeDb] = ComputeGainQ16(db);
        }
    };
    static const GainTable table;
    if (volumeDb >= kLowestVolumeDb && volumeDb <= kHighestVolumeDb)
        return table.gain[volumeDb - kLowestVolumeDb];
    return ComputeGainQ16(volumeDb);
}

void ApplyGain(const int16_t *in, int16_t *out, uint32_t count, int64_t gainQ16)
{
    for (uint32_t i = 0; i < count; ++i) {
        int64_t scaled = (int64_t{in[i]} * gainQ16 + 32768) >> 16;
        scaled = scaled < -32768 ? -32768 : scaled;
        scaled = scaled > 32767 ? 32767 : scaled;
        out[i] = static_cast<int16_t>(scaled);
    }
}
