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
        uint32_t value = (uint32_t{s[0]} << 8) | (uint32_t{s[1]} << 16) | (uint32_t{s[2]} << 24);
        std::memcpy(out + 4 * i, &value, sizeof value);
    }
}

// Gathers the whole frames of carry + bytes into converter.frames (24-bit
// unpacked) and keeps the remainder as the new carry. Returns the frame count.
size_t GatherFrames(PcmConverter &c, std::span<const uint8_t> bytes)
{
    const size_t frameBytes = InputFrameBytes(c.input);
    const size_t total = c.carryBytes + bytes.size();
    const size_t nFrames = total / frameBytes;
    const size_t wholeBytes = nFrames * frameBytes;
    const bool unpack = c.input.formatCode == kFormatS24;

    // Stage the packed bytes contiguously, then unpack in place from the back.
    const size_t storedBytes = unpack ? wholeBytes / 3 * 4 : wholeBytes;
    if (c.frames.size() < storedBytes)
        c.frames.resize(storedBytes);
    uint8_t *packed = c.frames.data() + (storedBytes - wholeBytes);
    size_t fromCarry = c.carryBytes < wholeBytes ? c.carryBytes : wholeBytes;
    if (fromCarry != 0)
        std::memcpy(packed, c.carry, fromCarry);
    if (wholeBytes > fromCarry)
        std::memcpy(packed + fromCarry, bytes.data(), wholeBytes - fromCarry);

    // What does not make a whole frame waits for the next call.
    const size_t usedFromBytes = wholeBytes - fromCarry;
    uint8_t rest[kMaxFrameBytes];
    size_t restBytes = 0;
    if (c.carryBytes > fromCarry) { // only when no frame was completed
        restBytes = c.carryBytes - fromCarry;
        std::memcpy(rest, c.carry + fromCarry, restBytes);
    }
    if (bytes.size() > usedFromBytes) {
        std::memcpy(rest + restBytes, bytes.data() + usedFromBytes, bytes.size() - usedFromBytes);
        restBytes += bytes.size() - usedFromBytes;
    }
    if (restBytes != 0)
        std::memcpy(c.carry, rest, restBytes);
    c.carryBytes = restBytes;

    if (unpack) {
        // In place, front to back: packed sample i sits at n + 3i and becomes
        // bytes 4i..4i+3, which lie below every packed sample not yet read.
        const size_t nSamples = wholeBytes / 3;
        for (size_t i = 0; i < nSamples; ++i)
            UnpackS24(packed + 3 * i, 1, c.frames.data() + 4 * i);
    }
    return nFrames;
}

// Feeds nFrames (none: the flush) and collects everything that comes out.
int Resample(PcmConverter &c, const uint8_t *frames, size_t nFrames)
{
    const int inCount = static_cast<int>(nFrames);
    const int estimate = swr_get_out_samples(c.resampler, inCount);
    if (estimate < 0) {
        c.error = "libswresample could not size its output";
        return -1;
    }
    const size_t outChannels = static_cast<size_t>(c.output.nChannels);
    size_t capacity = static_cast<size_t>(estimate) + 1024;
    size_t produced = 0;
    const uint8_t *in[1] = {frames};
    for (bool first = true;; first = false) {
        c.converted.resize(capacity * outChannels);
        uint8_t *out[1] = {reinterpret_cast<uint8_t *>(c.converted.data() + produced * outChannels)};
        const int room = static_cast<int>(capacity - produced);
        // Input goes in with the first call only; later calls take out what
        // it buffered. A null input is the flush, so a stream passes its
        // (valid) pointer with a count of 0 instead.
        const int got = swr_convert(c.resampler, out, room, nFrames != 0 ? in : nullptr,
                                    first ? inCount : 0);
        if (got < 0) {
            c.error = "libswresample failed to convert";
            c.converted.clear();
            return -1;
        }
        produced += static_cast<size_t>(got);
        if (got < room)
            break;
        capacity += 1024;
    }
    c.converted.resize(produced * outChannels);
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
        converter.resampler = CreateResampler(ResamplerInputFormat(input.formatCode), input.nChannels,
                                              input.sampleRate, output.nChannels, output.sampleRate, &why, settings);
        if (converter.resampler == nullptr) {
            converter.error = why;
            return -1;
        }
    }
    converter.active = true;
    return 0;
}

int ConvertPcm(PcmConverter &converter, std::span<const uint8_t> bytes)
{
    converter.converted.clear();
    if (!converter.active) {
        converter.error = "no stream has been started";
        return -1;
    }
    const size_t nFrames = GatherFrames(converter, bytes);
    if (nFrames == 0)
        return 0;
    if (converter.passthrough) {
        const size_t nSamples = nFrames * static_cast<size_t>(converter.input.nChannels);
        converter.converted.resize(nSamples);
        std::memcpy(converter.converted.data(), converter.frames.data(), nSamples * sizeof(int16_t));
        return 0;
    }
    return Resample(converter, converter.frames.data(), nFrames);
}

int FlushPcmConverter(PcmConverter &converter)
{
    converter.converted.clear();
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
    converter.active = false;
    converter.passthrough = false;
    converter.carryBytes = 0;
    converter.converted.clear();
    converter.error.clear();
}
