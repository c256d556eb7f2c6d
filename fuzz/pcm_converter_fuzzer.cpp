// libKMX's conversion with random formats, channel counts, rates and block
// splits. Each stream is converted twice, split at random points and in one
// block: the two must give the same samples, whole frames of the area, about
// as many as the rates say. 16-bit data at the area's own format must come
// out bit for bit.
#include "pcm_converter.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void Require(bool condition, const char *what)
{
    if (!condition) {
        std::fprintf(stderr, "converter fuzzer: %s\n", what);
        std::abort();
    }
}

constexpr int32_t kRates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 192000};

int32_t PickRate(FuzzedDataProvider &input)
{
    switch (input.ConsumeIntegralInRange<int>(0, 3)) {
    case 0: // any value, valid or not
        return input.ConsumeIntegral<int32_t>();
    case 1: // any valid value
        return input.ConsumeIntegralInRange<int32_t>(kMinSampleRate, kMaxSampleRate);
    default:
        return input.PickValueInArray(kRates);
    }
}

PcmFormat PickFormat(FuzzedDataProvider &input)
{
    PcmFormat format{};
    format.formatCode = input.ConsumeIntegralInRange<int32_t>(-1, 4);
    format.nChannels = input.ConsumeIntegralInRange<int32_t>(0, kMaxChannels + 1);
    format.sampleRate = PickRate(input);
    return format;
}

AreaFormat PickAreaFormat(FuzzedDataProvider &input)
{
    AreaFormat format{};
    format.nChannels = input.ConsumeIntegralInRange<int32_t>(1, 2);
    format.sampleRate = input.ConsumeBool() ? 11025 : input.PickValueInArray(kRates);
    return format;
}

// Converts `bytes` in blocks whose sizes come from `splits` (one block when
// empty), then flushes; returns every sample that came out.
std::vector<int16_t> ConvertStream(const PcmFormat &format, const AreaFormat &area, const std::vector<uint8_t> &bytes,
                                   const std::vector<size_t> &splits)
{
    PcmConverter converter;
    Require(StartPcmConverter(converter, format, area) == 0, "a valid format was refused");
    Require(ConverterMatches(converter, format, area), "the converter does not hold the stream it started");
    std::vector<int16_t> out;
    size_t done = 0;
    size_t next = 0;
    while (done < bytes.size()) {
        size_t block = splits.empty() ? bytes.size() : splits[next++ % splits.size()];
        if (block > bytes.size() - done)
            block = bytes.size() - done;
        Require(ConvertPcm(converter, ConstView<uint8_t>(bytes.data() + done, block)) == 0,
                "a block of a valid stream failed");
        Require(ConvertedSamples(converter).size() % static_cast<size_t>(area.nChannels) == 0,
                "a call gave a partial frame of the area");
        out.insert(out.end(), ConvertedSamples(converter).begin(), ConvertedSamples(converter).end());
        done += block;
    }
    Require(FlushPcmConverter(converter) == 0, "the flush failed");
    Require(ConvertedSamples(converter).size() % static_cast<size_t>(area.nChannels) == 0, "the flush gave a partial frame");
    out.insert(out.end(), ConvertedSamples(converter).begin(), ConvertedSamples(converter).end());
    ResetPcmConverter(converter);
    return out;
}

void CheckStream(FuzzedDataProvider &input)
{
    const PcmFormat format = PickFormat(input);
    const AreaFormat area = PickAreaFormat(input);
    std::vector<size_t> splits(input.ConsumeIntegralInRange<size_t>(0, 6));
    for (size_t &split : splits)
        split = input.ConsumeIntegralInRange<size_t>(1, 2048);
    const std::vector<uint8_t> bytes = input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 16384));

    if (!DescribeBadFormat(format).empty()) {
        PcmConverter converter;
        Require(ConvertPcm(converter, bytes) == -1, "a converter without a stream converted");
        return;
    }
    const std::vector<int16_t> split = ConvertStream(format, area, bytes, splits);
    const std::vector<int16_t> whole = ConvertStream(format, area, bytes, {});
    Require(split == whole, "splitting the blocks changed the samples");

    const size_t frameBytes = BytesPerSample(format.formatCode) * static_cast<size_t>(format.nChannels);
    const size_t inFrames = bytes.size() / frameBytes;
    const size_t outFrames = whole.size() / static_cast<size_t>(area.nChannels);
    if (format.formatCode == kFormatS16 && format.nChannels == area.nChannels && format.sampleRate == area.sampleRate) {
        Require(outFrames == inFrames && (whole.empty() || std::memcmp(whole.data(), bytes.data(), whole.size() * 2) == 0),
                "the area's own format did not pass through bit for bit");
        return;
    }
    const double expected = static_cast<double>(inFrames) * area.sampleRate / format.sampleRate;
    const double slack = 2.0 + expected / 1000.0;
    Require(static_cast<double>(outFrames) >= expected - slack && static_cast<double>(outFrames) <= expected + slack,
            "the stream's length does not follow the rates");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider input(data, size);
    // Up to three streams one after the other, as a writer that changes format does.
    for (int stream = 0; stream < 3 && input.remaining_bytes() > 0; ++stream)
        CheckStream(input);
    return 0;
}
