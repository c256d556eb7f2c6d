/*
 * Gathers samples in a memory buffer and writes them to the file in larger pieces.
 * AppendWavSamples fills the buffer, FlushWavFile empties it, and WriteData puts the bytes after
 * the existing data and then refreshes the header. CreateWavFile must run first, since it sets the
 * descriptor, buffer and counters the others rely on. CloseWavFile ends the capture and also
 * cleans up after a failed creation.
 */
#include "wav_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

namespace {

constexpr uint32_t kHeaderBytes = 44;
// Keeps the RIFF size, which is 36 more than the data size, within 32 bits.
constexpr uint32_t kLargestData = 0xFFFFFFFFu - kHeaderBytes;

void PutLe16(unsigned char *at, uint32_t value)
{
    at[0] = static_cast<unsigned char>(value);
    at[1] = static_cast<unsigned char>(value >> 8);
}

void PutLe32(unsigned char *at, uint32_t value)
{
    PutLe16(at, value & 0xFFFFu);
    PutLe16(at + 2, value >> 16);
}

void BuildHeader(unsigned char *header, const WavFile &wav)
{
    std::memcpy(header, "RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36, plus the data.
    PutLe32(header + 4, 36 + wav.dataBytes);
    std::memcpy(header + 8, "WAVEfmt ", 8);
    PutLe32(header + 16, 16);
    PutLe16(header + 20, 1); // PCM
    PutLe16(header + 22, wav.channels);
    PutLe32(header + 24, wav.sampleRate);
    // Bytes per second: 48000 Hz in stereo gives 48000 * 2 * 2 = 192000.
    PutLe32(header + 28, wav.sampleRate * wav.channels * 2u);
    PutLe16(header + 32, wav.channels * 2u);
    PutLe16(header + 34, 16);
    std::memcpy(header + 36, "data", 4);
    PutLe32(header + 40, wav.dataBytes);
}

bool WriteAllAt(int fd, const void *data, size_t length, off_t offset)
{
    const auto *bytes = static_cast<const unsigned char *>(data);
    while (length > 0) {
        ssize_t written = pwrite(fd, bytes, length, offset);
        // A short write continues with the rest; a write of 0 bytes counts as failure, or the loop
        // might never end.
        if (written <= 0)
            return false;
        bytes += written;
        length -= static_cast<size_t>(written);
        offset += written;
    }
    return true;
}

// Appends `bytes` to the data chunk, then rewrites both sizes in one write
// (bytes 4 to 43: the fields between them are rewritten as they are).
bool WriteData(WavFile &wav, const void *data, size_t bytes)
{
    if (bytes == 0)
        return true;
    // The data goes in before the sizes that cover it. If this write fails, dataBytes and the
    // header still describe only the earlier data.
    if (!WriteAllAt(wav.fd, data, bytes, kHeaderBytes + wav.dataBytes))
        return false;
    wav.dataBytes += static_cast<uint32_t>(bytes);
    unsigned char header[kHeaderBytes];
    BuildHeader(header, wav);
    return WriteAllAt(wav.fd, header + 4, kHeaderBytes - 4, 4);
}

} // namespace

bool CreateWavFile(WavFile &wav, const char *path, uint32_t sampleRate, uint16_t channels)
{
    wav = WavFile{-1, sampleRate, channels, 0, false, nullptr, 0, 0};
    wav.held = new (std::nothrow) unsigned char[kWavHeldBytes];
    if (wav.held == nullptr) {
        errno = ENOMEM;
        return false;
    }
    wav.fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (wav.fd < 0)
        return false;
    unsigned char header[kHeaderBytes];
    BuildHeader(header, wav);
    return WriteAllAt(wav.fd, header, sizeof header, 0);
}

bool FlushWavFile(WavFile &wav)
{
    if (wav.fd < 0 || wav.heldBytes == 0)
        return true;
    const size_t bytes = wav.heldBytes;
    wav.heldBytes = 0; // a failed write drops them: the caller stops the capture
    return WriteData(wav, wav.held, bytes);
}

bool AppendWavSamples(WavFile &wav, const int16_t *samples, size_t count, int64_t nowNs)
{
    if (wav.fd < 0 || wav.full)
        return true;
    size_t bytes = count * sizeof(int16_t);
    // Cannot wrap, because held and written bytes together never exceed kLargestData. That limit
    // is odd, so the cut below rounds down to whole samples: a room of 5 takes 4 bytes.
    const size_t room = kLargestData - wav.dataBytes - wav.heldBytes;
    if (bytes > room) {
        bytes = room - room % sizeof(int16_t);
        wav.full = true;
    }
    // Samples are native little-endian int16, the WAV byte order on every
    // machine this runs on.
    if (wav.heldBytes + bytes > kWavHeldBytes && !FlushWavFile(wav))
        return false;
    // A piece this large has always caused the flush above, so the buffer is empty and writing
    // directly keeps the samples in order.
    if (bytes > kWavHeldBytes)
        return WriteData(wav, samples, bytes);
    if (wav.heldBytes == 0)
        wav.heldSinceNs = nowNs;
    std::memcpy(wav.held + wav.heldBytes, samples, bytes);
    wav.heldBytes += bytes;
    // The age is checked only when samples arrive; without new ones, held samples wait for a flush
    // or close.
    if (wav.full || nowNs - wav.heldSinceNs >= kWavHoldNs || wav.heldBytes == kWavHeldBytes)
        return FlushWavFile(wav);
    return true;
}

bool CloseWavFile(WavFile &wav)
{
    const bool flushed = FlushWavFile(wav);
    if (wav.fd >= 0)
        close(wav.fd);
    wav.fd = -1;
    delete[] wav.held;
    wav.held = nullptr;
    return flushed;
}
