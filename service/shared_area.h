// Initialising and tearing down the shared audio area: the service's alone.
// These work on any AudioArea*, so tests run them over ordinary memory.
#pragma once

#include "audio_area.h"

// recordSize 4164, status Idle, both totals 0, then lockSem 1, spaceSem 1 and
// stoppedSem 0, all process-shared, in that order.
void InitChannel(ChannelRecord *record);
// status Idle, then destroys lockSem, spaceSem and stoppedSem.
void DestroyChannel(ChannelRecord *record);

// Fills the area with zeros and initialises it: areaSize 17408, sampleRate
// 11025, sampleFormat 0, nChannels 1, areaSem 1, wakeSem 0, then each record
// with InitChannel and its index. `bytes` is the size of the memory behind
// `area` (kAreaSize for the shared object; at least sizeof(AudioArea)).
void InitialiseArea(AudioArea *area, size_t bytes);
// Destroys every semaphore and fills the area with zeros, so that areaSize
// reads 0 in every process that still maps it.
void TeardownArea(AudioArea *area, size_t bytes);
