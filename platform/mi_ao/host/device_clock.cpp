/*
 * Computes a draining FIFO's level from the run's start time and the frames queued since, so
 * nothing has to tick. A sender calls AdmitFrames, waits until readyAtNs, then calls QueueFrames.
 * All state is in the DeviceClock passed in, and nothing here locks it.
 */
#include "device_clock.h"

#include <cmath>

namespace {

double PlayedFrames(const DeviceClock &clock, int64_t nowNs)
{
    return static_cast<double>(nowNs - clock.runStartNs) * clock.framesPerNs;
}

} // namespace

void StartClock(DeviceClock &clock, uint32_t sampleRate, double speed, int64_t capacityFrames)
{
    clock = DeviceClock{};
    clock.framesPerNs = static_cast<double>(sampleRate) * speed / 1e9;
    clock.capacityFrames = capacityFrames;
}

void StopClock(DeviceClock &clock)
{
    clock.running = false;
    clock.runFrames = 0;
}

int64_t QueuedFrames(const DeviceClock &clock, int64_t nowNs)
{
    if (!clock.running)
        return 0;
    const double left = static_cast<double>(clock.runFrames) - PlayedFrames(clock, nowNs);
    return left > 0 ? static_cast<int64_t>(std::ceil(left)) : 0;
}

Admission AdmitFrames(DeviceClock &clock, int64_t nowNs, int64_t frames, int64_t largestSilence)
{
    Admission admission{nowNs, 0};
    if (clock.running) {
        const double dry = PlayedFrames(clock, nowNs) - static_cast<double>(clock.runFrames);
        // Less than one whole frame late still counts as the same run, so a fraction of a frame is
        // never an underrun.
        if (dry >= 1.0) {
            clock.underruns += 1;
            const auto silence = static_cast<int64_t>(dry);
            admission.silenceFrames = silence < largestSilence ? silence : largestSilence;
            clock.running = false;
        }
    }
    if (!clock.running) {
        clock.running = true;
        clock.runStartNs = nowNs;
        clock.runFrames = 0;
        return admission;
    }
    // Room is needed for the whole chunk; one larger than the FIFO waits for it to empty.
    const int64_t limit = frames > clock.capacityFrames ? frames : clock.capacityFrames;
    // With a capacity of 2048, 2048 frames queued and 1024 new ones, 1024 must have played; at
    // 48000 Hz and speed 1 that is about 21.3 ms into the run.
    const int64_t mustHavePlayed = clock.runFrames + frames - limit;
    if (PlayedFrames(clock, nowNs) < static_cast<double>(mustHavePlayed))
        admission.readyAtNs = clock.runStartNs + static_cast<int64_t>(std::ceil(static_cast<double>(mustHavePlayed) / clock.framesPerNs));
    return admission;
}

void QueueFrames(DeviceClock &clock, int64_t frames)
{
    clock.runFrames += frames;
}
