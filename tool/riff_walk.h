// The RIFF/WAVE chunk walk of playwav: the 12-byte header, the format chunk
// and the way to the first data chunk, over a file or a pipe. Every
// multi-byte field is read little-endian, byte by byte.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint16_t kWaveTagPcm = 0x0001;
inline constexpr uint16_t kWaveTagAdpcm = 0x0002;
inline constexpr uint16_t kWaveTagFloat = 0x0003;
inline constexpr uint16_t kWaveTagALaw = 0x0006;
inline constexpr uint16_t kWaveTagMuLaw = 0x0007;
inline constexpr uint16_t kWaveTagImaAdpcm = 0x0011;
inline constexpr uint16_t kWaveTagMpeg = 0x0050;
inline constexpr uint16_t kWaveTagMp3 = 0x0055;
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

// The bytes playwav reads, from a file or from a pipe, with read() on the
// descriptor and no buffer of its own: the data goes straight into the
// caller's blocks. A chunk is skipped with a seek where the input allows one
// and by reading where it does not (a pipe, a terminal), so both give the
// same bytes. The walk sometimes reads a few bytes ahead and hands them back;
// they are read again first.
struct WavInput {
    int fd;
    bool seekable;        // cleared by the first refused seek
    int error;            // errno of the first failed read, 0 when none
    uint8_t pending[48];  // handed-back bytes, read again before the file's
    size_t nPending;
    uint8_t recent[48];   // the last bytes read, the most recent last
    size_t nRecent;
};

// Over an open descriptor, read from its current position; the caller keeps
// it and closes it.
WavInput OpenWavInput(int fd);

// Reads up to `count` bytes; fewer only at the end of the input or on a read
// error (then `error` is set).
size_t ReadWavInput(WavInput *input, uint8_t *bytes, size_t count);

// Reads at least `least` bytes and at most `most` (least <= most), taking
// whatever more the input has at hand: a file fills `most` in one read, a
// pipe gives what its writer has written once `least` have come. Fewer than
// `least` only at the end of the input or on a read error.
size_t ReadWavInputAtLeast(WavInput *input, uint8_t *bytes, size_t least, size_t most);

// The position of the next byte the input hands out (the descriptor's
// offset less the bytes handed back); -1 when the input cannot tell.
int64_t WavInputPosition(const WavInput &input);

// True when the input is a regular file (its size can be asked).
bool IsRegularWavInput(const WavInput &input);

// Bytes the input can still yield after the walk, when it is a regular file
// whose size says so; `limit` otherwise, and never more than `limit`.
uint64_t RemainingWavBytes(const WavInput &input, uint64_t limit);

enum class WalkResult {
    Found,          // *format and *dataSize are set; the input is at the first data byte
    NotWave,        // fewer than 12 bytes, or no "RIFF" ... "WAVE"
    NoFormatChunk,  // the input ends before the first chunk's (or the "fmt " chunk's) first 16 bytes
    NoDataChunk,    // the input ends before a data chunk's header
    Refused,        // the format callback refused the format
};

// Walks the chunks from the start of the input to the first "data" chunk.
// The format is the first "fmt " chunk before the data; when there is none,
// the first chunk, whatever its identifier, is read as the format chunk.
// The first chunk is always read as a format chunk (its first 16 bytes, then
// on by its size less 16, back for a size below 16); after it every chunk but
// "fmt " and "data" is skipped by exactly its size, RIFF's padding byte of an
// odd size included only when the bytes show one.
// A read error ends the walk as the end of the input would, with `error` set.
// `onFormat` is called once the format is known (at once for a first chunk
// "fmt "), before the walk goes on to the data; when it returns false the
// walk ends there.
using FormatCallback = bool (*)(const WavFormat &format, void *context);
WalkResult WalkToData(WavInput *input, WavFormat *format, uint32_t *dataSize, FormatCallback onFormat,
                      void *context);

// True when the four bytes are printable ASCII (space to tilde).
bool IsChunkIdentifier(const uint8_t *bytes);
