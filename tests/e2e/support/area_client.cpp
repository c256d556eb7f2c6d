/*
 * These helpers let a test act as a client of the shared area: it maps the area, waits for the
 * service to initialise it, and appends samples under the channel's lock. Waiting for
 * initialisation is built on the general polling loop, while WriteSamples blocks on the area's
 * semaphores and measures every wait against one deadline.
 */
#include "area_client.h"

#include "area_mapping.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace e2e {

AudioArea *MapArea() { return MapAudioArea().area; }

void UnmapArea(AudioArea *area) { UnmapAudioArea(area); }

void RemoveArea() { UnlinkAudioArea(); }

bool WaitUntil(const std::function<bool()> &condition, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Tested before the deadline, so even a timeout of 0 gives the condition one try.
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        usleep(2000);
    }
}

AudioArea *WaitForInitialisedArea(int timeoutMs)
{
    AudioArea *area = nullptr;
    const bool ready = WaitUntil(
        [&] {
            // A failed mapping is tried again on the next poll; one that succeeded is kept.
            if (area == nullptr)
                area = MapArea();
            return area != nullptr && IsAreaInitialised(*area);
        },
        timeoutMs);
    if (!ready) {
        UnmapArea(area);
        return nullptr;
    }
    return area;
}

// On false, part of the samples may already be in the channel, since each pass commits what fits.
// With room for 100 of 250 samples, 100 go in and the other 150 wait for space.
bool WriteSamples(AudioArea &area, int number, const int16_t *samples, size_t count, int timeoutMs)
{
    ChannelRecord &channel = area.channel[number];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    auto remainingMs = [&] {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        return static_cast<int32_t>(left.count() > 0 ? left.count() : 0);
    };
    while (count > 0) {
        if (WaitAreaSemaphoreFor(&channel.lockSem, remainingMs()) != 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        const uint16_t waiting = channel.nSamples;
        const size_t room = waiting < kChannelCapacity ? kChannelCapacity - waiting : 0;
        const size_t part = count < room ? count : room;
        if (part > 0) {
            std::memcpy(channel.samples + waiting, samples, part * sizeof(int16_t));
            // The count goes up only after the samples are copied, so it does not cover places
            // still unfilled.
            std::atomic_ref<uint16_t>(channel.nSamples).store(static_cast<uint16_t>(waiting + part));
            channel.nWriteTotal += static_cast<uint32_t>(part);
        }
        PostAreaSemaphore(&channel.lockSem);
        if (part > 0) {
            // Posted after lockSem is released, so a woken mixer need not wait for this writer.
            PostAreaSemaphore(&area.header.wakeSem);
            samples += part;
            count -= part;
            continue;
        }
        // Full: a post of spaceSem means the mixer has been over the channel since.
        if (WaitAreaSemaphoreFor(&channel.spaceSem, remainingMs()) != 0 && errno != EINTR)
            return false;
    }
    return true;
}

} // namespace e2e
