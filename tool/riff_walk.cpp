#include "riff_walk.h"

#include "little_endian.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace {

constexpr size_t kChunkHeaderBytes = 8;
constexpr size_t kFormatBodyBytes = 16;     // read of every format chunk before its size is looked at
constexpr size_t kExtensibleTailBytes = 24; // cbSize, valid bits, channel mask, sub-format GUID
constexpr uint32_t kExtensibleChunkSize = kFormatBodyBytes + kExtensibleTailBytes;

// The twelve bytes that follow a WAVE sub-format GUID's leading tag.
constexpr uint8_t kWaveGuidTail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                       0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

bool HasIdentifier(const uint8_t *header, const char *id) { return std::memcmp(header, id, 4) == 0; }

enum class ChunkKind { Format, Data, Other };

ChunkKind KindOf(const uint8_t *header)
{
    if (HasIdentifier(header, "fmt "))
        return ChunkKind::Format;
    if (HasIdentifier(header, "data"))
        return ChunkKind::Data;
    return ChunkKind::Other;
}

// Reads from the descriptor until at least `least` bytes have come, taking at
// most `most`; fewer only at the end of the input or on a failed read, whose
// errno goes to `error` (the first only). A signal that interrupts the read
// fails it, as it would a stdio read: the caller's signal handling decides.
size_t ReadDescriptor(WavInput *input, uint8_t *bytes, size_t least, size_t most)
{
    size_t got = 0;
    while (got < least) {
        const ssize_t n = read(input->fd, bytes + got, most - got);
        if (n > 0) {
            got += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && input->error == 0)
            input->error = errno != 0 ? errno : EIO;
        break;
    }
    return got;
}

// Keeps the last bytes handed out, so that a short step back can return them.
void Remember(WavInput *input, const uint8_t *bytes, size_t count)
{
    const size_t capacity = sizeof input->recent;
    if (count >= capacity) {
        std::memcpy(input->recent, bytes + count - capacity, capacity);
        input->nRecent = capacity;
        return;
    }
    const size_t keep = std::min(input->nRecent, capacity - count);
    std::memmove(input->recent, input->recent + input->nRecent - keep, keep);
    std::memcpy(input->recent + keep, bytes, count);
    input->nRecent = keep + count;
}

// Hands the last `count` bytes read back, to be read again. The walk steps
// back at most 16 bytes (a format chunk shorter than 16), right after reading them.
void StepBack(WavInput *input, size_t count)
{
    count = std::min(count, input->nRecent);
    if (count + input->nPending > sizeof input->pending)
        count = sizeof input->pending - input->nPending;
    std::memmove(input->pending + count, input->pending, input->nPending);
    std::memcpy(input->pending, input->recent + input->nRecent - count, count);
    input->nPending += count;
    input->nRecent -= count;
}

// Skips `count` bytes: a seek where the input allows it, reading otherwise.
// Past the end of a file both leave the next read with nothing.
void SkipForward(WavInput *input, uint64_t count)
{
    const size_t fromPending = static_cast<size_t>(std::min<uint64_t>(count, input->nPending));
    std::memmove(input->pending, input->pending + fromPending, input->nPending - fromPending);
    input->nPending -= fromPending;
    count -= fromPending;
    input->nRecent = 0;
    if (count == 0)
        return;
    if (input->seekable && count <= static_cast<uint64_t>(INT64_MAX) &&
        lseek(input->fd, static_cast<off_t>(count), SEEK_CUR) >= 0)
        return;
    input->seekable = false;
    uint8_t discard[4096];
    while (count > 0) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(count, sizeof discard));
        const size_t got = ReadDescriptor(input, discard, want, want);
        count -= got;
        if (got < want)
            return;
    }
}

// Moves by `delta` bytes from the current position, backwards for a negative delta.
void MoveBy(WavInput *input, int64_t delta)
{
    if (delta < 0)
        StepBack(input, static_cast<size_t>(-delta));
    else
        SkipForward(input, static_cast<uint64_t>(delta));
}

bool ReadExactly(WavInput *input, uint8_t *bytes, size_t count) { return ReadWavInput(input, bytes, count) == count; }

// Reads the header of the next chunk, after one of `precedingSize` bytes whose
// body has been passed. RIFF pads an odd-sized chunk with one byte but not
// every writer does: after an odd size, when the 8 bytes at the exact position
// do not begin with a printable identifier and the 8 one further do, those
// are taken. False when fewer than 8 bytes remain.
bool NextChunkHeader(WavInput *input, uint32_t precedingSize, uint8_t header[kChunkHeaderBytes])
{
    if (precedingSize % 2 == 0)
        return ReadExactly(input, header, kChunkHeaderBytes);
    uint8_t bytes[kChunkHeaderBytes + 1];
    const size_t got = ReadWavInput(input, bytes, sizeof bytes);
    if (got < kChunkHeaderBytes)
        return false;
    if (got == sizeof bytes && !IsChunkIdentifier(bytes) && IsChunkIdentifier(bytes + 1)) {
        std::memcpy(header, bytes + 1, kChunkHeaderBytes);
        return true;
    }
    std::memcpy(header, bytes, kChunkHeaderBytes);
    StepBack(input, got - kChunkHeaderBytes);
    return true;
}

// The sub-format tag of an extensible chunk, read from the tail that follows
// its first 16 bytes; 0 when the GUID is not a standard WAVE one.
uint32_t ReadExtensibleTag(WavInput *input)
{
    uint8_t tail[kExtensibleTailBytes];
    if (!ReadExactly(input, tail, sizeof tail))
        return 0;
    const uint8_t *guid = tail + 8;
    if (std::memcmp(guid + 4, kWaveGuidTail, sizeof kWaveGuidTail) != 0)
        return 0;
    return ReadLe32(guid);
}

// Reads the body of a format chunk whose size field is `size` and leaves the
// input at its end: size - 16 bytes on from its first 16 bytes, back by the
// difference when the size is below 16 (a 14-byte chunk takes its bits per
// sample from the two bytes after it).
bool ReadFormatBody(WavInput *input, uint32_t size, WavFormat *format)
{
    uint8_t body[kFormatBodyBytes];
    if (!ReadExactly(input, body, sizeof body))
        return false;
    format->chunkSize = size;
    format->formatTag = ReadLe16(body + 0);
    format->nChannels = ReadLe16(body + 2);
    format->sampleRate = ReadLe32(body + 4);
    format->bitsPerSample = ReadLe16(body + 14);
    format->sampleTag = format->formatTag;
    uint32_t bodyRead = kFormatBodyBytes;
    if (format->formatTag == kWaveTagExtensible) {
        format->sampleTag = 0;
        if (size >= kExtensibleChunkSize) {
            format->sampleTag = ReadExtensibleTag(input);
            bodyRead = kExtensibleChunkSize;
        }
    }
    MoveBy(input, static_cast<int64_t>(size) - static_cast<int64_t>(bodyRead));
    return true;
}

} // namespace

WavInput OpenWavInput(int fd)
{
    WavInput input{};
    input.fd = fd;
    input.seekable = true;
    return input;
}

size_t ReadWavInputAtLeast(WavInput *input, uint8_t *bytes, size_t least, size_t most)
{
    const size_t fromPending = std::min(most, input->nPending);
    std::memcpy(bytes, input->pending, fromPending);
    std::memmove(input->pending, input->pending + fromPending, input->nPending - fromPending);
    input->nPending -= fromPending;
    size_t got = fromPending;
    if (got < least)
        got += ReadDescriptor(input, bytes + got, least - got, most - got);
    Remember(input, bytes, got);
    return got;
}

size_t ReadWavInput(WavInput *input, uint8_t *bytes, size_t count)
{
    return ReadWavInputAtLeast(input, bytes, count, count);
}

int64_t WavInputPosition(const WavInput &input)
{
    const off_t offset = lseek(input.fd, 0, SEEK_CUR);
    if (offset < 0 || static_cast<uint64_t>(offset) < input.nPending)
        return -1;
    return static_cast<int64_t>(offset) - static_cast<int64_t>(input.nPending);
}

uint64_t RemainingWavBytes(const WavInput &input, uint64_t limit)
{
    struct stat info{};
    const int64_t position = WavInputPosition(input);
    if (fstat(input.fd, &info) != 0 || !S_ISREG(info.st_mode) || position < 0 || info.st_size < position)
        return limit;
    const uint64_t remaining = static_cast<uint64_t>(info.st_size - position);
    return std::min(limit, remaining);
}

bool IsRegularWavInput(const WavInput &input)
{
    struct stat info{};
    return fstat(input.fd, &info) == 0 && S_ISREG(info.st_mode);
}

bool IsChunkIdentifier(const uint8_t *bytes)
{
    for (int i = 0; i < 4; ++i)
        if (bytes[i] < 0x20 || bytes[i] > 0x7E)
            return false;
    return true;
}

WalkResult WalkToData(WavInput *input, WavFormat *format, uint32_t *dataSize, FormatCallback onFormat,
                      void *context)
{
    uint8_t riff[12];
    if (!ReadExactly(input, riff, sizeof riff) || !HasIdentifier(riff, "RIFF") || !HasIdentifier(riff + 8, "WAVE"))
        return WalkResult::NotWave;
    // The first chunk is read as a format chunk whatever its identifier, and
    // is the format when no "fmt " chunk comes before the data (a first
    // chunk "FMT ", say); one that is "fmt " is the format at once.
    uint8_t header[kChunkHeaderBytes];
    if (!NextChunkHeader(input, 0, header))
        return WalkResult::NoFormatChunk;
    WavFormat firstChunk{};
    if (!ReadFormatBody(input, ReadLe32(header + 4), &firstChunk))
        return WalkResult::NoFormatChunk;
    bool haveFormat = false;
    auto takeFormat = [&](const WavFormat &found) {
        *format = found;
        haveFormat = true;
        return onFormat == nullptr || onFormat(*format, context);
    };
    if (KindOf(header) == ChunkKind::Format && !takeFormat(firstChunk))
        return WalkResult::Refused;
    uint32_t precedingSize = ReadLe32(header + 4);
    while (NextChunkHeader(input, precedingSize, header)) {
        const uint32_t size = ReadLe32(header + 4);
        precedingSize = size;
        switch (KindOf(header)) {
        case ChunkKind::Format:
            if (haveFormat)
                break;
            if (!ReadFormatBody(input, size, format))
                return WalkResult::NoFormatChunk;
            if (!takeFormat(*format))
                return WalkResult::Refused;
            continue;
        case ChunkKind::Data:
            if (!haveFormat && !takeFormat(firstChunk))
                return WalkResult::Refused;
            *dataSize = size;
            return WalkResult::Found;
        case ChunkKind::Other:
            break;
        }
        // Unsigned: the skip always moves forward, past the end of the input
        // at worst, where the next header read fails.
        SkipForward(input, size);
    }
    if (!haveFormat && !takeFormat(firstChunk))
        return WalkResult::Refused;
    return WalkResult::NoDataChunk;
}
