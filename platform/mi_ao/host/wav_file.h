// A 16-bit PCM WAV file that is valid at every moment: a reader never finds
// a header that claims more than the file holds. Samples are held back in
// memory and written in pieces, each followed by one write of the RIFF and
// data sizes, so that a capture costs a few writes a second rather than
// three for every frame.
#pragma once

#include <cstddef>
#include <cstdint>

// What is held is written once its oldest sample has waited this long, when
// the buffer is full, and at FlushWavFile and CloseWavFile.
constexpr int64_t kWavHoldNs = 500000000;
constexpr size_t kWavHeldBytes = 32768;

struct WavFile {
    int fd;
    uint32_t sampleRate;
    uint16_t channels;
    uint32_t dataBytes; // in the file's data chunk
    bool full;          // the 4 GiB limit was reached; later samples are dropped
    unsigned char *held; // kWavHeldBytes, not yet written
    size_t heldBytes;
    int64_t heldSinceNs; // when the oldest held sample came
};

// Creates or truncates `path` and writes the 44-byte header with no data.
// Returns false (errno set) when the file cannot be written or the buffer
// cannot be had.
bool CreateWavFile(WavFile &wav, const char *path, uint32_t sampleRate, uint16_t channels);
// Takes `count` samples that came at `nowNs` (CLOCK_MONOTONIC); writes what
// is held when the rule above says so. Returns false when a write failed.
bool AppendWavSamples(WavFile &wav, const int16_t *samples, size_t count, int64_t nowNs);
// Writes what is held; returns false when the write failed.
bool FlushWavFile(WavFile &wav);
// Writes what is held and closes; returns false when that write failed.
bool CloseWavFile(WavFile &wav);
