#include "wav_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

namespace {

constexpr uint32_t kHeaderBytes = 44;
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

bool WriteAllAt(int fd, const void *data, size_t length, off_t offset)
{
    const auto *bytes = static_cast<const unsigned char *>(data);
    while (length > 0) {
        ssize_t written = pwrite(fd, bytes, length, offset);
        if (written <= 0)
            return false;
        bytes += written;
        length -= static_cast<size_t>(written);
        offset += written;
    }
    return true;
}

bool WriteSizes(const WavFile &wav)
{
    unsigned char size[4];
    PutLe32(size, 36 + wav.dataBytes);
    if (!WriteAllAt(wav.fd, size, 4, 4))
        return false;
    PutLe32(size, wav.dataBytes);
    return WriteAllAt(wav.fd, size, 4, 40);
}

} // namespace

bool CreateWavFile(WavFile &wav, const char *path, uint32_t sampleRate, uint16_t channels)
{
    wav = WavFile{-1, sampleRate, channels, 0, false};
    wav.fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (wav.fd < 0)
        return false;
    unsigned char header[kHeaderBytes];
    std::memcpy(header, "RIFF", 4);
    PutLe32(header + 4, 36);
    std::memcpy(header + 8, "WAVEfmt ", 8);
    PutLe32(header + 16, 16);
    PutLe16(header + 20, 1); // PCM
    PutLe16(header + 22, channels);
    PutLe32(header + 24, sampleRate);
    PutLe32(header + 28, sampleRate * channels * 2u);
    PutLe16(header + 32, channels * 2u);
    PutLe16(header + 34, 16);
    std::memcpy(header + 36, "data", 4);
    PutLe32(header + 40, 0);
    return WriteAllAt(wav.fd, header, sizeof header, 0);
}

bool AppendWavSamples(WavFile &wav, const int16_t *samples, size_t count)
{
    if (wav.fd < 0 || wav.full)
        return true;
    size_t bytes = count * sizeof(int16_t);
    if (bytes > kLargestData - wav.dataBytes) {
        bytes = kLargestData - wav.dataBytes;
        bytes -= bytes % sizeof(int16_t);
        wav.full = true;
    }
    // Samples are native little-endian int16, the WAV byte order on every
    // machine this runs on.
    if (!WriteAllAt(wav.fd, samples, bytes, kHeaderBytes + wav.dataBytes))
        return false;
    wav.dataBytes += static_cast<uint32_t>(bytes);
    return WriteSizes(wav);
}

void CloseWavFile(WavFile &wav)
{
    if (wav.fd >= 0)
        close(wav.fd);
    wav.fd = -1;
}
