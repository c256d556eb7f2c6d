#include "wav_player.h"

#include "channel_claim.h"
#include "playback_progress.h"
#include "riff_walk.h"
#include "wav_format.h"

#include "area_mapping.h"
#include "audio_area.h"
#include "channel_protocol.h"
#include "kmx.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

constexpr size_t kBlockBytes = 2048;
// The data is read straight into the blocks, this many blocks at a time from
// a file: one read for 32 writes, and no copy in between.
constexpr size_t kReadBlocks = 32;

// A service that is still starting has not initialised the area yet: KMX_Init
// is tried again for this long (libKMX's own bound for a service that does
// not answer) before playwav goes on without it.
constexpr int kInitRetryMs = 3000;
constexpr int kInitRetryStepMs = 50;

struct Playback {
    WavInput input;
    int channel;
    int nChannels;
    int code;
    int sampleRate;
    unsigned floatBytes; // 4 or 8 for float data, else 0
    uint64_t remaining;  // data bytes still to read: the size field, unsigned
    uint64_t blocksTaken; // blocks that KMX_WritePCM took
    uint8_t buffer[kReadBlocks * kBlockBytes];
};

// What the signal handler needs: it runs while the stream may be waiting in
// KMX_WritePCM on a paused channel, which only a status change releases.
volatile sig_atomic_t interruptSignal = 0;
AudioArea *ownMapping = nullptr; // playwav's own mapping, when the tool had none
AudioArea *volatile interruptArea = nullptr;
volatile sig_atomic_t interruptChannel = 0;

// Asks the service to play out the channel, as a stop would: the mixer then
// takes the samples of a paused or full channel, the waiting write goes on,
// and the stream ends after that block. A lock-free byte store and semaphore
// posts only: both safe in a handler.
extern "C" void OnInterrupt(int signo)
{
    interruptSignal = signo;
    AudioArea *area = interruptArea;
    if (area != nullptr)
        SetChannelStatus(*area, interruptChannel, Stopping);
}

struct SavedHandlers {
    struct sigaction interrupt;
    struct sigaction terminate;
};

SavedHandlers CatchInterrupts()
{
    struct sigaction action{};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    SavedHandlers saved{};
    sigaction(SIGINT, &action, &saved.interrupt);
    sigaction(SIGTERM, &action, &saved.terminate);
    return saved;
}

void RestoreHandlers(const SavedHandlers &saved)
{
    sigaction(SIGINT, &saved.interrupt, nullptr);
    sigaction(SIGTERM, &saved.terminate, nullptr);
    interruptArea = nullptr;
}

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
    for (int waited = 0; waited < kInitRetryMs && interruptSignal == 0; waited += kInitRetryStepMs) {
        SleepMs(kInitRetryStepMs);
        if (KMX_Init() == 0)
            return true;
    }
    return false;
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

// The error text of a failed read, or `otherwise` when the input only ended.
const char *ReadFailure(const WavInput &input, const char *otherwise)
{
    return input.error != 0 ? std::strerror(input.error) : otherwise;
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

enum class StreamEnd { Done, WriteFailed, ReadFailed };

// Why KMX_WritePCM failed, as far as the tool can tell: a format outside what
// kmx.h says libKMX converts is its refusal; otherwise libKMX gave up (no
// service took the samples) or could not reach the area, which its own line
// above says.
void DescribeWriteFailure(const Playback &playback, char *text, size_t capacity)
{
    if (playback.nChannels < 1 || playback.nChannels > KMX_MAX_CHANNELS)
        snprintf(text, capacity, "libKMX refused the samples: %d channels (it converts 1 to %d)", playback.nChannels,
                 KMX_MAX_CHANNELS);
    else if (playback.sampleRate < KMX_MIN_RATE || playback.sampleRate > KMX_MAX_RATE)
        snprintf(text, capacity, "libKMX refused the samples: a rate of %d Hz (it converts %d to %d Hz)",
                 playback.sampleRate, KMX_MIN_RATE, KMX_MAX_RATE);
    else if (playback.blocksTaken > 0)
        snprintf(text, capacity, "the service took no more samples (libKMX's line above says why)");
    else
        snprintf(text, capacity, "libKMX took none of the samples (its line above says why)");
}

// The length of the next block when `left` bytes of data are still to be
// written: a whole block, or what is left, of whole float samples.
size_t BlockLength(const Playback &playback, uint64_t left)
{
    size_t length = static_cast<size_t>(std::min<uint64_t>(left, kBlockBytes));
    if (playback.floatBytes != 0)
        length -= length % playback.floatBytes;
    return length;
}

StreamEnd StreamData(Playback *playback, PlaybackProgress *progress)
{
    uint64_t sent = 0;
    size_t at = 0;      // the next block's first byte in the buffer
    size_t held = 0;    // bytes read and not yet written, from `at` on
    bool ended = false; // a read gave fewer bytes than it needed: the input's end, or a failure
    for (;;) {
        const size_t block = BlockLength(*playback, held + playback->remaining);
        if (block == 0)
            break;
        if (held < block && !ended) {
            // Only a pipe leaves part of a block behind: it goes to the front,
            // and the read completes it and takes what else has come.
            std::memmove(playback->buffer, playback->buffer + at, held);
            at = 0;
            const size_t least = block - held;
            const size_t most = static_cast<size_t>(
                std::min<uint64_t>(sizeof playback->buffer - held, playback->remaining));
            const size_t got = ReadWavInputAtLeast(&playback->input, playback->buffer + held, least, most);
            playback->remaining -= got;
            held += got;
            ended = got < least;
        }
        if (held == 0)
            return playback->input.error != 0 ? StreamEnd::ReadFailed : StreamEnd::Done;
        uint8_t *bytes = playback->buffer + at;
        const size_t got = std::min(held, block);
        at += got;
        held -= got;
        sent += got;
        size_t length = got;
        if (playback->floatBytes != 0)
            length = ConvertFloatBlock(bytes, got, playback->floatBytes);
        if (length == 0)
            break;
        if (KMX_WritePCM(playback->channel, playback->nChannels, playback->code, playback->sampleRate, bytes,
                         static_cast<int32_t>(length)) != 0)
            return StreamEnd::WriteFailed;
        ++playback->blocksTaken;
        int status = KMX_GetStatus(playback->channel);
        UpdateProgress(progress, sent, status);
        if (status == KMX_STATUS_STOPPING || status == KMX_STATUS_IDLE || interruptSignal != 0)
            break;
    }
    return StreamEnd::Done;
}

int Play(int channel, const char *path, AudioArea *area, AreaOpener mapLater)
{
    // Before the file is opened, so also for a missing file.
    const bool serviceStartedSince = InitLibrary();
    if (area == nullptr && serviceStartedSince && mapLater != nullptr) {
        // The tool found no area before the service started: the one that
        // KMX_Init found since serves to tell whose the channel is and to end
        // a stream that a signal interrupts.
        ownMapping = mapLater();
        area = ownMapping;
    }
    const bool fromStdin = std::strcmp(path, kStdinPath) == 0;
    const int file = fromStdin ? STDIN_FILENO : open(path, O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return Fail(-1, path, std::strerror(errno));
    const char *shownPath = fromStdin ? "standard input" : path;

    const int ownFile = fromStdin ? -1 : file; // closed by playwav; standard input is left open
    Playback playback{};
    playback.input = OpenWavInput(file);
    WavFormat format{};
    uint32_t dataSize = 0;
    char reason[128];
    switch (WalkToData(&playback.input, &format, &dataSize, PrintFormat, nullptr)) {
    case WalkResult::Found:
        break;
    case WalkResult::NotWave:
        return Fail(ownFile, shownPath, ReadFailure(playback.input, "not a RIFF/WAVE file"));
    case WalkResult::NoFormatChunk:
        return Fail(ownFile, shownPath, ReadFailure(playback.input, "no format chunk before the end of the file"));
    case WalkResult::NoDataChunk:
        return Fail(ownFile, shownPath, ReadFailure(playback.input, "no data chunk before the end of the file"));
    case WalkResult::Refused: {
        char described[96];
        DescribeUnsupported(format, described, sizeof described);
        snprintf(reason, sizeof reason, "unsupported format: %s", described);
        return Fail(ownFile, shownPath, reason);
    }
    }
    if (!ClaimChannel(area, channel, reason, sizeof reason))
        return Fail(ownFile, shownPath, reason);

    const WavEncoding encoding = ClassifyEncoding(format);
    playback.channel = channel;
    playback.nChannels = format.nChannels;
    playback.sampleRate = static_cast<int>(format.sampleRate);
    playback.floatBytes = encoding == WavEncoding::FloatPcm ? format.bitsPerSample / 8u : 0u;
    playback.code = encoding == WavEncoding::FloatPcm ? KMX_FORMAT_S32 : SampleFormatCode(format.bitsPerSample);
    playback.remaining = dataSize;

    PlaybackProgress progress =
        StartProgress(isatty(STDERR_FILENO) == 1, BytesPerSecond(format), ProgressTotal(playback.input, dataSize));
    bool libraryFailed = KMX_SetStatus(channel, KMX_STATUS_PLAYING) != 0;
    if (area != nullptr) {
        interruptChannel = channel;
        interruptArea = area;
        if (interruptSignal != 0) // arrived before the record was known
            OnInterrupt(interruptSignal);
    }
    StreamEnd end = StreamData(&playback, &progress);
    ClearProgress(&progress);
    if (end == StreamEnd::WriteFailed) {
        // Nothing will play what is left: give the channel back as it was.
        KMX_SetStatus(channel, KMX_STATUS_IDLE);
        DescribeWriteFailure(playback, reason, sizeof reason);
        return Fail(ownFile, shownPath, reason);
    }
    if (ownFile >= 0)
        close(ownFile);
    if (KMX_SetStatus(channel, KMX_STATUS_STOPPING) != 0)
        libraryFailed = true;
    if (KMX_WaitStatus(channel, KMX_STATUS_IDLE) != 0)
        libraryFailed = true;
    if (KMX_SetStatus(channel, KMX_STATUS_IDLE) != 0)
        libraryFailed = true;
    KMX_Uninit();
    if (end == StreamEnd::ReadFailed || libraryFailed) {
        if (end == StreamEnd::ReadFailed)
            fprintf(stderr, "playwav: %s: %s\n", shownPath, std::strerror(playback.input.error));
        else
            fprintf(stderr, "playwav: %s: the channel could not be driven to its end (libKMX's line above says why)\n",
                    shownPath);
        puts("vemo playwav end(fail)");
        return -1;
    }
    return 0;
}

} // namespace

int PlayWav(int channel, const char *path, AudioArea *area, AreaOpener mapLater)
{
    interruptSignal = 0;
    const SavedHandlers saved = CatchInterrupts();
    const int result = Play(channel, path, area, mapLater);
    RestoreHandlers(saved);
    if (ownMapping != nullptr) {
        UnmapAudioArea(ownMapping);
        ownMapping = nullptr;
    }
    return result;
}

int PlaybackInterruptSignal() { return interruptSignal; }
