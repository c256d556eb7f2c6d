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
    // A downmix that also changes the rate: the channels are mixed first, at
    // the input's rate into float, so that the filter runs once per output
    // channel instead of once per input channel (libswresample itself would
    // filter every input channel first).
    SwrContext *downmix = nullptr;
    std::vector<float> mixed;
    uint8_t carry[kMaxFrameBytes]{}; // the start of a frame that the last block cut
    size_t carryBytes = 0;
    std::vector<uint8_t> unpacked; // 24-bit input as 32-bit samples
    std::vector<int16_t> buffer;   // output; grows, never shrinks
    size_t nConverted = 0;         // samples of the last ConvertPcm or FlushPcmConverter in buffer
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

// The stream's end: ConvertedSamples gives what the resampler still held. A
// partial frame left over is dropped. The converter stays active; start it
// anew before converting again.
int FlushPcmConverter(PcmConverter &converter);

// Frees the resampler; the converter holds no stream afterwards.
void ResetPcmConverter(PcmConverter &converter);
