// wav:PATH, a growing WAV file of what the device is given.
#include "sink.h"
#include "standard_streams.h"
#include "wav_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

namespace {

struct WavSink {
    WavFile file;
    bool failed; // a write failed; reported once, later samples dropped
    char path[256];
};

int64_t NowNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // tv_sec is widened before the multiplication, so a 32-bit time_t cannot overflow it.
    return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

void *OpenWav(const char *argument, const AoFormat &format)
{
    if (argument[0] == '\0') {
        StderrLine("mi_ao: the wav sink needs a path: MI_AO_SINK=wav:PATH");
        return nullptr;
    }
    auto *sink = new (std::nothrow) WavSink{};
    if (sink == nullptr)
        return nullptr;
    // This copy serves only the messages and is cut at 255 characters; the file itself is opened
    // from the full argument.
    std::snprintf(sink->path, sizeof sink->path, "%s", argument);
    if (!CreateWavFile(sink->file, argument, format.sampleRate, static_cast<uint16_t>(format.channels))) {
        // errno is read before the cleanup below, whose close could overwrite it. CloseWavFile
        // copes with each way CreateWavFile can fail, because the descriptor starts at -1 and the
        // buffer pointer is set before the file is opened.
        StderrLine("mi_ao: cannot write the capture %s: %s", argument, std::strerror(errno));
        CloseWavFile(sink->file);
        delete sink;
        return nullptr;
    }
    return sink;
}

void ReportIfFailed(WavSink &sink, bool written)
{
    if (written || sink.failed)
        return;
    sink.failed = true;
    StderrLine("mi_ao: writing the capture %s failed: %s; capture stopped", sink.path,
               std::strerror(errno));
}

void WriteWav(void *state, const int16_t *samples, size_t count)
{
    auto *sink = static_cast<WavSink *>(state);
    if (sink->failed)
        return;
    ReportIfFailed(*sink, AppendWavSamples(sink->file, samples, count, NowNs()));
}

void FlushWav(void *state)
{
    auto *sink = static_cast<WavSink *>(state);
    if (!sink->failed)
        ReportIfFailed(*sink, FlushWavFile(sink->file));
}

void CloseWav(void *state)
{
    auto *sink = static_cast<WavSink *>(state);
    // Flushing here first lets a failure of the last write be reported. CloseWavFile then finds
    // nothing held, also after an earlier failure, so its result can be ignored.
    FlushWav(sink);
    CloseWavFile(sink->file);
    delete sink;
}

} // namespace

const AoSinkType kWavSinkType = {"wav", AoTap::Handed, nullptr, OpenWav, WriteWav, CloseWav, FlushWav};
