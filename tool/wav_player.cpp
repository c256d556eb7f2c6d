#include "wav_player.h"

#include "playback_progress.h"
#include "riff_walk.h"
#include "wav_format.h"

#include "audio_area.h"
#include "kmx.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace {

constexpr size_t kBlockBytes = 2048;

struct Playback {
    FILE *file;
    int channel;
    int nChannels;
    int code;
    int sampleRate;
    unsigned floatBytes; // 4 or 8 for float data, else 0
    uint64_t remaining;  // data bytes still to send: the size field, unsigned
    uint8_t buffer[kBlockBytes];
};

int Fail(FILE *file)
{
    if (file != nullptr)
        fclose(file);
    KMX_Uninit();
    puts("vemo playwav end(fail)");
    return -1;
}

// Data bytes that reading can still yield: the size field, bounded by what
// the file holds after the current position.
uint64_t ReadableBytes(FILE *file, uint64_t sizeField)
{
    struct stat info{};
    off_t position = ftello(file);
    if (fstat(fileno(file), &info) != 0 || position < 0 || info.st_size < position)
        return sizeField;
    return std::min<uint64_t>(sizeField, static_cast<uint64_t>(info.st_size - position));
}

uint64_t BytesPerSecond(const WavFormat &format)
{
    return static_cast<uint64_t>(format.nChannels) * format.bitsPerSample / 8 * format.sampleRate;
}

enum class StreamEnd { Done, WriteFailed };

StreamEnd StreamData(Playback *playback, PlaybackProgress *progress)
{
    uint64_t sent = 0;
    while (playback->remaining > 0) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(playback->remaining, kBlockBytes));
        if (playback->floatBytes != 0)
            want -= want % playback->floatBytes;
        if (want == 0)
            break;
        size_t got = fread(playback->buffer, 1, want, playback->file);
        if (got == 0)
            break;
        playback->remaining -= got;
        sent += got;
        size_t bytes = got;
        if (playback->floatBytes != 0)
            bytes = ConvertFloatBlock(playback->buffer, got, playback->floatBytes);
        if (bytes == 0)
            break;
        if (KMX_WritePCM(playback->channel, playback->nChannels, playback->code, playback->sampleRate,
                         playback->buffer, static_cast<int32_t>(bytes)) != 0)
            return StreamEnd::WriteFailed;
        int status = KMX_GetStatus(playback->channel);
        UpdateProgress(progress, sent, status);
        if (status == KMX_STATUS_STOPPING || status == KMX_STATUS_IDLE)
            break;
    }
    return StreamEnd::Done;
}

} // namespace

int PlayWav(int channel, const char *path)
{
    // Before the file is opened, so also for a missing file.
    bool libraryFailed = KMX_Init() != 0;
    FILE *file = fopen(path, "rb");
    if (file == nullptr)
        return Fail(nullptr);
    // One read of the file for 32 blocks instead of one for two.
    setvbuf(file, nullptr, _IOFBF, 32 * kBlockBytes);
    WavFormat format{};
    if (!ReadRiffHeader(file) || !ReadFormatChunk(file, &format))
        return Fail(file);
    printf("vemo playwav format[bits:%d, chn:%d, rate:%d]\n", format.bitsPerSample, format.nChannels,
           static_cast<int>(format.sampleRate));
    WavEncoding encoding = ClassifyEncoding(format);
    if (encoding == WavEncoding::Unsupported)
        return Fail(file);
    uint32_t dataSize = 0;
    if (!FindDataChunk(file, format.chunkSize, &dataSize))
        return Fail(file);

    Playback playback{};
    playback.file = file;
    playback.channel = channel;
    playback.nChannels = format.nChannels;
    playback.sampleRate = static_cast<int>(format.sampleRate);
    playback.floatBytes = encoding == WavEncoding::FloatPcm ? format.bitsPerSample / 8u : 0u;
    playback.code = encoding == WavEncoding::FloatPcm ? KMX_FORMAT_S32 : SampleFormatCode(format.bitsPerSample);
    playback.remaining = dataSize;

    PlaybackProgress progress =
        StartProgress(isatty(STDERR_FILENO) == 1, BytesPerSecond(format), ReadableBytes(file, dataSize));
    if (KMX_SetStatus(channel, KMX_STATUS_PLAYING) != 0)
        libraryFailed = true;
    StreamEnd end = StreamData(&playback, &progress);
    ClearProgress(&progress);
    if (end == StreamEnd::WriteFailed) {
        // Nothing will play what is left: give the channel back as it was.
        KMX_SetStatus(channel, KMX_STATUS_IDLE);
        return Fail(file);
    }
    fclose(file);
    if (KMX_SetStatus(channel, KMX_STATUS_STOPPING) != 0)
        libraryFailed = true;
    if (KMX_WaitStatus(channel, KMX_STATUS_IDLE) != 0)
        libraryFailed = true;
    if (KMX_SetStatus(channel, KMX_STATUS_IDLE) != 0)
        libraryFailed = true;
    if (libraryFailed) {
        KMX_Uninit();
        puts("vemo playwav end(fail)");
        return -1;
    }
    KMX_Uninit();
    return 0;
}
