/*
 * Decides from a parsed WavFormat whether its samples can go to KMX_WritePCM, and rewrites float
 * samples as integers that can. ClassifyEncoding and DescribeUnsupported both look the tag up
 * through NonLinearTagName, so one table entry both refuses a coding and names it in the failure
 * line. SampleFormatCode refuses nothing itself: it relies on ClassifyEncoding having passed the
 * width first. No state is kept between calls.
 */
#include "wav_format.h"

#include "kmx.h"

#include <endian.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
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

const char *NonLinearTagName(uint32_t tag)
{
    static const struct {
        uint32_t tag;
        const char *name;
    } kNonLinear[] = {
        {kWaveTagAdpcm, "MS ADPCM"},
        {kWaveTagALaw, "A-law"},
        {kWaveTagMuLaw, "mu-law"},
        {0x0010, "OKI ADPCM"},
        {kWaveTagImaAdpcm, "IMA ADPCM"},
        {0x0014, "G.723 ADPCM"},
        {0x0020, "Yamaha ADPCM"},
        {0x0022, "TrueSpeech"},
        {0x0031, "GSM 6.10"},
        {0x0040, "G.721 ADPCM"},
        {kWaveTagMpeg, "MPEG"},
        {kWaveTagMp3, "MP3"},
        {0x0064, "G.726 ADPCM"},
        {0x0092, "AC-3 over S/PDIF"},
        {0x00FF, "AAC"},
        {0x0160, "WMA 1"},
        {0x0161, "WMA 2"},
        {0x0200, "Creative ADPCM"},
        {0x2000, "AC-3"},
        {0x2001, "DTS"},
        {0xF1AC, "FLAC"},
    };
    for (const auto &entry : kNonLinear)
        if (entry.tag == tag)
            return entry.name;
    return nullptr;
}

WavEncoding ClassifyEncoding(const WavFormat &format)
{
    const unsigned bits = format.bitsPerSample;
    // Tested before the width, since 8-bit A-law would otherwise pass below as 8-bit integer PCM.
    if (NonLinearTagName(format.sampleTag) != nullptr)
        return WavEncoding::Unsupported;
    // A float tag is settled here either way, so 32-bit floats never reach the integer test, which
    // would accept their width.
    if (format.sampleTag == kWaveTagFloat)
        return bits == 32 || bits == 64 ? WavEncoding::FloatPcm : WavEncoding::Unsupported;
    // libKMX takes 8-bit unsigned, 16-, 24- (packed) and 32-bit signed.
    if (bits == 8 || bits == 16 || bits == 24 || bits == 32)
        return WavEncoding::IntegerPcm;
    return WavEncoding::Unsupported;
}

void DescribeUnsupported(const WavFormat &format, char *text, size_t capacity)
{
    const unsigned tag = static_cast<unsigned>(format.sampleTag);
    const bool extensible = format.formatTag == kWaveTagExtensible;
    const char *name = NonLinearTagName(format.sampleTag);
    if (name != nullptr) {
        snprintf(text, capacity, "%s (tag %u%s)", name, tag, extensible ? ", extensible" : "");
        return;
    }
    // Only an extensible chunk is worded this way; a plain chunk with tag 0 and 12 bits goes on to
    // "12-bit samples (tag 0)".
    if (extensible && format.sampleTag == 0) {
        snprintf(text, capacity, "%u-bit samples (extensible, of an unknown or missing sub-format)",
                 format.bitsPerSample);
        return;
    }
    const char *kind = tag == kWaveTagPcm ? "PCM" : tag == kWaveTagFloat ? "IEEE float" : "samples";
    snprintf(text, capacity, "%u-bit %s (tag %u%s)", format.bitsPerSample, kind, tag, extensible ? ", extensible" : "");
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
        // Copied through memcpy because the block is plain bytes with no promised alignment. For
        // doubles, sample 1 is read from bytes 8 to 15 and written to bytes 4 to 7, which are
        // already consumed.
        std::memcpy(&bits, block + i * sizeof(Bits), sizeof(Bits));
        if constexpr (sizeof(Bits) == 8)
            bits = le64toh(bits);
        else
            bits = le32toh(bits);
        Float sample;
        std::memcpy(&sample, &bits, sizeof sample);
        // Widened first because the upper clamp, 2147483647, is exact in a double but not in a
        // float: 1.0 becomes 2147483647, 0.5 becomes 1073741824.
        auto value = static_cast<double>(sample);
        uint32_t out = htole32(static_cast<uint32_t>(FloatSampleToS32(value)));
        std::memcpy(block + i * 4, &out, 4);
    }
    return count * 4;
}

} // namespace

size_t ConvertFloatBlock(uint8_t *block, size_t bytes, unsigned floatBytes)
{
    // The division drops a partial sample: 20 bytes of doubles give 2 samples and a result of 8.
    // Any width but 8 is taken as 4.
    if (floatBytes == 8)
        return ConvertFloats<double, uint64_t>(block, bytes / 8);
    return ConvertFloats<float, uint32_t>(block, bytes / 4);
}
