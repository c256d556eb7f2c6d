// Where the device's frames go; see device_outputs.h.
#include "device_outputs.h"
#include "standard_streams.h"

#include "volume_control.h"

#include <cstdio>
#include <cstdlib>

namespace {

constexpr size_t kGainBlock = 2048;

// MI_AO_SINK unset: the ALSA PCM "default" when it opens, else null, with
// one line either way.
AoSink OpenDefaultSink(const AoFormat &format)
{
    char why[512];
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
    outputs.sinkType = &kNullSinkType;
    outputs.sinkIsDefault = false;
    outputs.sinkArgument[0] = '\0';
    if (sinkChoice == nullptr || sinkChoice[0] == '\0') {
        // The line saying which sink plays comes when it opens.
        outputs.sinkType = &kAlsaSinkType;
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
}

void OpenOutputs(DeviceOutputs &outputs, const AoFormat &format, double speed)
{
    if (outputs.open)
        return;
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
    const int64_t gain = GainQ16ForDb(LoadVolumeDb());
    int16_t block[kGainBlock];
    while (count > 0) {
        uint32_t part = count < kGainBlock ? count : static_cast<uint32_t>(kGainBlock);
        ApplyGain(samples, block, part, gain);
        WriteSink(outputs.playedSink, block, part);
        WriteSink(outputs.pacedSink, block, part);
        samples += part;
        count -= part;
    }
}

void WriteSilence(DeviceOutputs &outputs, int64_t samples)
{
    static const int16_t kZeros[kGainBlock] = {};
    while (samples > 0) {
        auto part = static_cast<uint32_t>(samples < int64_t{kGainBlock} ? samples : int64_t{kGainBlock});
        WriteSink(outputs.playedSink, kZeros, part);
        samples -= part;
    }
}


void WriteHanded(DeviceOutputs &outputs, const int16_t *samples, uint32_t count)
{
    WriteSink(outputs.handedSink, samples, count);
}
