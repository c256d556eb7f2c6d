// The RIFF/WAVE chunk walk of playwav: the 12-byte header, the format chunk
// and the way to the first data chunk. Reads through a stdio stream opened
// "rb"; every multi-byte field is read little-endian.
#pragma once

#include <cstdint>
#include <cstdio>

inline constexpr uint16_t kWaveTagPcm = 0x0001;
inline constexpr uint16_t kWaveTagFloat = 0x0003;
inline constexpr uint16_t kWaveTagExtensible = 0xFFFE;

struct WavFormat {
    uint32_t chunkSize;     // the format chunk's size field
    uint16_t formatTag;     // as stored
    uint16_t nChannels;
    uint32_t sampleRate;
    uint16_t bitsPerSample;
    // The tag that says how samples are coded: formatTag, or for an extensible
    // chunk the tag inside its sub-format GUID (0 when the GUID is not one of
    // the standard WAVE sub-formats or the chunk is too short to hold it).
    uint32_t sampleTag;
};

// Reads the first 12 bytes; true when they begin "RIFF" and hold "WAVE" at 8.
bool ReadRiffHeader(FILE *file);

// Reads the 24 bytes that follow the RIFF header as the format chunk's header
// and first 16 bytes. When the first chunk is not "fmt " (a JUNK chunk first),
// walks on to the "fmt " chunk and reads it instead. Leaves the position at the
// end of the format chunk: size - 16 bytes on from its first 16 bytes, back by
// the difference when the size is below 16. False when the file ends first.
bool ReadFormatChunk(FILE *file, WavFormat *format);

// Walks from the end of the format chunk to the first "data" chunk, skipping
// every other chunk by exactly its size (the padding byte of an odd-sized
// chunk only when the bytes show one, see ReadHeaderAfterChunk). On success the
// position is at the first data byte and *dataSize holds the size field.
// False when the file ends before a data chunk header.
bool FindDataChunk(FILE *file, uint32_t formatChunkSize, uint32_t *dataSize);

// Reads the 8-byte chunk header that follows a chunk of `precedingSize` bytes
// whose body has just been skipped. RIFF pads an odd-sized chunk with one byte
// but not every writer does: after an odd size, when the 8 bytes at the exact
// position do not begin with a printable four-character identifier and the 8
// bytes one further do, those are taken. False when fewer than 8 bytes remain.
bool ReadHeaderAfterChunk(FILE *file, uint32_t precedingSize, uint8_t header[8]);

// True when the four bytes are printable ASCII (space to tilde).
bool IsChunkIdentifier(const uint8_t *bytes);
