// wav:PATH, a growing WAV file of what the device is given.
#include "sink.h"
#include "wav_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

struct WavSink {
    WavFile file;
    bool failed; // a write failed; reported once, later samples dropped
    char path[256];
};

void *OpenWav(const char *argument, const AoFormat &format)
{
    if (argument[0] == '\0') {
        std::fprintf(stderr, "mi_ao: the wav sink needs a path: MI_AO_SINK=wav:PATH\n");
        return nullptr;
    }
    auto *sink = new (std::nothrow) WavSink{};
    if (sink == nullptr)
        return nullptr;
    std::snprintf(sink->path, sizeof sink->path, "%s", argument);
    if (!CreateWavFile(sink->file, argument, format.sampleRate, static_cast<uint16_t>(format.channels))) {
        std::fprintf(stderr, "mi_ao: cannot write the capture %s: %s\n", argument, std::strerror(errno));
        CloseWavFile(sink->file);
        delete sink;
        return nullptr;
    }
    return sink;
}

void WriteWav(void *state, const int16_t *samples, size_t count)
{
    auto *sink = static_cast<WavSink *>(state);
    if (sink->failed)
        return;
    if (!AppendWavSamples(sink->file, samples, count)) {
        sink->failed = true;
        std::fprintf(stderr, "mi_ao: writing the capture %s failed: %s; capture stopped\n", sink->path,
                     std::strerror(errno));
    }
}

void CloseWav(void *state)
{
    auto *sink = static_cast<WavSink *>(state);
    CloseWavFile(sink->file);
    delete sink;
}

} // namespace

const AoSinkType kWavSinkType = {"wav", AoTap::Handed, nullptr, OpenWav, WriteWav, CloseWav};
