#include "riff_walk.h"

#include "little_endian.h"

#include <sys/types.h>

#include <cstring>

namespace {

constexpr size_t kChunkHeaderBytes = 8;
constexpr size_t kFormatBodyBytes = 16;  // read of every format chunk before its size is looked at
constexpr size_t kExtensibleTailBytes = 24; // cbSize, valid bits, channel mask, sub-format GUID
constexpr uint32_t kExtensibleChunkSize = kFormatBodyBytes + kExtensibleTailBytes;

// The twelve bytes that follow a WAVE sub-format GUID's leading tag.
constexpr uint8_t kWaveGuidTail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                       0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

bool HasIdentifier(const uint8_t *header, const char *id) { return std::memcmp(header, id, 4) == 0; }

// Moves the position by `delta` bytes; a refused move is left to show up as a
// failed read of the next header.
void MoveBy(FILE *file, off_t delta)
{
    if (delta != 0)
        (void)fseeko(file, delta, SEEK_CUR);
}

// Skips the body of a chunk of which `alreadyRead` bytes have been read.
void SkipRestOfChunk(FILE *file, uint32_t size, uint32_t alreadyRead)
{
    MoveBy(file, static_cast<off_t>(size) - static_cast<off_t>(alreadyRead));
}

// The sub-format tag of an extensible chunk, read from the tail that follows its
// first 16 bytes; 0 when the GUID is not a standard WAVE one.
uint32_t ReadExtensibleTag(FILE *file)
{
    uint8_t tail[kExtensibleTailBytes];
    if (fread(tail, 1, sizeof tail, file) != sizeof tail)
        return 0;
    const uint8_t *guid = tail + 8;
    if (std::memcmp(guid + 4, kWaveGuidTail, sizeof kWaveGuidTail) != 0)
        return 0;
    return ReadLe32(guid);
}

} // namespace

bool IsChunkIdentifier(const uint8_t *bytes)
{
    for (int i = 0; i < 4; ++i)
        if (bytes[i] < 0x20 || bytes[i] > 0x7E)
            return false;
    return true;
}

bool ReadRiffHeader(FILE *file)
{
    uint8_t header[12];
    if (fread(header, 1, sizeof header, file) != sizeof header)
        return false;
    return HasIdentifier(header, "RIFF") && HasIdentifier(header + 8, "WAVE");
}

bool ReadHeaderAfterChunk(FILE *file, uint32_t precedingSize, uint8_t header[8])
{
    if (precedingSize % 2 == 0)
        return fread(header, 1, kChunkHeaderBytes, file) == kChunkHeaderBytes;
    uint8_t bytes[kChunkHeaderBytes + 1];
    size_t got = fread(bytes, 1, sizeof bytes, file);
    if (got < kChunkHeaderBytes)
        return false;
    if (got == sizeof bytes && !IsChunkIdentifier(bytes) && IsChunkIdentifier(bytes + 1)) {
        std::memcpy(header, bytes + 1, kChunkHeaderBytes);
        return true;
    }
    std::memcpy(header, bytes, kChunkHeaderBytes);
    MoveBy(file, -static_cast<off_t>(got - kChunkHeaderBytes));
    return true;
}

bool ReadFormatChunk(FILE *file, WavFormat *format)
{
    uint8_t raw[kChunkHeaderBytes + kFormatBodyBytes];
    if (fread(raw, 1, sizeof raw, file) != sizeof raw)
        return false;
    if (!HasIdentifier(raw, "fmt ")) {
        // Some writers put another chunk (JUNK) before the format chunk: walk
        // on to "fmt ". Every step moves forward by at least a header.
        uint32_t size = ReadLe32(raw + 4);
        uint32_t bodyRead = kFormatBodyBytes;
        for (;;) {
            SkipRestOfChunk(file, size, bodyRead);
            if (!ReadHeaderAfterChunk(file, size, raw))
                return false;
            size = ReadLe32(raw + 4);
            if (HasIdentifier(raw, "fmt "))
                break;
            bodyRead = 0;
        }
        if (fread(raw + kChunkHeaderBytes, 1, kFormatBodyBytes, file) != kFormatBodyBytes)
            return false;
    }
    const uint8_t *body = raw + kChunkHeaderBytes;
    format->chunkSize = ReadLe32(raw + 4);
    format->formatTag = ReadLe16(body + 0);
    format->nChannels = ReadLe16(body + 2);
    format->sampleRate = ReadLe32(body + 4);
    format->bitsPerSample = ReadLe16(body + 14);
    format->sampleTag = format->formatTag;
    uint32_t bodyRead = kFormatBodyBytes;
    if (format->formatTag == kWaveTagExtensible) {
        format->sampleTag = 0;
        if (format->chunkSize >= kExtensibleChunkSize) {
            format->sampleTag = ReadExtensibleTag(file);
            bodyRead = kExtensibleChunkSize;
        }
    }
    // A chunk of 14 bytes moves the position back by 2.
    SkipRestOfChunk(file, format->chunkSize, bodyRead);
    return true;
}

bool FindDataChunk(FILE *file, uint32_t formatChunkSize, uint32_t *dataSize)
{
    uint8_t header[kChunkHeaderBytes];
    if (!ReadHeaderAfterChunk(file, formatChunkSize, header))
        return false;
    while (!HasIdentifier(header, "data")) {
        uint32_t size = ReadLe32(header + 4);
        // Unsigned: the skip always moves forward, past the end of the file
        // at worst, where the next read fails.
        SkipRestOfChunk(file, size, 0);
        if (!ReadHeaderAfterChunk(file, size, header))
            return false;
    }
    *dataSize = ReadLe32(header + 4);
    return true;
}
