// Where the device's frames go; see device_outputs.h.
#include "device_outputs.h"
#include "standard_streams.h"

#include "volume_control.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

// In samples, not frames. It is even, so a stereo frame is never split between two blocks; the
// ALSA write divides each block's count by the channels and would drop an odd sample.
constexpr size_t kGainBlock = 2048;

// MI_AO_SINK unset: the ALSA PCM "default" when it opens, else null, with
// one line either way.
AoSink OpenDefaultSink(const AoFormat &format)
{
    char why[512];
    // Opened directly rather than through the sink type's open, which would write a failure line
    // of its own; here the reason comes back in `why` and goes into the single line below.
    void *state = OpenAlsaPcm("default", format, why, sizeof why);
    if (state != nullptr) {
        StderrLine("mi_ao: MI_AO_SINK is not set: playing through the ALSA PCM \"default\" "
                   "(MI_AO_SINK=alsa:PCM, wav:PATH or null chooses another sink)");
        return {&kAlsaSinkType, state};
    }
    StderrLine("mi_ao: MI_AO_SINK is not set and the ALSA PCM \"default\" did not open (%s): playing to "
               "the null sink (MI_AO_SINK=alsa:PCM, wav:PATH or null chooses another sink)", why);
    return OpenSink(&kNullSinkType, "", format);
}

} // namespace

void ReadOutputChoice(DeviceOutputs &outputs)
{
    const char *sinkChoice = std::getenv("MI_AO_SINK");
    // Null is the starting choice, so an unknown name further down keeps it without another
    // assignment.
    outputs.sinkType = &kNullSinkType;
    outputs.sinkIsDefault = false;
    outputs.sinkArgument[0] = '\0';
    if (sinkChoice == nullptr || sinkChoice[0] == '\0') {
        // The line saying which sink plays comes when it opens.
        outputs.sinkType = &kAlsaSinkType;
        // OpenOutputs tests this flag before it looks at sinkType, which is how the default can
        // still turn into the null sink when ALSA does not open.
        outputs.sinkIsDefault = true;
    } else {
        const char *argument = "";
        const AoSinkType *type = FindSinkType(sinkChoice, &argument);
        if (type == nullptr)
            StderrLine("mi_ao: MI_AO_SINK=%s names no sink (alsa[:PCM], wav:PATH, null); playing to the null sink",
                       sinkChoice);
        else
            outputs.sinkType = type;
        std::snprintf(outputs.sinkArgument, sizeof outputs.sinkArgument, "%s", argument);
    }
    const char *played = std::getenv("MI_AO_PLAYED");
    std::snprintf(outputs.playedPath, sizeof outputs.playedPath, "%s", played != nullptr ? played : "");
    // -1 marks "no log", and the writing and closing code test for >= 0. It has to be set here
    // because 0 would be a valid descriptor.
    outputs.underrunLog = -1;
    const char *log = std::getenv("MI_AO_UNDERRUNS");
    if (log != nullptr && log[0] != '\0') {
        // O_TRUNC starts an empty log at each InitDev; O_APPEND puts each line at the end of the
        // file.
        outputs.underrunLog = open(log, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC | O_NOCTTY, 0644);
        if (outputs.underrunLog < 0)
            StderrLine("mi_ao: MI_AO_UNDERRUNS=%s does not open (%s); underruns are only counted", log,
                       std::strerror(errno));
    }
}

void OpenOutputs(DeviceOutputs &outputs, const AoFormat &format, double speed)
{
    // A repeated Enable keeps the open sinks and the sample count, so one capture runs on across
    // Disable and Enable.
    if (outputs.open)
        return;
    outputs.playedSamples = 0; // a new capture
    AoSink sink = outputs.sinkIsDefault ? OpenDefaultSink(format)
                                        : OpenSink(outputs.sinkType, outputs.sinkArgument, format);
    if (sink.type == nullptr) {
        StderrLine("mi_ao: the %s sink did not open; playing to the null sink", outputs.sinkType->name);
        sink = OpenSink(&kNullSinkType, "", format);
    }
    // A sink that takes the device's output goes on the played tap; one
    // with a device clock of its own also paces the sends.
    if (sink.type->paced != nullptr) {
        outputs.pacedSink = sink;
        if (speed != 1.0)
            StderrLine("mi_ao: MI_AO_SPEED=%g is ignored: the %s sink plays at its device's own pace",
                       speed, sink.type->name);
    } else if (sink.type->tap == AoTap::Played && sink.type != &kNullSinkType) {
        outputs.playedSink = sink;
    } else {
        outputs.handedSink = sink;
    }
    // The extra WAV needs a free played slot. The null sink and paced sinks leave it free, so
    // MI_AO_PLAYED works beside them; a chosen sink that already sits there takes precedence.
    if (outputs.playedPath[0] != '\0' && outputs.playedSink.type == nullptr)
        outputs.playedSink = OpenSink(&kWavSinkType, outputs.playedPath, format);
    outputs.open = true;
}

void CloseOutputs(DeviceOutputs &outputs)
{
    CloseSink(outputs.handedSink);
    CloseSink(outputs.playedSink);
    CloseSink(outputs.pacedSink);
    outputs.open = false;
}

void CloseUnderrunLog(DeviceOutputs &outputs)
{
    if (outputs.underrunLog >= 0)
        close(outputs.underrunLog);
    outputs.underrunLog = -1;
}

void FlushOutputs(DeviceOutputs &outputs)
{
    FlushSink(outputs.handedSink);
    FlushSink(outputs.playedSink);
    FlushSink(outputs.pacedSink);
}

void WritePlayed(DeviceOutputs &outputs, const int16_t *samples, uint32_t count)
{
    if (outputs.playedSink.type == nullptr && outputs.pacedSink.type == nullptr)
        return;
    // Read once per call, so a volume change takes effect with the next frame sent and never in
    // the middle of one.
    const int64_t gain = GainQ16ForDb(LoadVolumeDb());
    int16_t block[kGainBlock];
    while (count > 0) {
        uint32_t part = count < kGainBlock ? count : static_cast<uint32_t>(kGainBlock);
        // Scaled into a copy, because the caller's samples are const and must stay as they were
        // handed over.
        ApplyGain(samples, block, part, gain);
        WriteSink(outputs.playedSink, block, part);
        WriteSink(outputs.pacedSink, block, part);
        outputs.playedSamples += part;
        samples += part;
        count -= part;
    }
}

void WriteUnderrunSilence(DeviceOutputs &outputs, int64_t samples, uint32_t channels, int64_t nowNs)
{
    if (outputs.underrunLog >= 0) {
        // One whole line per write: "<monotonic ns> <capture frame> <silent frames>".
        char line[96];
        // Three 64-bit numbers need at most 20 characters each, so the line always fits in 96
        // bytes and n is its real length.
        const int n = std::snprintf(line, sizeof line, "%lld %lld %lld\n", static_cast<long long>(nowNs),
                                    static_cast<long long>(outputs.playedSamples / channels),
                                    static_cast<long long>(samples / channels));
        if (write(outputs.underrunLog, line, static_cast<size_t>(n)) != n) {
            // A full disk loses the log, never a frame.
        }
    }
    // Advanced after the log line, which gives the frame where the gap begins: 96000 stereo
    // samples so far are logged as frame 48000.
    outputs.playedSamples += samples;
    static const int16_t kZeros[kGainBlock] = {};
    while (samples > 0) {
        // Compared in 64 bits and narrowed only once it is at most 2048. Ten seconds of stereo at
        // 192000 Hz is 3840000 samples, or 1875 blocks.
        auto part = static_cast<uint32_t>(samples < int64_t{kGainBlock} ? samples : int64_t{kGainBlock});
        WriteSink(outputs.playedSink, kZeros, part);
        samples -= part;
    }
}


// No gain is applied here, so this stream does not depend on the volume.
void WriteHanded(DeviceOutputs &outputs, const int16_t *samples, uint32_t count)
{
    WriteSink(outputs.handedSink, samples, count);
}
