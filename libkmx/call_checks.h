// The checks of a KMX_ call's arguments and of the area's format: false, with
// a line naming the call, when one cannot be used.
#pragma once

#include "audio_area.h"
#include "pcm_format.h"

#include <cstdint>

bool CheckChannel(const char *call, int32_t channel);
bool CheckStatus(const char *call, int32_t status);

// The header is another process's data: a format this library cannot write
// is refused rather than trusted.
bool ReadAreaFormat(const char *call, AudioArea &area, AreaFormat &format);
