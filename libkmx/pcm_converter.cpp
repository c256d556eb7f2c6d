#include "pcm_converter.h"

#include "resampler.h"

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

// Mixes nFrames down to the output's channels, at the input's rate; no
// samples are held back at an unchanged rate.
int Downmix(PcmConverter &c, const uint8_t *&frames, size_t nFrames)
{
    const size_t outChannels = static_cast<size_t>(c.output.nChannels);
    if (c.mixed.size() < nFrames * outChannels)
        c.mixed.resize(nFrames * outChannels);
    const uint8_t *in[1] = {frames};
    uint8_t *out[1] = {reinterpret_cast<uint8_t *>(c.mixed.data())};
    const int got = swr_convert(c.downmix, out, static_cast<int>(nFrames), in, static_cast<int>(nFrames));
    if (got != static_cast<int>(nFrames)) {
        c.error = "libswresample failed to mix the channels down";
        return -1;
    }
    frames = reinterpret_cast<const uint8_t *>(c.mixed.data());
    return 0;
}

// Feeds nFrames (none: the flush) and appends everything that comes out.
int Resample(PcmConverter &c, const uint8_t *frames, size_t nFrames)
{
    if (c.downmix != nullptr && nFrames != 0 && Downmix(c, frames, nFrames) != 0)
        return -1;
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
    return Resample(c, frames, nFrames);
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
        if (output.nChannels < input.nChannels && output.sampleRate != input.sampleRate) {
            converter.downmix = CreateResampler(format, channels, input.sampleRate, output.nChannels,
                                                input.sampleRate, &why, settings, AV_SAMPLE_FMT_FLT);
            if (converter.downmix == nullptr) {
                converter.error = why;
                return -1;
            }
            format = AV_SAMPLE_FMT_FLT;
            channels = output.nChannels;
        }
        converter.resampler = CreateResampler(format, channels, input.sampleRate, output.nChannels,
                                              output.sampleRate, &why, settings);
        if (converter.resampler == nullptr) {
            FreeResampler(converter.downmix);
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
    return Resample(converter, nullptr, 0);
}

void ResetPcmConverter(PcmConverter &converter)
{
    FreeResampler(converter.resampler);
    FreeResampler(converter.downmix);
    converter.active = false;
    converter.passthrough = false;
    converter.carryBytes = 0;
    converter.nConverted = 0;
    converter.error.clear();
}
