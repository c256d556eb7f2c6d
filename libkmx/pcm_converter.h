// One stream's conversion from a writer's PCM to the area's samples, kept
// across calls: the resampler's state, and the bytes of a frame that a block
// cut in two, which go in front of the next block.
#pragma once

#include "const_view.h"
#include "pcm_format.h"
#include "resampler.h"

#include <cstdint>
#include <string>
#include <vector>

struct SwrContext;

inline constexpr size_t kMaxFrameBytes = 4 * kMaxChannels;

struct PcmConverter {
    bool active = false;
    PcmFormat input{};
    AreaFormat output{};
    bool passthrough = false; // 16-bit input already in the area's format: copied as it is
    SwrContext *resampler = nullptr;
    // Stages in float before the resampler, each null when not needed. A
    // downmix that comes with a change of rate, at the input's rate, so that
    // the filters run once per output channel instead of once per input
    // channel (libswresample itself would filter every input channel first).
    // Then at a high input rate a short filter that divides the rate by
    // DecimationFactor, so that the sharp one runs at a lower rate.
    SwrContext *downmix = nullptr;
    SwrContext *decimator = nullptr;
    std::vector<float> mixed;     // what the downmix gave
    std::vector<float> decimated; // what the decimator gave
    uint8_t carry[kMaxFrameBytes]{}; // the start of a frame that the last block cut
    size_t carryBytes = 0;
    std::vector<uint8_t> unpacked; // 24-bit input as 32-bit samples
    std::vector<int16_t> buffer;   // output; grows, never shrinks
    size_t nConverted = 0;         // samples of the last ConvertPcm or FlushPcmConverter in buffer
    uint64_t nFramesIn = 0;        // input frames of this stream handed to the resampler
    uint64_t nFramesOut = 0;       // output frames of this stream that came out of it
    std::string error;             // why the last call failed
};

// The samples that the last ConvertPcm or FlushPcmConverter gave.
inline ConstView<int16_t> ConvertedSamples(const PcmConverter &converter)
{
    return {converter.buffer.data(), converter.nConverted};
}

// True when the converter holds a stream of exactly these formats.
bool ConverterMatches(const PcmConverter &converter, const PcmFormat &input, const AreaFormat &output);

// Drops any state and starts a new stream. Both formats must be valid
// (DescribeBadFormat/DescribeBadAreaFormat empty). 0, or -1 with `error` set.
// `settings` other than libKMX's own are for measurements.
int StartPcmConverter(PcmConverter &converter, const PcmFormat &input, const AreaFormat &output,
                      const ResamplerSettings &settings = kResamplerSettings);

// Converts `bytes` of input: the whole frames among the carried bytes and
// these go through, a trailing partial frame is kept for the next call. The
// samples that came out (possibly none: the resampler holds back its delay)
// are in ConvertedSamples. 0, or -1 with `error` set.
int ConvertPcm(PcmConverter &converter, ConstView<uint8_t> bytes);

// The stream's end: ConvertedSamples gives what the resampler still held, so
// that the whole stream has exactly the input's duration at the output's rate
// (rounded to a frame); a stream shorter than the filter comes out too. A
// partial frame left over is dropped. The converter stays active; start it
// anew before converting again.
int FlushPcmConverter(PcmConverter &converter);

// Frees the resampler; the converter holds no stream afterwards.
void ResetPcmConverter(PcmConverter &converter);
