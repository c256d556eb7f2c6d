#include "wav_player.h"

#include "channel_claim.h"
#include "channel_stop.h"
#include "playback_failure.h"
#include "playback_interrupt.h"
#include "playback_progress.h"
#include "riff_walk.h"
#include "wav_format.h"
#include "wav_stream.h"

#include "area_mapping.h"
#include "audio_area.h"
#include "kmx.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// A service that is still starting has not initialised the area yet: KMX_Init
// is tried again for this long (libKMX's own bound for a service that does
// not answer) before playwav goes on without it.
constexpr int kInitRetryMs = 3000;
constexpr int kInitRetryStepMs = 50;

AudioArea *ownMapping = nullptr; // playwav's own mapping, when the tool had none

void SleepMs(int ms)
{
    timespec pause{ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&pause, nullptr);
}

// KMX_Init, tried again while it fails for a bounded time. Its result is not
// what decides the playback: the writes and status calls that follow are.
// True when it failed at first and then succeeded: a service started since.
bool InitLibrary()
{
    if (KMX_Init() == 0)
        return false;
    for (int waited = 0; waited < kInitRetryMs && !Interrupted(); waited += kInitRetryStepMs) {
        SleepMs(kInitRetryStepMs);
        if (KMX_Init() == 0)
            return true;
    }
    return false;
}

// The area playwav works with: the tool's, or when the tool found none
// before the service started, the one that KMX_Init found since; it serves
// to tell whose the channel is and to end a stream that a signal interrupts.
AudioArea *AreaAfterInit(AudioArea *area, bool serviceStartedSince, AreaOpener mapLater)
{
    if (area == nullptr && serviceStartedSince && mapLater != nullptr) {
        ownMapping = mapLater();
        area = ownMapping;
    }
    return area;
}

// The failure: the reason on stderr, the system's line on stdout.
int Fail(int ownFile, const char *path, const char *reason)
{
    if (ownFile >= 0)
        close(ownFile);
    KMX_Uninit();
    fprintf(stderr, "playwav: %s: %s\n", path, reason);
    puts("vemo playwav end(fail)");
    return -1;
}

bool PrintFormat(const WavFormat &format, void *)
{
    printf("vemo playwav format[bits:%d, chn:%d, rate:%d]\n", format.bitsPerSample, format.nChannels,
           static_cast<int>(format.sampleRate));
    return ClassifyEncoding(format) != WavEncoding::Unsupported;
}

uint64_t BytesPerSecond(const WavFormat &format)
{
    return static_cast<uint64_t>(format.nChannels) * format.bitsPerSample / 8 * format.sampleRate;
}

// False, with the reason, when another live process's stream is under way in
// the channel; a channel left as used by one that has none is taken, with a
// line that says what was found. Without the tool's mapping nothing is known.
bool ClaimChannel(AudioArea *area, int channel, char *reason, size_t capacity)
{
    if (area == nullptr)
        return true;
    const ChannelClaim claim = FindChannelWriter(*area, channel);
    if (claim.inUse) {
        snprintf(reason, capacity, "channel %d is in use by process %d", channel, static_cast<int>(claim.pid));
        return false;
    }
    if (claim.leftOver) {
        char found[128];
        DescribeLeftOver(claim, kClaimWatchMs, found, sizeof found);
        fprintf(stderr, "playwav: channel %d read %s: taking it\n", channel, found);
    }
    return true;
}

// A writer into a pipe cannot know the length when it writes the header and
// puts a placeholder there: sox 0x7FFFF000, ffmpeg 0xFFFFFFFF, others
// 0x80000000. From a pipe such a size is no length; from a file the file's
// own size bounds any size.
constexpr uint32_t kStreamingSizeFrom = 0x7FFF0000;

uint64_t ProgressTotal(const WavInput &input, uint32_t dataSize)
{
    if (!IsRegularWavInput(input) && dataSize >= kStreamingSizeFrom)
        return kUnknownLength;
    return RemainingWavBytes(input, dataSize);
}

// The file, or standard input for "-", which playwav leaves open.
struct InputFile {
    int file;              // -1 when it cannot be opened, errno set
    int ownFile;           // the file playwav closes; -1 for standard input
    const char *shownPath; // its name in the lines
};

InputFile OpenInputFile(const char *path)
{
    const bool fromStdin = std::strcmp(path, kStdinPath) == 0;
    const int file = fromStdin ? STDIN_FILENO : open(path, O_RDONLY | O_CLOEXEC);
    return {file, fromStdin ? -1 : file, fromStdin ? "standard input" : path};
}

// What KMX_WritePCM is given for the format's samples.
void SetUpPlayback(Playback *playback, int channel, const WavFormat &format, uint32_t dataSize)
{
    const WavEncoding encoding = ClassifyEncoding(format);
    playback->channel = channel;
    playback->nChannels = format.nChannels;
    playback->sampleRate = static_cast<int>(format.sampleRate);
    playback->floatBytes = encoding == WavEncoding::FloatPcm ? format.bitsPerSample / 8u : 0u;
    playback->code = encoding == WavEncoding::FloatPcm ? KMX_FORMAT_S32 : SampleFormatCode(format.bitsPerSample);
    playback->remaining = dataSize;
}

// Nothing will play what is left: the channel goes back as it was.
int FailWrite(const Playback &playback, const InputFile &input)
{
    KMX_SetStatus(playback.channel, KMX_STATUS_IDLE);
    char reason[128];
    DescribeWriteFailure(playback, reason, sizeof reason);
    return Fail(input.ownFile, input.shownPath, reason);
}

// After the channel was played out: a failed read or libKMX call is said.
int FinishPlayback(StreamEnd end, bool libraryFailed, const Playback &playback, const char *shownPath)
{
    if (end != StreamEnd::ReadFailed && !libraryFailed)
        return 0;
    if (end == StreamEnd::ReadFailed)
        fprintf(stderr, "playwav: %s: %s\n", shownPath, std::strerror(playback.input.error));
    else
        fprintf(stderr, "playwav: %s: the channel could not be driven to its end (libKMX's line above says why)\n",
                shownPath);
    puts("vemo playwav end(fail)");
    return -1;
}

int Play(int channel, const char *path, AudioArea *area, AreaOpener mapLater)
{
    // Before the file is opened, so also for a missing file.
    area = AreaAfterInit(area, InitLibrary(), mapLater);
    const InputFile input = OpenInputFile(path);
    if (input.file < 0)
        return Fail(-1, path, std::strerror(errno));

    Playback playback{};
    playback.input = OpenWavInput(input.file);
    WavFormat format{};
    uint32_t dataSize = 0;
    char reason[128];
    const WalkResult walk = WalkToData(&playback.input, &format, &dataSize, PrintFormat, nullptr);
    if (walk != WalkResult::Found)
        return Fail(input.ownFile, input.shownPath,
                    DescribeWalkFailure(walk, playback.input, format, reason, sizeof reason));
    if (!ClaimChannel(area, channel, reason, sizeof reason))
        return Fail(input.ownFile, input.shownPath, reason);
    SetUpPlayback(&playback, channel, format, dataSize);

    PlaybackProgress progress =
        StartProgress(isatty(STDERR_FILENO) == 1, BytesPerSecond(format), ProgressTotal(playback.input, dataSize));
    bool libraryFailed = KMX_SetStatus(channel, KMX_STATUS_PLAYING) != 0;
    if (area != nullptr)
        StopChannelOnInterrupt(area, channel);
    const StreamEnd end = StreamData(&playback, &progress);
    ClearProgress(&progress);
    if (end == StreamEnd::WriteFailed)
        return FailWrite(playback, input);
    if (input.ownFile >= 0)
        close(input.ownFile);
    if (!PlayOutChannel(channel, WhenStopRefused::WaitAnyway))
        libraryFailed = true;
    KMX_Uninit();
    return FinishPlayback(end, libraryFailed, playback, input.shownPath);
}

} // namespace

int PlayWav(int channel, const char *path, AudioArea *area, AreaOpener mapLater)
{
    const SavedHandlers saved = CatchInterrupts();
    const int result = Play(channel, path, area, mapLater);
    RestoreHandlers(saved);
    if (ownMapping != nullptr) {
        UnmapAudioArea(ownMapping);
        ownMapping = nullptr;
    }
    return result;
}
