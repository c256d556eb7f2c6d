/*
 * Turns the ways playwav can fail into the words of its error line. A failed walk through the
 * header is explained by the system's read error if there was one, otherwise by what the file
 * lacks. A failed write is explained by comparing the playback's format with the limits in kmx.h.
 */
#include "playback_failure.h"

#include "wav_format.h"

#include "kmx.h"

#include <cstdio>
#include <cstring>

const char *ReadFailure(const WavInput &input, const char *otherwise)
{
    // A failed read ends the walk just as the end of the file does; without this test an I/O error
    // would pass for a missing chunk.
    return input.error != 0 ? std::strerror(input.error) : otherwise;
}

// The result may point into `text`, so that buffer must live as long as the result is used.
const char *DescribeWalkFailure(WalkResult result, const WavInput &input, const WavFormat &format, char *text,
                                size_t capacity)
{
    switch (result) {
    case WalkResult::Found:
        break;
    case WalkResult::NotWave:
        return ReadFailure(input, "not a RIFF/WAVE file");
    case WalkResult::NoFormatChunk:
        return ReadFailure(input, "no format chunk before the end of the file");
    case WalkResult::NoDataChunk:
        return ReadFailure(input, "no data chunk before the end of the file");
    case WalkResult::Refused: {
        char described[96];
        DescribeUnsupported(format, described, sizeof described);
        snprintf(text, capacity, "unsupported format: %s", described);
        return text;
    }
    }
    return "";
}

void DescribeWriteFailure(const Playback &playback, char *text, size_t capacity)
{
    // The first match wins: a file with both a bad channel count and a bad rate reports the
    // channels alone.
    if (playback.nChannels < 1 || playback.nChannels > KMX_MAX_CHANNELS)
        snprintf(text, capacity, "libKMX refused the samples: %d channels (it converts 1 to %d)", playback.nChannels,
                 KMX_MAX_CHANNELS);
    else if (playback.sampleRate < KMX_MIN_RATE || playback.sampleRate > KMX_MAX_RATE)
        snprintf(text, capacity, "libKMX refused the samples: a rate of %d Hz (it converts %d to %d Hz)",
                 playback.sampleRate, KMX_MIN_RATE, KMX_MAX_RATE);
    else if (playback.blocksTaken > 0)
        snprintf(text, capacity, "the service took no more samples (libKMX's line above says why)");
    else
        snprintf(text, capacity, "libKMX took none of the samples (its line above says why)");
}
