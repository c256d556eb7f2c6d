#include "wav_format.h"

#include "little_endian.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

int SampleFormatCode(unsigned bitsPerSample)
{
    if (bitsPerSample == 16)
        return 0;
    if (bitsPerSample == 32)
        return 1;
    if (bitsPerSample == 8)
        return 3;
    return 2;
}

WavEncoding ClassifyEncoding(const WavFormat &format)
{
    unsigned bits = format.bitsPerSample;
    switch (format.sampleTag) {
    case kWaveTagPcm:
        // libKMX takes 8-bit unsigned, 16-, 24- (packed) and 32-bit signed.
        if (bits == 8 || bits == 16 || bits == 24 || bits == 32)
            return WavEncoding::IntegerPcm;
        return WavEncoding::Unsupported;
    case kWaveTagFloat:
        if (bits == 32 || bits == 64)
            return WavEncoding::FloatPcm;
        return WavEncoding::Unsupported;
    default:
        return WavEncoding::Unsupported;
    }
}

int32_t FloatSampleToS32(double value)
{
    constexpr double kFullScale = 2147483648.0; // 2^31
    if (std::isnan(value))
        return 0;
    double scaled = std::nearbyint(value * kFullScale);
    if (scaled >= kFullScale)
        return std::numeric_limits<int32_t>::max();
    if (scaled <= -kFullScale)
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(scaled);
}

size_t ConvertFloatBlock(uint8_t *block, size_t bytes, unsigned floatBytes)
{
    size_t count = bytes / floatBytes;
    // Output is never longer than input, so writing behind the read is safe.
    for (size_t i = 0; i < count; ++i) {
        const uint8_t *in = block + i * floatBytes;
        double value = floatBytes == 8 ? std::bit_cast<double>(ReadLe64(in))
                                       : static_cast<double>(std::bit_cast<float>(ReadLe32(in)));
        WriteLe32(block + i * 4, static_cast<uint32_t>(FloatSampleToS32(value)));
    }
    return count * 4;
}
