// The shared area "audio-manager" from a test's side: map it, wait for the
// service to initialise it, write samples as a writer does, remove it.
#pragma once

#include "channel_protocol.h"

#include <cstddef>
#include <cstdint>
#include <functional>

namespace e2e {

// Maps "audio-manager" (creating it zero-filled when absent); null on failure.
AudioArea *MapArea();
void UnmapArea(AudioArea *area);
// Removes the name (the next MapArea gets a fresh object).
void RemoveArea();

// Polls `condition` every 2 ms until it holds or `timeoutMs` has passed.
bool WaitUntil(const std::function<bool()> &condition, int timeoutMs);
// Maps the area and waits until it reads initialised; null on timeout.
AudioArea *WaitForInitialisedArea(int timeoutMs);

// Appends `count` samples to channel `number` as a writer does: under
// lockSem, behind those waiting, waiting on spaceSem while the buffer is full,
// adding to nSamples and nWriteTotal, then posting wakeSem. Gives up (false)
// when no room came within `timeoutMs`.
bool WriteSamples(AudioArea &area, int number, const int16_t *samples, size_t count, int timeoutMs);

} // namespace e2e
