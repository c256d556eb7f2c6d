// The data chunk's bytes to KMX_WritePCM, block by block.
#pragma once

#include "playback_progress.h"
#include "riff_walk.h"

#include <cstddef>
#include <cstdint>

inline constexpr size_t kBlockBytes = 2048;
// The data is read straight into the blocks, this many blocks at a time from
// a file: one read for 32 writes, and no copy in between.
inline constexpr size_t kReadBlocks = 32;

struct Playback {
    WavInput input;
    int channel;
    int nChannels;
    int code;
    int sampleRate;
    unsigned floatBytes; // 4 or 8 for float data, else 0
    uint64_t remaining;  // data bytes still to read: the size field, unsigned
    uint64_t blocksTaken; // blocks that KMX_WritePCM took
    uint8_t buffer[kReadBlocks * kBlockBytes];
};

enum class StreamEnd { Done, WriteFailed, ReadFailed };

// Writes blocks until the data ends, a write fails, the channel reads
// Stopping or Idle after a block (another process stopped it), or a signal
// arrived (playback_interrupt.h).
StreamEnd StreamData(Playback *playback, PlaybackProgress *progress);
