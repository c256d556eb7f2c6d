// What playwav hands to KMX_WritePCM for a file's format: the sample-width
// code, and whether the samples are integers as stored or floats that the tool
// converts first.
#pragma once

#include "riff_walk.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

// SampleFormatCode of KMX_WritePCM, from bits per sample: 16 → KMX_FORMAT_S16,
// 32 → KMX_FORMAT_S32, 8 → KMX_FORMAT_U8, any other width → KMX_FORMAT_S24.
int SampleFormatCode(unsigned bitsPerSample);

enum class WavEncoding {
    IntegerPcm,  // written as stored
    FloatPcm,    // 32- or 64-bit IEEE floats, converted to 32-bit integers (KMX_FORMAT_S32)
    Unsupported, // A-law, µ-law, ADPCM..., and widths that libKMX cannot convert
};

// Integer PCM of 8, 16, 24 or 32 bits, floats of 32 or 64 bits; the sample tag
// of an extensible chunk counts, not its format tag.
WavEncoding ClassifyEncoding(const WavFormat &format);

// Converts the whole little-endian floats at the start of `block` in place to
// little-endian 32-bit signed integers: full scale is ±1.0, values beyond it
// are clamped, NaN becomes 0. `floatBytes` is 4 or 8. A partial float at the
// end is dropped. Returns the number of bytes of integers now in the block.
size_t ConvertFloatBlock(uint8_t *block, size_t bytes, unsigned floatBytes);

// One float sample, full scale ±1.0, to a 32-bit integer; inline, so that the
// block loop compiles to straight-line code.
inline int32_t FloatSampleToS32(double value)
{
    constexpr double kFullScale = 2147483648.0; // 2^31
    // Branch-free, so that the block loop stays tight: NaN to 0, clamp, then
    // round half away from zero and convert with truncation.
    double scaled = value == value ? value * kFullScale : 0.0;
    scaled = std::min(std::max(scaled, -kFullScale), kFullScale - 1.0);
    return static_cast<int32_t>(scaled + std::copysign(0.5, scaled));
}

