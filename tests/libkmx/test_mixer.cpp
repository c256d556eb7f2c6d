/*
 * Plays the reader's part against an AudioArea from a thread of its own, keeping the samples it
 * takes for the test to inspect. MixerLoop passes over four channels until StopTestMixer clears
 * running, wakes it and joins it. Two locks split the state: a record's lockSem covers what is
 * shared with the channel's writer, while mixer.lock covers taken, which the test thread copies.
 */
#include "test_mixer.h"

#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

bool MixChannel(TestMixer &mixer, int index)
{
    ChannelRecord &record = mixer.area->channel[index];
    while (WaitAreaSemaphore(&record.lockSem) != 0) {
    }
    const uint16_t waiting = record.nSamples > kChannelCapacity ? kChannelCapacity : record.nSamples;
    const bool paused = LoadStatus(record) == Paused && waiting >= kFrameSamples;
    // A paused channel below one frame is still drained: 1000 waiting gives take 1000, while 1024
    // gives 0.
    const uint16_t take = paused ? 0 : waiting < kFrameSamples ? waiting : kFrameSamples;
    {
        std::lock_guard guard(mixer.lock);
        if (waiting > mixer.mostWaiting[index])
            mixer.mostWaiting[index] = waiting;
        mixer.taken[index].insert(mixer.taken[index].end(), record.samples, record.samples + take);
    }
    // Closes the gap before the new count is stored: of 1500 waiting, the last 476 move to the
    // front.
    std::memmove(record.samples, record.samples + take, (waiting - take) * sizeof(int16_t));
    std::atomic_ref<uint16_t>(record.nSamples).store(static_cast<uint16_t>(waiting - take));
    std::atomic_ref<uint32_t>(record.nReadTotal).fetch_add(take);
    // Also true for an empty channel, 0 == 0. Idle is stored before the post, so a woken waiter
    // finds it.
    if (LoadStatus(record) == Stopping && waiting == take) {
        StoreStatus(record, Idle);
        PostAreaSemaphore(&record.stoppedSem);
    }
    PostAreaSemaphore(&record.lockSem);
    PostAreaSemaphore(&record.spaceSem);
    return take != 0;
}

void MixerLoop(TestMixer &mixer)
{
    while (mixer.running.load()) {
        bool tookAny = false;
        // The call stands left of ||, so a channel that gave samples cannot short-circuit the
        // rest.
        for (int index : {3, 2, 0, 1})
            tookAny = MixChannel(mixer, index) || tookAny;
        mixer.passes.fetch_add(1);
        if (mixer.passUs != 0)
            std::this_thread::sleep_for(std::chrono::microseconds(mixer.passUs));
        if (!tookAny)
            WaitAreaSemaphoreFor(&mixer.area->header.wakeSem, mixer.idleWaitMs);
    }
}

} // namespace

void StartTestMixer(TestMixer &mixer, AudioArea *area)
{
    mixer.area = area;
    mixer.running = true;
    mixer.thread = std::thread(MixerLoop, std::ref(mixer));
}

void StopTestMixer(TestMixer &mixer)
{
    if (!mixer.running.exchange(false))
        return;
    PostAreaSemaphore(&mixer.area->header.wakeSem);
    mixer.thread.join();
}

std::vector<int16_t> TakenSamples(TestMixer &mixer, int channel)
{
    std::lock_guard guard(mixer.lock);
    return mixer.taken[channel];
}

bool WaitTestMixerPasses(TestMixer &mixer, uint32_t count)
{
    // A pass already under way counts as the first.
    const uint32_t target = mixer.passes.load() + count;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (mixer.passes.load() < target) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}
