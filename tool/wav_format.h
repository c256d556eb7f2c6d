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
    Unsupported, // a coding known not to be linear samples, or a width that libKMX cannot convert
};

// The name of a format tag known to code its samples in a way that is not
// linear PCM ("A-law", "IMA ADPCM", "MP3"...); null for every other tag.
const char *NonLinearTagName(uint32_t tag);

// Tags known not to be linear are refused; IEEE float (tag 3) is float of 32
// or 64 bits; every other tag (PCM, tag 0, a tag without a name, an
// extensible chunk of an unknown sub-format) is integer PCM of 8, 16, 24 or
// 32 bits, as its width says. The sub-format of an extensible chunk counts,
// not its format tag.
WavEncoding ClassifyEncoding(const WavFormat &format);

// Why a format is refused, for the failure line: "A-law (tag 6)", "mu-law
// (tag 7, extensible)", "12-bit PCM (tag 1)", "16-bit IEEE float (tag 3)",
// "12-bit samples (tag 4660)".
void DescribeUnsupported(const WavFormat &format, char *text, size_t capacity);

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

