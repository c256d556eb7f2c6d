#include "pcm_converter.h"

#include "resampler.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libswresample/swresample.h>
}

namespace {

AVSampleFormat ResamplerInputFormat(int32_t formatCode)
{
    switch (formatCode) {
    case kFormatU8: return AV_SAMPLE_FMT_U8;
    case kFormatS16: return AV_SAMPLE_FMT_S16;
    default: return AV_SAMPLE_FMT_S32; // 32-bit, and 24-bit once unpacked
    }
}

size_t InputFrameBytes(const PcmFormat &format)
{
    return BytesPerSample(format.formatCode) * static_cast<size_t>(format.nChannels);
}

// libswresample has no packed 24-bit format: each sample becomes the top
// three bytes of a native 32-bit one.
void UnpackS24(const uint8_t *packed, size_t nSamples, uint8_t *out)
{
    for (size_t i = 0; i < nSamples; ++i) {
        const uint8_t *s = packed + 3 * i;
        const uint32_t value = (uint32_t{s[0]} << 8) | (uint32_t{s[1]} << 16) | (uint32_t{s[2]} << 24);
        std::memcpy(out + 4 * i, &value, sizeof value);
    }
}

// Room for `nSamples` more output samples behind those already converted.
int16_t *ReserveOutput(PcmConverter &c, size_t nSamples)
{
    if (c.buffer.size() < c.nConverted + nSamples)
        c.buffer.resize(c.nConverted + nSamples);
    return c.buffer.data() + c.nConverted;
}

// Float between two stages. One channel is marked planar (the same bytes as
// packed): libswresample then works on it in place where its packed twin
// would be copied sample by sample into and out of every stage.
AVSampleFormat StageFormat(int32_t channels) { return channels == 1 ? AV_SAMPLE_FMT_FLTP : AV_SAMPLE_FMT_FLT; }

// Runs nFrames of `channels` through a stage into `staged` and points
// `frames` at what came out, `nFrames` at its count: as many at an unchanged
// rate, fewer when the stage divides the rate (none while it fills its
// filter).
int RunStage(PcmConverter &c, SwrContext *stage, size_t channels, std::vector<float> &staged,
             const uint8_t *&frames, size_t &nFrames)
{
    const int estimate = swr_get_out_samples(stage, static_cast<int>(nFrames));
    if (estimate < 0) {
        c.error = "libswresample could not size its output";
        return -1;
    }
    size_t room = static_cast<size_t>(estimate) + 16;
    const uint8_t *in[1] = {frames};
    size_t nStaged = 0;
    for (bool first = true;; first = false) {
        if (staged.size() < (nStaged + room) * channels)
            staged.resize((nStaged + room) * channels);
        uint8_t *out[1] = {reinterpret_cast<uint8_t *>(staged.data() + nStaged * channels)};
        // As in Resample: the input with the first call, a count of 0 after.
        const int got = swr_convert(stage, out, static_cast<int>(room), in, first ? static_cast<int>(nFrames) : 0);
        if (got < 0) {
            c.error = "libswresample failed to convert";
            return -1;
        }
        nStaged += static_cast<size_t>(got);
        if (static_cast<size_t>(got) < room)
            break;
        room = 1024;
    }
    frames = reinterpret_cast<const uint8_t *>(staged.data());
    nFrames = nStaged;
    return 0;
}

// Feeds nFrames (none: the flush) and appends everything that comes out.
int Resample(PcmConverter &c, const uint8_t *frames, size_t nFrames)
{
    const size_t stageChannels = static_cast<size_t>(std::min(c.input.nChannels, c.output.nChannels));
    const size_t fed = nFrames;
    if (c.downmix != nullptr && nFrames != 0 && RunStage(c, c.downmix, stageChannels, c.mixed, frames, nFrames) != 0)
        return -1;
    if (c.decimator != nullptr && nFrames != 0 &&
        RunStage(c, c.decimator, stageChannels, c.decimated, frames, nFrames) != 0)
        return -1;
    if (fed != 0 && nFrames == 0) // a stage held it all back; a count of 0 with no input would flush
        return 0;
    const int inCount = static_cast<int>(nFrames);
    const int estimate = swr_get_out_samples(c.resampler, inCount);
    if (estimate < 0) {
        c.error = "libswresample could not size its output";
        return -1;
    }
    const size_t outChannels = static_cast<size_t>(c.output.nChannels);
    size_t room = static_cast<size_t>(estimate) + 256;
    const uint8_t *in[1] = {frames};
    for (bool first = true;; first = false) {
        uint8_t *out[1] = {reinterpret_cast<uint8_t *>(ReserveOutput(c, room * outChannels))};
        // Input goes in with the first call only; later calls take out what
        // it buffered. A null input is the flush, so a stream passes its
        // (valid) pointer with a count of 0 instead.
        const int got = swr_convert(c.resampler, out, static_cast<int>(room), nFrames != 0 ? in : nullptr,
                                    first ? inCount : 0);
        if (got < 0) {
            c.error = "libswresample failed to convert";
            return -1;
        }
        c.nConverted += static_cast<size_t>(got) * outChannels;
        c.nFramesOut += static_cast<uint64_t>(got);
        if (static_cast<size_t>(got) < room)
            return 0;
        room = 1024;
    }
}

// Converts whole frames of the input format.
int ConvertFrames(PcmConverter &c, const uint8_t *frames, size_t nFrames)
{
    const size_t nSamples = nFrames * static_cast<size_t>(c.input.nChannels);
    if (c.passthrough) {
        std::memcpy(ReserveOutput(c, nSamples), frames, nSamples * sizeof(int16_t));
        c.nConverted += nSamples;
        return 0;
    }
    if (c.input.formatCode == kFormatS24) {
        if (c.unpacked.size() < 4 * nSamples)
            c.unpacked.resize(4 * nSamples);
        UnpackS24(frames, nSamples, c.unpacked.data());
        frames = c.unpacked.data();
    }
    c.nFramesIn += nFrames;
    return Resample(c, frames, nFrames);
}

// The stream's end. libswresample's own flush pads the input with a
// reflection of at most half its filter, so a stream shorter than the filter
// (a few ms at 192 kHz) would give nothing at all, and a longer one a tail of
// invented signal. Silence is fed instead until the output covers the input's
// duration, and what lies beyond it is cut.
int FinishStream(PcmConverter &c)
{
    const uint64_t wanted = (c.nFramesIn * static_cast<uint64_t>(c.output.sampleRate) +
                             static_cast<uint64_t>(c.input.sampleRate) / 2) /
                            static_cast<uint64_t>(c.input.sampleRate);
    const uint64_t outBefore = c.nFramesOut;
    // 1024 frames of what the resampler takes (24-bit input goes in unpacked
    // to 32 bits, so no frame is wider than kMaxFrameBytes).
    constexpr size_t chunkFrames = 1024;
    uint8_t silence[chunkFrames * kMaxFrameBytes];
    std::memset(silence, c.input.formatCode == kFormatU8 ? 0x80 : 0, sizeof silence);
    // The filter spans at most a few thousand input frames at the highest
    // ratio; the bound only keeps a resampler that gives nothing from looping.
    for (int i = 0; i < 64 && c.nFramesOut < wanted; ++i) {
        if (Resample(c, silence, chunkFrames) != 0)
            return -1;
    }
    const uint64_t keep = wanted > outBefore ? wanted - outBefore : 0;
    const uint64_t got = c.nFramesOut - outBefore;
    if (got > keep) {
        c.nConverted = static_cast<size_t>(keep) * static_cast<size_t>(c.output.nChannels);
        c.nFramesOut = outBefore + keep;
    }
    return 0;
}

} // namespace

bool ConverterMatches(const PcmConverter &converter, const PcmFormat &input, const AreaFormat &output)
{
    return converter.active && converter.input == input && converter.output == output;
}

int StartPcmConverter(PcmConverter &converter, const PcmFormat &input, const AreaFormat &output,
                      const ResamplerSettings &settings)
{
    ResetPcmConverter(converter);
    converter.input = input;
    converter.output = output;
    converter.passthrough = input.formatCode == kFormatS16 && input.nChannels == output.nChannels &&
                            input.sampleRate == output.sampleRate;
    if (!converter.passthrough) {
        const char *why = nullptr;
        AVSampleFormat format = ResamplerInputFormat(input.formatCode);
        int32_t channels = input.nChannels;
        int32_t rate = input.sampleRate;
        if (output.nChannels < input.nChannels && output.sampleRate != input.sampleRate) {
            converter.downmix = CreateResampler(format, channels, rate, output.nChannels, rate, &why, settings,
                                                StageFormat(output.nChannels));
            format = StageFormat(output.nChannels);
            channels = output.nChannels;
        }
        const int32_t factor = DecimationFactor(input.sampleRate, output.sampleRate, settings);
        if (why == nullptr && factor > 1) {
            converter.decimator = CreateResampler(format, channels, rate, channels, rate / factor, &why,
                                                  DecimationStageSettings(settings), StageFormat(channels));
            format = StageFormat(channels);
            rate /= factor;
        }
        if (why != nullptr) {
            ResetPcmConverter(converter);
            converter.error = why;
            return -1;
        }
        converter.resampler = CreateResampler(format, channels, rate, output.nChannels,
                                              output.sampleRate, &why, settings);
        if (converter.resampler == nullptr) {
            ResetPcmConverter(converter);
            converter.error = why;
            return -1;
        }
    }
    converter.active = true;
    return 0;
}

int ConvertPcm(PcmConverter &converter, ConstView<uint8_t> bytes)
{
    converter.nConverted = 0;
    if (!converter.active) {
        converter.error = "no stream has been started";
        return -1;
    }
    const size_t frameBytes = InputFrameBytes(converter.input);
    // First the frame that the last block began.
    if (converter.carryBytes != 0) {
        const size_t take = std::min(frameBytes - converter.carryBytes, bytes.size());
        std::memcpy(converter.carry + converter.carryBytes, bytes.data(), take);
        converter.carryBytes += take;
        bytes = bytes.from(take);
        if (converter.carryBytes < frameBytes)
            return 0;
        converter.carryBytes = 0;
        if (ConvertFrames(converter, converter.carry, 1) != 0)
            return -1;
    }
    // Then the whole frames straight from the block; the rest waits.
    const size_t nFrames = bytes.size() / frameBytes;
    if (nFrames != 0 && ConvertFrames(converter, bytes.data(), nFrames) != 0)
        return -1;
    const size_t rest = bytes.size() - nFrames * frameBytes;
    if (rest != 0)
        std::memcpy(converter.carry, bytes.data() + nFrames * frameBytes, rest);
    converter.carryBytes = rest;
    return 0;
}

int FlushPcmConverter(PcmConverter &converter)
{
    converter.nConverted = 0;
    if (!converter.active) {
        converter.error = "no stream has been started";
        return -1;
    }
    converter.carryBytes = 0;
    if (converter.passthrough)
        return 0;
    return FinishStream(converter);
}

void ResetPcmConverter(PcmConverter &converter)
{
    FreeResampler(converter.resampler);
    FreeResampler(converter.downmix);
    FreeResampler(converter.decimator);
    converter.active = false;
    converter.passthrough = false;
    converter.carryBytes = 0;
    converter.nConverted = 0;
    converter.nFramesIn = 0;
    converter.nFramesOut = 0;
    converter.error.clear();
}
