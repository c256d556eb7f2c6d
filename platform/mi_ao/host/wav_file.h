// A 16-bit PCM WAV file that is valid at every moment: samples are appended
// first and the RIFF and data sizes rewritten after each append, so a reader
// never finds a header that claims more than the file holds.
#pragma once

#include <cstddef>
#include <cstdint>

struct WavFile {
    int fd;
    uint32_t sampleRate;
    uint16_t channels;
    uint32_t dataBytes;
    bool full; // the 4 GiB limit was reached; later samples are dropped
};

// Creates or truncates `path` and writes the 44-byte header with no data.
// Returns false (errno set) when the file cannot be written.
bool CreateWavFile(WavFile &wav, const char *path, uint32_t sampleRate, uint16_t channels);
// Appends `count` samples; returns false when the write failed.
bool AppendWavSamples(WavFile &wav, const int16_t *samples, size_t count);
void CloseWavFile(WavFile &wav);
