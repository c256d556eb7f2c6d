// The shared audio area "audio-manager": the one definition of its bytes,
// used by KMXService, KMXTool and libKMX.
//
// Byte order is native (all parties run on one machine). Every field that a
// process other than the reader writes is hostile input: readers clamp what
// they find before they use it as a count or an index. The fields of a
// channel record are read and written through channel_protocol.h only.
#pragma once

#include "area_atomic.h"
#include "area_semaphore.h"
#include "kmx.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

inline constexpr const char kAudioAreaName[] = "audio-manager";

inline constexpr int kChannelCount = 4;
inline constexpr int kChannelCapacity = 2048;      // samples in one channel buffer
inline constexpr int kFrameSamples = 1024;         // the most the mixer takes from a channel per pass
inline constexpr uint16_t kAreaSampleRate = 11025; // written by the service that initialises the area
inline constexpr uint8_t kAreaChannels = 1;
inline constexpr uint8_t kAreaSampleFormatS16 = 0;

inline constexpr uint32_t kAreaHeaderSize = 40;
inline constexpr uint32_t kChannelRecordSize = 4164;
inline constexpr uint32_t kAreaLayoutSize = kAreaHeaderSize + kChannelCount * kChannelRecordSize; // 16696
// The object's size: the layout rounded up to the next multiple of 1024.
inline constexpr uint32_t kAreaSize = (kAreaLayoutSize + 1023u) & ~1023u; // 17408

// The status values are those that libKMX's clients use: kmx.h defines each
// once, and the area takes them.
enum ChannelStatus : uint8_t {
    Idle = KMX_STATUS_IDLE,
    Paused = KMX_STATUS_PAUSED,
    Playing = KMX_STATUS_PLAYING,
    Stopping = KMX_STATUS_STOPPING,
};

struct AudioAreaHeader {
    uint32_t areaSize;     // kAreaSize once initialised; anything else: not initialised
    uint16_t sampleRate;   // Hz of every channel buffer
    uint8_t sampleFormat;  // 0: signed 16-bit; nobody reads it
    uint8_t nChannels;     // interleaved channels per frame in the buffers
    AreaSemaphore areaSem; // value 1; nobody waits on it
    AreaSemaphore wakeSem; // posted by writers and controllers to start an idle mixer
};

struct ChannelRecord {
    uint16_t recordSize;  // 4164; nobody reads it
    uint8_t status;       // a ChannelStatus, stored without the lock
    uint8_t reserved[2];  // always 0
    uint8_t index;        // the record's own channel number
    uint16_t nSamples;    // samples waiting at samples[0..nSamples-1], at most 2048
    uint32_t nWriteTotal; // samples appended since initialisation, modulo 2^32
    uint32_t nReadTotal;  // samples mixed since initialisation, modulo 2^32
    int32_t pid;          // the writer's process id; shown by controllers
    AreaSemaphore lockSem;    // binary lock over the buffer, the counts and the mixer's status decisions
    AreaSemaphore spaceSem;   // posted by the mixer after every pass over the channel
    AreaSemaphore stoppedSem; // posted by the mixer when it moves Stopping to Idle
    int16_t samples[kChannelCapacity];
};

struct AudioArea {
    AudioAreaHeader header;
    ChannelRecord channel[kChannelCount];
};

static_assert(std::is_standard_layout_v<AudioAreaHeader>);
static_assert(std::is_standard_layout_v<ChannelRecord>);
static_assert(std::is_standard_layout_v<AudioArea>);

static_assert(offsetof(AudioAreaHeader, areaSize) == 0);
static_assert(offsetof(AudioAreaHeader, sampleRate) == 4);
static_assert(offsetof(AudioAreaHeader, sampleFormat) == 6);
static_assert(offsetof(AudioAreaHeader, nChannels) == 7);
static_assert(offsetof(AudioAreaHeader, areaSem) == 8);
static_assert(offsetof(AudioAreaHeader, wakeSem) == 24);
static_assert(sizeof(AudioAreaHeader) == 40);

static_assert(offsetof(ChannelRecord, recordSize) == 0);
static_assert(offsetof(ChannelRecord, status) == 2);
static_assert(offsetof(ChannelRecord, reserved) == 3);
static_assert(offsetof(ChannelRecord, index) == 5);
static_assert(offsetof(ChannelRecord, nSamples) == 6);
static_assert(offsetof(ChannelRecord, nWriteTotal) == 8);
static_assert(offsetof(ChannelRecord, nReadTotal) == 12);
static_assert(offsetof(ChannelRecord, pid) == 16);
static_assert(offsetof(ChannelRecord, lockSem) == 20);
static_assert(offsetof(ChannelRecord, spaceSem) == 36);
static_assert(offsetof(ChannelRecord, stoppedSem) == 52);
static_assert(offsetof(ChannelRecord, samples) == 68);
static_assert(sizeof(ChannelRecord) == 4164);

static_assert(offsetof(AudioArea, header) == 0);
static_assert(offsetof(AudioArea, channel) == 40);
static_assert(offsetof(AudioArea, channel) + 1 * sizeof(ChannelRecord) == 4204);
static_assert(offsetof(AudioArea, channel) + 2 * sizeof(ChannelRecord) == 8368);
static_assert(offsetof(AudioArea, channel) + 3 * sizeof(ChannelRecord) == 12532);
static_assert(sizeof(AudioArea) == kAreaLayoutSize && kAreaLayoutSize == 16696);
static_assert(kAreaSize == 17408);

// The header's marker, read without a lock by every party that attaches.
inline uint32_t LoadAreaSize(AudioArea &area)
{
    return AtomicField<uint32_t>(area.header.areaSize).load<AreaOrder::Acquire>();
}

inline bool IsAreaInitialised(AudioArea &area) { return LoadAreaSize(area) == kAreaSize; }

// The header's sample format, read without a lock by the service's output
// and by writers: each field loaded once, so that every use of the pair
// agrees with the others.
struct AreaFormatWords {
    uint16_t sampleRate;
    uint8_t nChannels;
};

inline AreaFormatWords LoadAreaFormat(const AudioAreaHeader &header)
{
    return {__atomic_load_n(&header.sampleRate, __ATOMIC_RELAXED), __atomic_load_n(&header.nChannels, __ATOMIC_RELAXED)};
}
