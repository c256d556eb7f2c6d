// alsa[:PCM]: the device's output played through libasound, PCM "default"
// when none is named. The PCM runs at the SetPubAttr rate and channel count,
// S16_LE, periods of 1024 frames, a buffer of four periods. Its blocking
// write is the device clock: SendFrame returns once ALSA has taken the frames.
#include "sink.h"
#include "standard_streams.h"

#include <alsa/asoundlib.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

namespace {

constexpr snd_pcm_uframes_t kPeriodFrames = 1024;
constexpr unsigned kPeriods = 4;
constexpr int kMostFruitlessWrites = 4;

struct AlsaSink {
    snd_pcm_t *pcm;
    uint32_t channels;
    snd_pcm_uframes_t bufferFrames;
    uint64_t underruns; // EPIPE answers to a write, each recovered
    bool failed;        // the PCM could not be recovered; reported once, later samples dropped
    char name[256];
};

// libasound writes its own diagnostics to stderr unless told otherwise; the
// stand-in keeps the first one since the last open (the cause; later ones
// tell how it spread) for its own line.
char firstLibraryMessage[256];

void KeepLibraryMessage(const char *, int, const char *, int, const char *format, ...)
{
    if (firstLibraryMessage[0] != '\0')
        return;
    va_list args;
    va_start(args, format);
    std::vsnprintf(firstLibraryMessage, sizeof firstLibraryMessage, format, args);
    va_end(args);
}

// "what failed: ALSA's error text: libasound's message".
void DescribeFailure(char *why, size_t whySize, const char *what, int error)
{
    const char *prefix = what[0] != '\0' ? what : "";
    const char *separator = what[0] != '\0' ? ": " : "";
    if (firstLibraryMessage[0] != '\0')
        std::snprintf(why, whySize, "%s%s%s: %s", prefix, separator, snd_strerror(error), firstLibraryMessage);
    else
        std::snprintf(why, whySize, "%s%s%s", prefix, separator, snd_strerror(error));
}

int ConfigurePcm(snd_pcm_t *pcm, const AoFormat &format, snd_pcm_uframes_t &bufferFrames, char *why,
                 size_t whySize)
{
    snd_pcm_hw_params_t *hw = nullptr;
    snd_pcm_hw_params_alloca(&hw);
    int error = snd_pcm_hw_params_any(pcm, hw);
    const char *step = "no configuration";
    if (error >= 0) {
        step = "interleaved access";
        error = snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED);
    }
    if (error >= 0) {
        step = "16-bit little-endian samples";
        error = snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16_LE);
    }
    if (error >= 0) {
        step = "the channel count";
        error = snd_pcm_hw_params_set_channels(pcm, hw, format.channels);
    }
    if (error >= 0) {
        step = "the sample rate";
        error = snd_pcm_hw_params_set_rate(pcm, hw, format.sampleRate, 0);
    }
    snd_pcm_uframes_t period = kPeriodFrames;
    if (error >= 0) {
        step = "a period of 1024 frames";
        int direction = 0;
        error = snd_pcm_hw_params_set_period_size_near(pcm, hw, &period, &direction);
    }
    snd_pcm_uframes_t buffer = period * kPeriods;
    if (error >= 0) {
        step = "a buffer of four periods";
        error = snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &buffer);
    }
    if (error >= 0) {
        step = "the hardware parameters";
        error = snd_pcm_hw_params(pcm, hw);
    }
    bufferFrames = buffer;
    if (error < 0) {
        char what[128];
        std::snprintf(what, sizeof what, "cannot set %s (%u Hz, %u channels)", step, format.sampleRate,
                      format.channels);
        DescribeFailure(why, whySize, what, error);
        return error;
    }

    // Playback starts with the first frame written, as the emulated device
    // does, so that a sound shorter than a period is not held back.
    snd_pcm_sw_params_t *sw = nullptr;
    snd_pcm_sw_params_alloca(&sw);
    error = snd_pcm_sw_params_current(pcm, sw);
    if (error >= 0)
        error = snd_pcm_sw_params_set_start_threshold(pcm, sw, 1);
    if (error >= 0)
        error = snd_pcm_sw_params_set_avail_min(pcm, sw, period);
    if (error >= 0)
        error = snd_pcm_sw_params(pcm, sw);
    if (error < 0)
        DescribeFailure(why, whySize, "cannot set the software parameters", error);
    return error;
}

// Ready for writing again after a drain, a drop or a failed recovery.
int PrepareIfStopped(snd_pcm_t *pcm)
{
    const snd_pcm_state_t state = snd_pcm_state(pcm);
    if (state == SND_PCM_STATE_PREPARED || state == SND_PCM_STATE_RUNNING)
        return 0;
    return snd_pcm_prepare(pcm);
}

void *OpenAlsa(const char *argument, const AoFormat &format)
{
    const char *pcm = argument[0] != '\0' ? argument : "default";
    char why[512];
    void *state = OpenAlsaPcm(pcm, format, why, sizeof why);
    if (state == nullptr)
        StderrLine("mi_ao: the ALSA PCM \"%s\" did not open: %s", pcm, why);
    return state;
}

void FailAlsa(AlsaSink &sink, const char *why)
{
    sink.failed = true;
    StderrLine("mi_ao: writing to the ALSA PCM \"%s\" failed: %s; the device plays on into nothing at its "
               "own pace", sink.name, why);
}

void WriteAlsa(void *state, const int16_t *samples, size_t count)
{
    auto *sink = static_cast<AlsaSink *>(state);
    if (sink->failed)
        return;
    auto frames = static_cast<snd_pcm_uframes_t>(count / sink->channels);
    // A device that is gone may answer every write with an underrun however
    // often it is recovered: a few answers in a row without a frame taken
    // end its output, instead of spinning here.
    int fruitless = 0;
    while (frames > 0) {
        snd_pcm_sframes_t written = snd_pcm_writei(sink->pcm, samples, frames);
        if (written > 0) {
            samples += static_cast<size_t>(written) * sink->channels;
            frames -= static_cast<snd_pcm_uframes_t>(written);
            fruitless = 0;
            continue;
        }
        if (++fruitless > kMostFruitlessWrites) {
            char why[128];
            std::snprintf(why, sizeof why, "%s, %d times without a frame taken",
                          written < 0 ? snd_strerror(static_cast<int>(written)) : "nothing written", fruitless);
            FailAlsa(*sink, why);
            return;
        }
        if (written == 0)
            continue;
        int error = static_cast<int>(written);
        if (error == -EPIPE && fruitless == 1)
            sink->underruns += 1; // one per stall, however many tries it takes
        if (error == -EBADFD)
            error = PrepareIfStopped(sink->pcm);
        else
            error = snd_pcm_recover(sink->pcm, error, 1);
        if (error < 0) {
            FailAlsa(*sink, snd_strerror(error));
            return;
        }
    }
}

void CloseAlsa(void *state)
{
    auto *sink = static_cast<AlsaSink *>(state);
    if (!sink->failed)
        snd_pcm_drain(sink->pcm);
    snd_pcm_close(sink->pcm);
    delete sink;
}

int64_t MonotonicMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

bool WaitForAlsaRoom(void *state, uint32_t frames, int32_t timeoutMs)
{
    auto *sink = static_cast<AlsaSink *>(state);
    if (sink->failed)
        return true; // the write drops them at once
    // A chunk larger than the buffer goes in parts: an empty buffer will do.
    const snd_pcm_uframes_t needed = frames < sink->bufferFrames ? frames : sink->bufferFrames;
    const int64_t deadline = MonotonicMs() + timeoutMs;
    for (;;) {
        const snd_pcm_sframes_t room = snd_pcm_avail_update(sink->pcm);
        // An error (an underrun, a stopped PCM) is the write's to recover.
        if (room < 0 || static_cast<snd_pcm_uframes_t>(room) >= needed)
            return true;
        const int64_t left = deadline - MonotonicMs();
        if (left <= 0)
            return false;
        if (snd_pcm_wait(sink->pcm, static_cast<int>(left)) < 0)
            return true;
    }
}

void StopAlsa(void *state)
{
    auto *sink = static_cast<AlsaSink *>(state);
    // Plays out what it holds; a PCM that ran dry at the end of the last
    // sound answers with an error here, which is no underrun.
    snd_pcm_drain(sink->pcm);
}

void RestartAlsa(void *state)
{
    auto *sink = static_cast<AlsaSink *>(state);
    if (!sink->failed)
        PrepareIfStopped(sink->pcm);
}

uint64_t AlsaUnderruns(const void *state) { return static_cast<const AlsaSink *>(state)->underruns; }
bool AlsaFailed(const void *state) { return static_cast<const AlsaSink *>(state)->failed; }

const AoPacedSink kAlsaPaced = {WaitForAlsaRoom, StopAlsa, RestartAlsa, AlsaUnderruns, AlsaFailed};

} // namespace

void *OpenAlsaPcm(const char *pcm, const AoFormat &format, char *why, size_t whySize)
{
    snd_lib_error_set_handler(KeepLibraryMessage);
    firstLibraryMessage[0] = '\0';
    auto *sink = new (std::nothrow) AlsaSink{};
    if (sink == nullptr) {
        std::snprintf(why, whySize, "out of memory");
        return nullptr;
    }
    sink->channels = format.channels;
    std::snprintf(sink->name, sizeof sink->name, "%s", pcm);
    const int error = snd_pcm_open(&sink->pcm, pcm, SND_PCM_STREAM_PLAYBACK, 0);
    if (error < 0) {
        DescribeFailure(why, whySize, "", error);
        delete sink;
        return nullptr;
    }
    if (ConfigurePcm(sink->pcm, format, sink->bufferFrames, why, whySize) < 0) {
        snd_pcm_close(sink->pcm);
        delete sink;
        return nullptr;
    }
    return sink;
}

const AoSinkType kAlsaSinkType = {"alsa", AoTap::Played, &kAlsaPaced, OpenAlsa, WriteAlsa, CloseAlsa, nullptr};
