// The converter from a writer's PCM to the area's samples, fed as a WAV
// player feeds it: 2048-byte blocks that need not end on a frame, then the
// flush at the end of the stream.
#include "pcm_converter.h"
#include "signal_analysis.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <tuple>

namespace {

using namespace signal_analysis;

constexpr AreaFormat kArea{1, 11025};

// Every output of one stream fed in blocks of `blockBytes` (the sizes cycle),
// the flush's included. Fails the test when the converter fails.
std::vector<int16_t> ConvertStream(const PcmFormat &input, const std::vector<uint8_t> &bytes,
                                   std::vector<size_t> blockBytes = {2048}, size_t *heldBack = nullptr,
                                   AreaFormat area = kArea)
{
    PcmConverter converter;
    std::vector<int16_t> out;
    EXPECT_EQ(StartPcmConverter(converter, input, area), 0) << converter.error;
    size_t at = 0;
    for (size_t i = 0; at < bytes.size(); ++i) {
        const size_t n = std::min(blockBytes[i % blockBytes.size()], bytes.size() - at);
        EXPECT_EQ(ConvertPcm(converter, {bytes.data() + at, n}), 0) << converter.error;
        out.insert(out.end(), ConvertedSamples(converter).begin(), ConvertedSamples(converter).end());
        at += n;
    }
    EXPECT_EQ(FlushPcmConverter(converter), 0) << converter.error;
    if (heldBack != nullptr)
        *heldBack = converter.nConverted;
    out.insert(out.end(), ConvertedSamples(converter).begin(), ConvertedSamples(converter).end());
    ResetPcmConverter(converter);
    return out;
}

const char *CodeName(int32_t code)
{
    switch (code) {
    case 0: return "s16";
    case 1: return "s32";
    case 2: return "s24";
    default: return "u8";
    }
}

// Formats x channel counts x rates: the length comes out within a sample of
// the input's duration at 11025 Hz, and a 1 kHz sine in every channel keeps
// its frequency and level, with no click at any block boundary (a click or
// a wrong frequency would leave a large residual after the sine fit).
class ConversionTable : public testing::TestWithParam<std::tuple<int32_t, int32_t, int32_t>> {};

TEST_P(ConversionTable, KeepsLengthFrequencyAndLevel)
{
    const auto [code, nChannels, rate] = GetParam();
    const double level = 0.5; // -6 dBFS
    const size_t frames = static_cast<size_t>(rate) / 2;
    const std::vector<uint8_t> input = MakeSine(frames, nChannels, rate, 1000, level, code);
    const std::vector<int16_t> out = ConvertStream({code, nChannels, rate}, input);

    const double expected = static_cast<double>(frames) * kArea.sampleRate / rate;
    EXPECT_NEAR(static_cast<double>(out.size()), expected, 1.0);
    const SineFit fit = FitSine(out, kArea.sampleRate, 1000, 300);
    EXPECT_NEAR(ToDb(fit.amplitude / level), 0.0, 0.1);
    // 8-bit input carries its own quantisation noise, about -45 dB here.
    EXPECT_LT(fit.thdnDb, code == 3 ? -40.0 : -80.0);
}

std::string ConversionName(const testing::TestParamInfo<ConversionTable::ParamType> &param)
{
    return std::string(CodeName(std::get<0>(param.param))) + "_" + std::to_string(std::get<1>(param.param)) +
           "ch_" + std::to_string(std::get<2>(param.param));
}

INSTANTIATE_TEST_SUITE_P(FormatsChannelsRates, ConversionTable,
                         testing::Combine(testing::Values(3, 0, 2, 1), testing::Values(1, 2, 6, 8),
                                          testing::Values(8000, 11025, 32000, 44100, 48000, 96000, 192000)),
                         ConversionName);

// At the area's own rate nothing is resampled, so each format's value maps
// to a known 16-bit one: this pins the byte order, the sign and the 8-bit
// offset, and the unpacking of 24-bit samples.
TEST(ConvertPcm, MapsEachFormatsValuesAtTheAreasRate)
{
    struct Case {
        int32_t code;
        std::vector<uint8_t> bytes;
        std::vector<int16_t> expected;
    };
    const Case cases[] = {
        {3, {0x80, 0xFF, 0x00, 0x81, 0x7F}, {0, 32512, -32768, 256, -256}},
        {2, {0x00, 0x00, 0x00, 0x00, 0x34, 0x12, 0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F, 0x00, 0xFF, 0xFF},
         {0, 0x1234, -32768, 32767, -1}},
        {1, {0x00, 0x00, 0x34, 0x12, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0xFF, 0xFF},
         {0x1234, -32768, -1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(CodeName(c.code));
        EXPECT_EQ(ConvertStream({c.code, 1, kArea.sampleRate}, c.bytes), c.expected);
    }
}

// The float paths of the resampler may round a sample differently when it
// is fed in other pieces (they do on ARM's SIMD code, never on x86's):
// streams are the same when they have one length and differ by at most one
// step in at most 1 % of their samples. A frame lost, doubled or cut apart
// shows as far more.
testing::AssertionResult SameStream(const std::vector<int16_t> &a, const std::vector<int16_t> &b)
{
    if (a.size() != b.size())
        return testing::AssertionFailure() << "lengths " << a.size() << " and " << b.size();
    size_t offByOne = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const int d = std::abs(a[i] - b[i]);
        if (d > 1)
            return testing::AssertionFailure() << "sample " << i << ": " << a[i] << " and " << b[i];
        offByOne += d;
    }
    if (offByOne * 100 > a.size())
        return testing::AssertionFailure() << offByOne << " of " << a.size() << " samples differ by one";
    return testing::AssertionSuccess();
}

// A block may end anywhere inside a frame: however the stream is cut, what
// comes out is what one block gives.
TEST(ConvertPcm, SplitsAnywhereGiveTheBytesOfOneBlock)
{
    const std::vector<std::vector<size_t>> splits = {{1}, {7}, {2047}, {13, 2048, 5, 999}, {3, 1, 4, 1, 5, 9, 2, 6}};
    const PcmFormat formats[] = {{2, 6, 44100}, {1, 2, 48000}, {0, 1, 96000}, {0, 3, 22050}, {3, 1, 8000}, {0, 1, 11025}};
    for (const PcmFormat &format : formats) {
        const std::vector<uint8_t> input = MakeSine(4000, format.nChannels, format.sampleRate, 440, 0.7,
                                                    format.formatCode);
        const std::vector<int16_t> whole = ConvertStream(format, input, {input.size()});
        for (const auto &split : splits) {
            SCOPED_TRACE(testing::Message() << CodeName(format.formatCode) << " " << format.nChannels << "ch "
                                            << format.sampleRate << " Hz, first block " << split[0]);
            EXPECT_TRUE(SameStream(ConvertStream(format, input, split), whole));
        }
    }
}

// 16-bit data already in the area's format comes out bit for bit, at once
// and whatever the splits, for mono and for a stereo area.
TEST(ConvertPcm, PassesTheAreasOwnFormatThroughBitForBit)
{
    std::mt19937 random(7);
    std::vector<uint8_t> input(9001);
    for (uint8_t &b : input)
        b = static_cast<uint8_t>(random());
    for (const AreaFormat area : {AreaFormat{1, 11025}, AreaFormat{2, 11025}, AreaFormat{1, 48000}}) {
        const size_t frameBytes = 2 * static_cast<size_t>(area.nChannels);
        const size_t whole = input.size() / frameBytes * frameBytes;
        size_t heldBack = 99;
        const std::vector<int16_t> out =
            ConvertStream({0, area.nChannels, area.sampleRate}, input, {2048, 1, 3}, &heldBack, area);
        ASSERT_EQ(out.size() * 2, whole);
        EXPECT_EQ(std::memcmp(out.data(), input.data(), whole), 0);
        EXPECT_EQ(heldBack, 0u);
    }
}

// The resampler holds back the last milliseconds until the flush; without it
// the end of every file would be lost.
TEST(FlushPcmConverter, GivesTheHeldBackTail)
{
    const PcmFormat format{0, 2, 44100};
    const size_t frames = 44100;
    const std::vector<uint8_t> input = MakeSine(frames, 2, 44100, 1000, 0.5, 0);
    size_t heldBack = 0;
    const std::vector<int16_t> out = ConvertStream(format, input, {2048}, &heldBack);
    EXPECT_GT(heldBack, 20u); // the filter's delay: a few milliseconds
    EXPECT_NEAR(static_cast<double>(out.size()), frames / 4.0, 1.0);
    // The tail is the sine's end, not padding: its last 5 ms fit the sine.
    const size_t tail = 55;
    ASSERT_GE(out.size(), tail);
    const std::span<const int16_t> lastMs(out.end() - static_cast<std::ptrdiff_t>(tail), out.end());
    double peak = 0;
    for (int16_t s : lastMs)
        peak = std::max(peak, std::abs(s / kFullScale16));
    EXPECT_NEAR(peak, 0.5, 0.05);
}

// A stream shorter than the resampler's filter still comes out whole, at its
// duration: libswresample's own flush gave nothing for these.
TEST(FlushPcmConverter, ShortStreamsKeepTheirDuration)
{
    struct ShortStream {
        PcmFormat format;
        size_t frames;
    };
    const ShortStream streams[] = {
        {.format = {0, 2, 192000}, .frames = 700}, {.format = {0, 1, 96000}, .frames = 300},
        {.format = {0, 2, 44100}, .frames = 100},  {.format = {0, 1, 8000}, .frames = 10},
        {.format = {0, 2, 48000}, .frames = 1},
    };
    for (const ShortStream &stream : streams) {
        const std::vector<uint8_t> input =
            MakeSine(stream.frames, stream.format.nChannels, stream.format.sampleRate, 1000, 0.5, 0);
        const std::vector<int16_t> out = ConvertStream(stream.format, input);
        const double expected = static_cast<double>(stream.frames) * 11025 / stream.format.sampleRate;
        EXPECT_NEAR(static_cast<double>(out.size()), expected, 1.0) << stream.format.sampleRate;
        if (expected >= 10) {
            EXPECT_TRUE(std::any_of(out.begin(), out.end(), [](int16_t s) { return s != 0; }))
                << stream.format.sampleRate;
        }
    }
}

// Downmix to mono: a sine in any single channel of 2 to 8 comes out (every
// channel counts, the low-frequency one too), and the same sine in all of
// them keeps its level, so a full-scale mix cannot clip.
TEST(ConvertPcm, DownmixCountsEveryChannel)
{
    for (int32_t n = 2; n <= 8; ++n) {
        const std::vector<uint8_t> all = MakeSine(11025, n, 11025, 1000, 0.5, 0);
        EXPECT_NEAR(FitSine(ConvertStream({0, n, 11025}, all), 11025, 1000, 100).amplitude, 0.5, 0.005) << n;
        for (int32_t k = 0; k < n; ++k) {
            const std::vector<uint8_t> one = MakeSine(11025, n, 11025, 1000, 0.5, 0, 1u << k);
            const double gain = FitSine(ConvertStream({0, n, 11025}, one), 11025, 1000, 100).amplitude / 0.5;
            EXPECT_GT(gain, 0.09) << "channel " << k << " of " << n; // above -21 dB
        }
    }
}

// A stereo area gets a mono stream in both channels, and a stereo stream's
// channels stay apart.
TEST(ConvertPcm, FillsAStereoArea)
{
    const AreaFormat stereo{2, 11025};
    const std::vector<uint8_t> left = MakeSine(44100, 2, 44100, 1000, 0.5, 0, 1u);
    const std::vector<int16_t> out = ConvertStream({0, 2, 44100}, left, {2048}, nullptr, stereo);
    std::vector<int16_t> l, r;
    for (size_t i = 0; i + 1 < out.size(); i += 2)
        l.push_back(out[i]), r.push_back(out[i + 1]);
    EXPECT_NEAR(FitSine(l, 11025, 1000, 300).amplitude, 0.5, 0.005);
    EXPECT_LT(RmsDbfs(r, 300), -90.0);

    for (const int32_t rate : {11025, 48000}) { // 48 kHz: through the first stage's filter
        const std::vector<uint8_t> mono = MakeSine(static_cast<size_t>(rate), 1, rate, 1000, 0.5, 0);
        const std::vector<int16_t> both = ConvertStream({0, 1, rate}, mono, {2048}, nullptr, stereo);
        ASSERT_EQ(both.size(), 2u * 11025) << rate;
        for (size_t i = 0; i < both.size(); i += 2)
            ASSERT_EQ(both[i], both[i + 1]) << rate;
    }
}

TEST(ConvertPcm, RefusesWithoutAStream)
{
    PcmConverter converter;
    const uint8_t bytes[2] = {};
    EXPECT_EQ(ConvertPcm(converter, bytes), -1);
    EXPECT_EQ(FlushPcmConverter(converter), -1);
}

TEST(DescribeBadFormat, NamesWhatIsOutOfRange)
{
    struct Case {
        PcmFormat format;
        const char *mentions; // empty: valid
    };
    const Case cases[] = {
        {{0, 1, 8000}, ""},           {{3, 8, 192000}, ""},        {{2, 2, 44100}, ""},
        {{4, 1, 11025}, "format code"}, {{-1, 1, 11025}, "format code"}, {{0, 0, 11025}, "channel count"},
        {{0, 9, 11025}, "channel count"}, {{0, 1, 7999}, "sample rate"}, {{0, 1, 192001}, "sample rate"},
        {{0, 1, 0}, "sample rate"},
    };
    for (const Case &c : cases) {
        const std::string why = DescribeBadFormat(c.format);
        if (*c.mentions == '\0')
            EXPECT_TRUE(why.empty()) << why;
        else
            EXPECT_NE(why.find(c.mentions), std::string::npos) << why;
    }
    EXPECT_FALSE(DescribeBadAreaFormat({0, 11025}).empty());
    EXPECT_FALSE(DescribeBadAreaFormat({1, 0}).empty());
    EXPECT_TRUE(DescribeBadAreaFormat({1, 11025}).empty());
}

} // namespace
