// Where the device's frames go: the sinks MI_AO_SINK and MI_AO_PLAYED choose,
// opened at the first Enable and closed at DeInitDev or a format change.
#pragma once

#include "sink.h"

#include <cstddef>
#include <cstdint>

struct DeviceOutputs {
    const AoSinkType *sinkType;
    bool sinkIsDefault; // MI_AO_SINK unset: ALSA's "default", else null
    char sinkArgument[512];
    char playedPath[512];
    AoSink handedSink; // the frames as handed over (wav)
    AoSink playedSink; // after the volume, underrun gaps as silence (MI_AO_PLAYED)
    AoSink pacedSink;  // a sink whose device clock paces SendFrame (ALSA)
    int64_t playedSamples; // written to the played tap since InitDev, silence included
    int underrunLog;       // MI_AO_UNDERRUNS, or -1
    bool open;
};

// Reads MI_AO_SINK, MI_AO_PLAYED and MI_AO_UNDERRUNS (at InitDev); a line
// for an unknown sink or a log that does not open.
void ReadOutputChoice(DeviceOutputs &outputs);
// Opens the chosen sinks for `format`, falling back to null with a line.
// `speed` is MI_AO_SPEED, which a paced sink ignores with a line.
void OpenOutputs(DeviceOutputs &outputs, const AoFormat &format, double speed);
void CloseOutputs(DeviceOutputs &outputs);
// At DeInitDev: the underrun log lasts from InitDev to DeInitDev.
void CloseUnderrunLog(DeviceOutputs &outputs);
// Writes what the sinks hold back, so that a capture is complete while the
// device is disabled.
void FlushOutputs(DeviceOutputs &outputs);

// The frames as SendFrame took them.
void WriteHanded(DeviceOutputs &outputs, const int16_t *samples, uint32_t count);
// The device's output for `count` samples: scaled by the shared volume.
void WritePlayed(DeviceOutputs &outputs, const int16_t *samples, uint32_t count);
// Silence the device played while it ran dry, found at `nowNs`; a line of
// the underrun log says when, where in the played capture, and how long.
void WriteUnderrunSilence(DeviceOutputs &outputs, int64_t samples, uint32_t channels, int64_t nowNs);
