// Reading a WAV capture of the MI_AO stand-in back, checking its header.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace e2e {

struct WavCapture {
    bool ok = false;
    std::string error;       // why it is not a valid 16-bit PCM WAV, when !ok
    uint32_t sampleRate = 0;
    uint16_t channels = 0;
    uint16_t bitsPerSample = 0;
    uint32_t riffSize = 0;   // the RIFF chunk size field
    uint32_t dataSize = 0;   // the data chunk size field
    uint64_t fileSize = 0;
    std::vector<int16_t> samples; // the data chunk's samples, interleaved
};

// Reads `path`; valid means RIFF/WAVE, a PCM "fmt " chunk of 16-bit samples,
// a data chunk whose size the file holds, and a RIFF size that matches.
WavCapture ReadWav(const std::string &path);

} // namespace e2e
