// A mixer of the tests' own over any AudioArea*: the service's side of the
// area's rules (take up to 1024 samples per channel and pass, none from a
// paused channel that holds 1024 or more, Stopping to Idle with one post of
// stoppedSem once empty, spaceSem after every pass, wakeSem waits when a
// pass took nothing), recording what it took.
#pragma once

#include "channel_protocol.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

struct TestMixer {
    AudioArea *area = nullptr;
    int32_t idleWaitMs = 20; // the wakeSem wait after a pass that took nothing
    int32_t passUs = 0;      // pause after every pass (0: as fast as it goes)
    std::atomic<bool> running{false};
    std::atomic<uint32_t> passes{0};
    std::thread thread;
    std::mutex lock;
    std::vector<int16_t> taken[kChannelCount];
    uint16_t mostWaiting[kChannelCount] = {};
};

void StartTestMixer(TestMixer &mixer, AudioArea *area);
void StopTestMixer(TestMixer &mixer);
std::vector<int16_t> TakenSamples(TestMixer &mixer, int channel);
// Waits until the mixer has made `count` more passes (at most 5 s).
bool WaitTestMixerPasses(TestMixer &mixer, uint32_t count);
