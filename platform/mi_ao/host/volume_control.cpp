#include "volume_control.h"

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

constexpr size_t kControlBytes = 16;

int32_t *MapControl()
{
    const char *name = std::getenv("MI_AO_CONTROL");
    if (name == nullptr || name[0] == '\0')
        name = kDefaultControlName;
    int fd = shm_open(name, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        std::fprintf(stderr, "mi_ao: cannot open the volume control \"%s\": %s\n", name, std::strerror(errno));
        return nullptr;
    }
    struct stat info;
    if (fstat(fd, &info) == 0 && info.st_size < static_cast<off_t>(kControlBytes))
        (void)ftruncate(fd, kControlBytes);
    void *memory = mmap(nullptr, kControlBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    const int mapError = errno;
    close(fd);
    if (memory == MAP_FAILED) {
        std::fprintf(stderr, "mi_ao: cannot map the volume control \"%s\": %s\n", name, std::strerror(mapError));
        return nullptr;
    }
    return static_cast<int32_t *>(memory);
}

} // namespace

int32_t *VolumeWord()
{
    static std::once_flag once;
    static int32_t *word = nullptr;
    std::call_once(once, [] { word = MapControl(); });
    return word;
}

int32_t LoadVolumeDb(int32_t *word)
{
    return __atomic_load_n(word, __ATOMIC_RELAXED);
}

void StoreVolumeDb(int32_t *word, int32_t volumeDb)
{
    __atomic_store_n(word, volumeDb, __ATOMIC_RELAXED);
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
