// Quality of the conversion chain from 44.1 kHz stereo 16-bit to the area's
// 11025 Hz mono, for libKMX's settings and a few others measured beside
// them, fed as a WAV player feeds it (2048-byte blocks, then the flush):
//   level of a 5 kHz sine, what a 6 kHz and an 8 kHz sine leave (all of it
//   alias: both lie above the output's 5512.5 Hz Nyquist frequency), THD+N
//   of a 1 kHz sine at -1 dBFS, and the samples held back until the flush.
#include "pcm_converter.h"
#include "signal_analysis.h"

#include <cstdio>

namespace {

using namespace signal_analysis;

constexpr int32_t kInputRate = 44100;
constexpr AreaFormat kArea{1, 11025};
constexpr double kLevel = 0.891250938; // -1 dBFS
constexpr size_t kInputFrames = 5 * kInputRate;

struct Chain {
    std::vector<int16_t> out;
    size_t heldBack = 0; // samples that came out of the flush
};

Chain Convert(const ResamplerSettings &settings, double frequency)
{
    PcmConverter converter;
    Chain chain;
    if (StartPcmConverter(converter, {0, 2, kInputRate}, kArea, settings) != 0) {
        std::fprintf(stderr, "cannot start: %s\n", converter.error.c_str());
        return chain;
    }
    const std::vector<uint8_t> input = MakeSine(kInputFrames, 2, kInputRate, frequency, kLevel, 0);
    for (size_t at = 0; at < input.size(); at += 2048) {
        const size_t n = std::min<size_t>(2048, input.size() - at);
        ConvertPcm(converter, {input.data() + at, n});
        chain.out.insert(chain.out.end(), ConvertedSamples(converter).begin(), ConvertedSamples(converter).end());
    }
    FlushPcmConverter(converter);
    chain.heldBack = converter.nConverted;
    chain.out.insert(chain.out.end(), ConvertedSamples(converter).begin(), ConvertedSamples(converter).end());
    ResetPcmConverter(converter);
    return chain;
}

void PrintDb(double db)
{
    if (std::isinf(db))
        std::printf(" %10s", "silent");
    else
        std::printf(" %10.2f", db);
}

} // namespace

int main()
{
    struct Candidate {
        const char *name;
        ResamplerSettings settings;
    };
    const Candidate candidates[] = {
        {"libKMX: soxr, float inside", kResamplerSettings},
        {"soxr, precision 28, float", {"soxr", AV_SAMPLE_FMT_FLTP, 0, 0, 28}},
        {"soxr, s16 inside", {"soxr", AV_SAMPLE_FMT_S16P, 0, 0, 0}},
        {"swr defaults", {"swr", AV_SAMPLE_FMT_NONE, 0, 0, 0}},
        {"swr 128 taps, cutoff 0.95, float", {"swr", AV_SAMPLE_FMT_FLTP, 128, 0.95, 0}},
    };
    const size_t skip = 2048; // start-up and end transients
    std::printf("44100 Hz stereo s16 -> 11025 Hz mono, 2048-byte blocks, sines at -1 dBFS in both channels\n");
    std::printf("%-34s %10s %10s %10s %10s %10s %10s\n", "settings", "5k gain dB", "6k dBFS", "8k dBFS",
                "1k THD+N", "held back", "length");
    for (const Candidate &c : candidates) {
        const Chain k5 = Convert(c.settings, 5000);
        const Chain k6 = Convert(c.settings, 6000);
        const Chain k8 = Convert(c.settings, 8000);
        const Chain k1 = Convert(c.settings, 1000);
        std::printf("%-34s", c.name);
        PrintDb(ToDb(FitSine(k5.out, kArea.sampleRate, 5000, skip).amplitude / kLevel));
        PrintDb(RmsDbfs(k6.out, skip));
        PrintDb(RmsDbfs(k8.out, skip));
        PrintDb(FitSine(k1.out, kArea.sampleRate, 1000, skip).thdnDb);
        std::printf(" %10zu %10zu\n", k1.heldBack, k1.out.size());
    }
    std::printf("expected length: %zu\n", kInputFrames / 4);
    return 0;
}
