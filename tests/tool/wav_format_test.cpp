/*
 * Pins three conversions of the WAV format code with tables of inputs and expected values: bit
 * width to sample code, floating-point sample to 32-bit integer, and format to encoding.
 */
#include "wav_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

TEST(SampleFormatCode, FromBitsPerSample)
{
    // 16, 32 and 8 have codes of their own, and the other widths here give 2. A code therefore
    // does not show that a width plays: 12 gives 2 like 24, yet ClassifyEncoding refuses 12.
    const struct {
        unsigned bits;
        int code;
    } cases[] = {{16, 0}, {32, 1}, {8, 3}, {24, 2}, {12, 2}, {64, 2}, {0, 2}};
    for (const auto &c : cases)
        EXPECT_EQ(SampleFormatCode(c.bits), c.code) << c.bits << " bits";
}

TEST(FloatSampleToS32, ScalesAndClamps)
{
    // The scale is 2^31: 0.5 gives 2^30 and 2^-31 gives 1. 1.0 would give 2^31, one more than
    // int32_t holds, so it is clamped to the maximum, while -1.0 lands exactly on the minimum. NaN
    // gives 0.
    const struct {
        double in;
        int32_t out;
    } cases[] = {
        {0.0, 0},
        {1.0, std::numeric_limits<int32_t>::max()},
        {-1.0, std::numeric_limits<int32_t>::min()},
        {0.5, 1 << 30},
        {-0.5, -(1 << 30)},
        {1.5, std::numeric_limits<int32_t>::max()},
        {-7.0, std::numeric_limits<int32_t>::min()},
        {std::numeric_limits<double>::infinity(), std::numeric_limits<int32_t>::max()},
        {-std::numeric_limits<double>::infinity(), std::numeric_limits<int32_t>::min()},
        {std::nan(""), 0},
        {1.0 / 2147483648.0, 1}, // one step of the output
        {-1.0 + 1.0 / 2147483648.0, std::numeric_limits<int32_t>::min() + 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(FloatSampleToS32(c.in), c.out) << c.in;
}

TEST(ClassifyEncoding, TagsAndWidths)
{
    const struct {
        uint32_t sampleTag;
        uint16_t bits;
        WavEncoding encoding;
    } cases[] = {
        {1, 8, WavEncoding::IntegerPcm},   {1, 16, WavEncoding::IntegerPcm}, {1, 24, WavEncoding::IntegerPcm},
        {1, 32, WavEncoding::IntegerPcm},  {1, 12, WavEncoding::Unsupported}, {1, 64, WavEncoding::Unsupported},
        {3, 32, WavEncoding::FloatPcm},    {3, 64, WavEncoding::FloatPcm},   {3, 24, WavEncoding::Unsupported},
        {6, 8, WavEncoding::Unsupported},  {7, 8, WavEncoding::Unsupported}, {2, 4, WavEncoding::Unsupported},
        {0x11, 4, WavEncoding::Unsupported}, {0x55, 16, WavEncoding::Unsupported}, {0x31, 16, WavEncoding::Unsupported},
        // Tags not known to be coded, and an extensible chunk of an unknown
        // sub-format (0), play by their width.
        {0, 16, WavEncoding::IntegerPcm}, {0x1234, 24, WavEncoding::IntegerPcm}, {0x1234, 8, WavEncoding::IntegerPcm},
        {0, 12, WavEncoding::Unsupported}, {0xFFFE, 16, WavEncoding::IntegerPcm},
    };
    for (const auto &c : cases) {
        // Zeroes the other fields, so a row's verdict rests on the tag and the width alone.
        WavFormat format{};
        format.sampleTag = c.sampleTag;
        format.bitsPerSample = c.bits;
        EXPECT_EQ(ClassifyEncoding(format), c.encoding) << "tag " << c.sampleTag << ", " << c.bits << " bits";
    }
}

} // namespace
