// Quality of the conversion chain from 44.1 kHz (and 48 and 96 kHz) stereo
// 16-bit to the area's 11025 Hz mono, for libKMX's settings and a few others
// measured beside them, fed as a WAV player feeds it (2048-byte blocks, then
// the flush):
//   level of a 5 kHz sine, what a 6 kHz and an 8 kHz sine leave (all of it
//   alias: both lie above the output's 5512.5 Hz Nyquist frequency), THD+N
//   of a 1 kHz sine at -1 dBFS, the samples held back until the flush, the
//   length, and the loudest alias of any tone from 6 kHz up.
#include "pcm_converter.h"
#include "signal_analysis.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <algorithm>
#include <limits>
#include <numbers>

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

// A sine at -1 dBFS at `frequency`, rounded to 16 bits with noise of 0.8
// step RMS when `noise`.
Chain Convert(const ResamplerSettings &settings, int32_t inputRate, double frequency, size_t seconds = kSeconds,
              bool noise = false)
{
    PcmConverter converter;
    Chain chain;
    if (StartPcmConverter(converter, {0, 2, inputRate}, kArea, settings) != 0)
        return chain;
    chain.started = true;
    const size_t frames = seconds * static_cast<size_t>(inputRate);
    std::vector<uint8_t> input = MakeSine(frames, 2, inputRate, frequency, kLevel, 0);
    if (noise) {
        // Rounded with noise: the rounding then leaves noise, not harmonics
        // of a tone whose period divides the rate (21 kHz at 48 kHz repeats
        // every 16 samples, its rounding sits at multiples of 3 kHz).
        std::mt19937 random(1);
        std::uniform_real_distribution<double> uniform(-1.0, 1.0);
        for (size_t i = 0; i < frames; ++i) {
            const double v = kLevel * kFullScale16 *
                             std::sin(2 * std::numbers::pi * frequency * static_cast<double>(i) / inputRate);
            for (size_t ch = 0; ch < 2; ++ch) {
                const double n = uniform(random) + uniform(random); // two steps' spread, 0.8 RMS
                const auto sample = static_cast<int16_t>(std::clamp(std::lround(v + n), -32768L, 32767L));
                std::memcpy(&input[4 * i + 2 * ch], &sample, 2);
            }
        }
    }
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

// Where a tone at `frequency` lands after sampling at `rate`.
double Fold(double frequency, double rate)
{
    const double f = std::fmod(frequency, rate);
    return f > rate / 2 ? rate - f : f;
}

// Every tone from 6 kHz to just below the input's Nyquist frequency, 100 Hz
// apart (300 Hz above 24 kHz), for 2 s: the loudest alias, as the level of a
// sine fitted where the tone lands in the output, straight or through the
// first stage's rate. (The RMS of the whole output would also count the
// input's own 16-bit rounding, which for a tone that divides the rate evenly
// is a set of harmonics at -98 dBFS and not the converter's.) The input is
// rounded with noise, so that the output's rounding spreads as noise
// instead of zeroing an alias below half a step (-96 dBFS): the fit then sees
// aliases down to about -125 dBFS.
struct WorstAlias {
    double dbfs = -std::numeric_limits<double>::infinity();
    double frequency = 0;
};

WorstAlias SweepAliases(const ResamplerSettings &settings, int32_t inputRate)
{
    const double stageRate = inputRate / DecimationFactor(inputRate, kArea.sampleRate, settings);
    WorstAlias worst;
    for (double frequency = 6000; frequency < inputRate / 2.0 - 50; frequency += frequency < 24000 ? 100 : 300) {
        const Chain chain = Convert(settings, inputRate, frequency, 2, true);
        for (const double lands : {Fold(frequency, kArea.sampleRate), Fold(Fold(frequency, stageRate), kArea.sampleRate)}) {
            const double dbfs = ToDb(FitSine(chain.out, kArea.sampleRate, lands, 2048).amplitude);
            if (dbfs > worst.dbfs || worst.frequency == 0) {
                worst.dbfs = dbfs;
                worst.frequency = frequency;
            }
        }
    }
    return worst;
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
        {"libKMX: 15 at 0.96 beta 12, then 71", kResamplerSettings},
        {"15 at 0.96 beta 12, then 72", {"swr", AV_SAMPLE_FMT_FLTP, 72, 0.99, 0, 10, 15, 0.96, 12}},
        {"one stage: 72 at 0.99 beta 10", {"swr", AV_SAMPLE_FMT_FLTP, 72, 0.99, 0, 10, 0, 0, 0}},
        {"13 at 0.96 beta 12, then 71", {"swr", AV_SAMPLE_FMT_FLTP, 71, 0.99, 0, 10, 13, 0.96, 12}},
        {"15 at 0.96 beta 10, then 71", {"swr", AV_SAMPLE_FMT_FLTP, 71, 0.99, 0, 10, 15, 0.96, 10}},
        {"19 at 0.96 beta 13, then 71", {"swr", AV_SAMPLE_FMT_FLTP, 71, 0.99, 0, 10, 19, 0.96, 13}},
        {"15 at 0.96 beta 12, then 64", {"swr", AV_SAMPLE_FMT_FLTP, 64, 0.99, 0, 10, 15, 0.96, 12}},
        {"15 at 0.96 beta 12, then 56", {"swr", AV_SAMPLE_FMT_FLTP, 56, 0.99, 0, 10, 15, 0.96, 12}},
        {"swr 64 taps, cutoff 0.95, float", {"swr", AV_SAMPLE_FMT_FLTP, 64, 0.95, 0, 0, 0, 0, 0}},
        {"swr 128 taps, cutoff 0.95, s16", {"swr", AV_SAMPLE_FMT_S16P, 128, 0.95, 0, 0, 0, 0, 0}},
        {"swr 128 taps, 0.95, float (before)", {"swr", AV_SAMPLE_FMT_FLTP, 128, 0.95, 0, 0, 0, 0, 0}},
        {"swr 64 taps, 0.99, kaiser beta 10", {"swr", AV_SAMPLE_FMT_FLTP, 64, 0.99, 0, 10, 0, 0, 0}},
        {"swr 56 taps, 0.99, kaiser beta 10", {"swr", AV_SAMPLE_FMT_FLTP, 56, 0.99, 0, 10, 0, 0, 0}},
        {"swr defaults", {"swr", AV_SAMPLE_FMT_NONE, 0, 0, 0, 0, 0, 0, 0}},
        {"soxr, float inside (libKMX before)", {"soxr", AV_SAMPLE_FMT_FLTP, 0, 0, 0, 0, 0, 0, 0}},
        {"soxr, s16 inside", {"soxr", AV_SAMPLE_FMT_S16P, 0, 0, 0, 0, 0, 0, 0}},
    };
    const size_t skip = 2048; // start-up and end transients
    for (const int32_t rate : {44100, 48000, 96000}) {
        std::printf("%d Hz stereo s16 -> 11025 Hz mono, 2048-byte blocks, sines at -1 dBFS in both channels\n",
                    rate);
        std::printf("%-36s %10s %10s %10s %10s %10s %10s %17s\n", "settings", "5k gain dB", "6k dBFS", "8k dBFS",
                    "1k THD+N", "held back", "length", "loudest alias dBFS");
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
            std::printf(" %10zu %10zu", k1.heldBack, k1.out.size());
            const WorstAlias worst = SweepAliases(c.settings, rate);
            PrintDb(worst.dbfs);
            std::printf(" at %5.0f Hz\n", worst.frequency);
        }
        std::printf("expected length: %zu\n\n", kSeconds * static_cast<size_t>(kArea.sampleRate));
    }
    return 0;
}
