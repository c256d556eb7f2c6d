#include "wav_format.h"

#include "kmx.h"

#include <endian.h>

#include <algorithm>
#include <cmath>
#include <cstring>

int SampleFormatCode(unsigned bitsPerSample)
{
    if (bitsPerSample == 16)
        return KMX_FORMAT_S16;
    if (bitsPerSample == 32)
        return KMX_FORMAT_S32;
    if (bitsPerSample == 8)
        return KMX_FORMAT_U8;
    return KMX_FORMAT_S24;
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

namespace {

// One loop per width, so that the compiler can keep each one tight.
template <typename Float, typename Bits>
size_t ConvertFloats(uint8_t *block, size_t count)
{
    // Output is never longer than input, so writing behind the read is safe.
    // le*toh/htole32 state the byte order and cost nothing on little-endian hosts.
    static_assert(sizeof(Float) == sizeof(Bits), "the float and its bits are one width");
    for (size_t i = 0; i < count; ++i) {
        Bits bits;
        std::memcpy(&bits, block + i * sizeof(Bits), sizeof(Bits));
        if constexpr (sizeof(Bits) == 8)
            bits = le64toh(bits);
        else
            bits = le32toh(bits);
        Float sample;
        std::memcpy(&sample, &bits, sizeof sample);
        auto value = static_cast<double>(sample);
        uint32_t out = htole32(static_cast<uint32_t>(FloatSampleToS32(value)));
        std::memcpy(block + i * 4, &out, 4);
    }
    return count * 4;
}

} // namespace

size_t ConvertFloatBlock(uint8_t *block, size_t bytes, unsigned floatBytes)
{
    if (floatBytes == 8)
        return ConvertFloats<double, uint64_t>(block, bytes / 8);
    return ConvertFloats<float, uint32_t>(block, bytes / 4);
}
