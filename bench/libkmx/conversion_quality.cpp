// Quality of the conversion chain from 44.1 kHz (and 48 kHz) stereo 16-bit
// to the area's 11025 Hz mono, for libKMX's settings and a few others
// measured beside them, fed as a WAV player feeds it (2048-byte blocks, then
// the flush):
//   level of a 5 kHz sine, what a 6 kHz and an 8 kHz sine leave (all of it
//   alias: both lie above the output's 5512.5 Hz Nyquist frequency), THD+N
//   of a 1 kHz sine at -1 dBFS, and the samples held back until the flush.
#include "pcm_converter.h"
#include "signal_analysis.h"

#include <cstdio>

namespace {

using namespace signal_analysis;

constexpr AreaFormat kArea{1, 11025};
constexpr double kLevel = 0.891250938; // -1 dBFS
constexpr size_t kSeconds = 5;

struct Chain {
    bool started = false; // false: this libswresample refused the settings
    std::vector<int16_t> out;
    size_t heldBack = 0; // samples that came out of the flush
};

Chain Convert(const ResamplerSettings &settings, int32_t inputRate, double frequency)
{
    PcmConverter converter;
    Chain chain;
    if (StartPcmConverter(converter, {0, 2, inputRate}, kArea, settings) != 0)
        return chain;
    chain.started = true;
    const std::vector<uint8_t> input =
        MakeSine(kSeconds * static_cast<size_t>(inputRate), 2, inputRate, frequency, kLevel, 0);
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
        {"libKMX: swr 72 taps, 0.99, beta 10", kResamplerSettings},
        {"swr 64 taps, cutoff 0.95, float", {"swr", AV_SAMPLE_FMT_FLTP, 64, 0.95, 0, 0}},
        {"swr 128 taps, cutoff 0.95, s16", {"swr", AV_SAMPLE_FMT_S16P, 128, 0.95, 0, 0}},
        {"swr 128 taps, 0.95, float (before)", {"swr", AV_SAMPLE_FMT_FLTP, 128, 0.95, 0, 0}},
        {"swr 64 taps, 0.99, kaiser beta 10", {"swr", AV_SAMPLE_FMT_FLTP, 64, 0.99, 0, 10}},
        {"swr 56 taps, 0.99, kaiser beta 10", {"swr", AV_SAMPLE_FMT_FLTP, 56, 0.99, 0, 10}},
        {"swr defaults", {"swr", AV_SAMPLE_FMT_NONE, 0, 0, 0, 0}},
        {"soxr, float inside (libKMX before)", {"soxr", AV_SAMPLE_FMT_FLTP, 0, 0, 0, 0}},
        {"soxr, s16 inside", {"soxr", AV_SAMPLE_FMT_S16P, 0, 0, 0, 0}},
    };
    const size_t skip = 2048; // start-up and end transients
    for (const int32_t rate : {44100, 48000}) {
        std::printf("%d Hz stereo s16 -> 11025 Hz mono, 2048-byte blocks, sines at -1 dBFS in both channels\n",
                    rate);
        std::printf("%-36s %10s %10s %10s %10s %10s %10s\n", "settings", "5k gain dB", "6k dBFS", "8k dBFS",
                    "1k THD+N", "held back", "length");
        for (const Candidate &c : candidates) {
            const Chain k5 = Convert(c.settings, rate, 5000);
            std::printf("%-36s", c.name);
            if (!k5.started) {
                std::printf(" not available in this libswresample\n");
                continue;
            }
            const Chain k6 = Convert(c.settings, rate, 6000);
            const Chain k8 = Convert(c.settings, rate, 8000);
            const Chain k1 = Convert(c.settings, rate, 1000);
            PrintDb(ToDb(FitSine(k5.out, kArea.sampleRate, 5000, skip).amplitude / kLevel));
            PrintDb(RmsDbfs(k6.out, skip));
            PrintDb(RmsDbfs(k8.out, skip));
            PrintDb(FitSine(k1.out, kArea.sampleRate, 1000, skip).thdnDb);
            std::printf(" %10zu %10zu\n", k1.heldBack, k1.out.size());
        }
        std::printf("expected length: %zu\n\n", kSeconds * static_cast<size_t>(kArea.sampleRate));
    }
    return 0;
}
