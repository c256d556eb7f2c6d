// The reasons of playwav's failure lines.
#pragma once

#include "riff_walk.h"
#include "wav_stream.h"

#include <cstddef>

// The error text of a failed read, or `otherwise` when the input only ended.
const char *ReadFailure(const WavInput &input, const char *otherwise);

// Why the walk to the data chunk found no data to play (`result` is not
// Found); a reason that has to be built is built in `text`.
const char *DescribeWalkFailure(WalkResult result, const WavInput &input, const WavFormat &format, char *text,
                                size_t capacity);

// Why KMX_WritePCM failed, as far as the tool can tell: a format outside what
// kmx.h says libKMX converts is its refusal; otherwise libKMX gave up (no
// service took the samples) or could not reach the area, which its own line
// above says.
void DescribeWriteFailure(const Playback &playback, char *text, size_t capacity);
