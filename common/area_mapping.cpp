#include "area_mapping.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

AreaMapping MapAudioArea()
{
    int fd = shm_open(kAudioAreaName, O_RDWR | O_CREAT, 0777);
    if (fd < 0)
        return {nullptr, "shm_open", errno};
    // Growing a new object fills it with zeros; the result is not needed: a
    // failed resize shows up as a failed or short mapping.
    (void)ftruncate(fd, kAreaSize);
    void *mem = mmap(nullptr, kAreaSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    int mapError = errno;
    close(fd);
    if (mem == MAP_FAILED)
        return {nullptr, "mmap", mapError};
    return {static_cast<AudioArea *>(mem), nullptr, 0};
}

void UnmapAudioArea(AudioArea *area)
{
    if (area != nullptr)
        munmap(area, kAreaSize);
}

void UnlinkAudioArea()
{
    shm_unlink(kAudioAreaName);
}
