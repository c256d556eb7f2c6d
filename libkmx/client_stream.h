// A channel's stream as this process writes it: converted samples appended
// to the channel, and the converter's tail at the stream's end.
#pragma once

#include "audio_area.h"
#include "client_state.h"

#include <cstdint>

// Appends what the converter has produced to `channel`.
int32_t AppendConverted(AudioArea &area, int32_t channel, ClientChannel &client);

// Appends what the converter still holds back, and ends its stream.
int32_t FlushStream(const char *call, AudioArea &area, int32_t channel, ClientChannel &client);
