// KMXTool top: a live view of the four channels, for an engineer on the
// board's console. It reads the area only: no lock, no semaphore, no store.
#pragma once

#include "audio_area.h"
#include "channel_protocol.h"

#include <cstddef>
#include <cstdint>

inline constexpr int kTopRefreshMs = 250;

// One look at the area: every field read once, without a lock.
struct TopSample {
    int64_t atNs; // MonotonicNowNs when it was taken
    bool initialised;
    uint16_t sampleRate;
    uint8_t nChannels;
    ChannelSnapshot channel[kChannelCount];
};

TopSample SampleArea(AudioArea &area);

// One channel as top shows it, from two samples: every value clamped to what
// the view can show, since another process may have written anything.
struct TopRow {
    int channel;
    uint8_t status;    // as read; a value above Stopping shows as a number
    unsigned fill;     // waiting samples, at most kChannelCapacity
    bool overfull;     // nSamples read above kChannelCapacity
    int32_t pid;
    int64_t inPerSec;  // samples written per second, -1 when unknown
    int64_t outPerSec; // samples mixed per second, -1 when unknown
    bool ducking;      // channel 0 with samples waiting and not Paused: 2 and 3 play at a quarter
    bool ducked;       // channel 2 or 3 while channel 0 ducks them
};

// `previous` null: no rates yet.
TopRow MakeTopRow(const TopSample *previous, const TopSample &current, int channel);

// "0.250 channel 0 Playing fill 1536/2048 pid 4242 in 11025/s out 11025/s ducking 2,3"
void FormatTopLine(const TopRow &row, double seconds, char *text, size_t capacity);

// " 0  Playing   [############        ]  1536  4242   11025   11025  ducks 2,3"
void FormatTopScreenRow(const TopRow &row, char *text, size_t capacity);

// Runs the view until `refreshes` views have been shown (0: until q, Ctrl-C
// or SIGTERM). On a terminal stdout it redraws one screen a few times a
// second and puts the terminal back as it found it; otherwise it prints four
// plain lines per refresh. False when the area was cut short under it.
bool RunTop(AudioArea *area, int refreshes);
