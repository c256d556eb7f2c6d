// The service's audio output: MI_AO device 0, channel 0. The mixer thread
// enables, sends and disables; the main thread initialises and closes.
#pragma once

#include "audio_area.h"

#include <cstdint>

struct AudioOutput {
    bool enabled;              // device 0 and channel 0 are enabled
    uint32_t samplesPerSecond = 0; // rate × channels, from the area's header
    int64_t playedOutNs = 0;   // MonotonicNowNs at which the device will have
                               // played all that was sent, were it to play at
                               // that pace from the first send; 0 while off
};

// How much of what was sent the device still has to play, in ns, by the
// estimate above; 0 when it has run out or is off. A device that starts
// later than its first frame holds more than this, never less.
int64_t QueuedAONs(const AudioOutput &output, int64_t nowNs);

// Prints "InitAO", opens and configures the device from the area's header
// (rate, channel count, 1024-sample frames), enables it and sets -10 dB. A
// call the library refuses gets a line of its own; the rest go on regardless.
void InitAO(AudioOutput &output, const AudioAreaHeader &header);
// Enables device and channel unless they are enabled.
void EnableAO(AudioOutput &output);
// Hands `length` bytes to the device in chunks of at most 2048 bytes, each
// returning once the device has taken it; a busy device gets the chunk again,
// any other refusal drops it with a warning line.
void SendAO(AudioOutput &output, const void *data, int32_t length);
// Disables channel and device unless they are disabled.
void DisableAO(AudioOutput &output);
// Prints "UninitAO", disables channel and device whatever their state and
// closes the device.
void UninitAO(AudioOutput &output);
