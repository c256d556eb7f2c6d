// What libKMX's conversion costs over libswresample itself: 60 s of 44.1 kHz
// stereo 16-bit input in 2048-byte blocks to the area's 11025 Hz mono, once
// through the PcmConverter (carry, passthrough test, output collection) and
// once through a bare swr_convert loop with the same settings, and once
// through the converter with soxr in place of libswresample's own engine
// (what libKMX used before it ran swr everywhere), in the same run. Prints
// the speed of the converter as a ratio of the bare loop's, and the cost of
// libKMX's engine as a ratio of soxr's.
#include "pcm_converter.h"
#include "resampler.h"
#include "signal_analysis.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

extern "C" {
#include <libswresample/swresample.h>
}

namespace {

constexpr int32_t kRate = 44100;
constexpr size_t kBlockBytes = 2048;
constexpr size_t kFrameBytes = 4;

// 60 s of a 997 Hz sine at `rate` with `channels`.
const std::vector<uint8_t> &Input(int32_t rate, int32_t channels)
{
    static std::map<std::pair<int32_t, int32_t>, std::vector<uint8_t>> inputs;
    std::vector<uint8_t> &input = inputs[{rate, channels}];
    if (input.empty())
        input = signal_analysis::MakeSine(60 * static_cast<size_t>(rate), channels, rate, 997, 0.5, 0);
    return input;
}

void BareSwrConvert(benchmark::State &state)
{
    const std::vector<uint8_t> &input = Input(kRate, 2);
    std::vector<int16_t> out(4096);
    size_t produced = 0;
    for (auto _ : state) {
        const char *why = nullptr;
        SwrContext *swr = CreateResampler(AV_SAMPLE_FMT_S16, 2, kRate, 1, 11025, &why);
        produced = 0;
        for (size_t at = 0; at < input.size(); at += kBlockBytes) {
            const uint8_t *in[1] = {input.data() + at};
            uint8_t *o[1] = {reinterpret_cast<uint8_t *>(out.data())};
            const int frames = static_cast<int>(std::min(kBlockBytes, input.size() - at) / kFrameBytes);
            produced += static_cast<size_t>(swr_convert(swr, o, static_cast<int>(out.size()), in, frames));
        }
        uint8_t *o[1] = {reinterpret_cast<uint8_t *>(out.data())};
        produced += static_cast<size_t>(swr_convert(swr, o, static_cast<int>(out.size()), nullptr, 0));
        benchmark::DoNotOptimize(out.data());
        FreeResampler(swr);
    }
    state.counters["samples_out"] = static_cast<double>(produced);
}

void RunConverter(benchmark::State &state, const ResamplerSettings &settings, int32_t rate = kRate,
                  int32_t channels = 2)
{
    const std::vector<uint8_t> &input = Input(rate, channels);
    PcmConverter converter;
    size_t produced = 0;
    for (auto _ : state) {
        if (StartPcmConverter(converter, {0, channels, rate}, {1, 11025}, settings) != 0) {
            state.SkipWithError(converter.error.c_str());
            break;
        }
        produced = 0;
        for (size_t at = 0; at < input.size(); at += kBlockBytes) {
            ConvertPcm(converter, {input.data() + at, std::min(kBlockBytes, input.size() - at)});
            produced += converter.nConverted;
            benchmark::DoNotOptimize(converter.buffer.data());
        }
        FlushPcmConverter(converter);
        produced += converter.nConverted;
    }
    ResetPcmConverter(converter);
    state.counters["samples_out"] = static_cast<double>(produced);
}

// libKMX's settings without the first stage that divides the rate: the sharp
// filter at the input's rate, as libKMX had it before.
ResamplerSettings SingleStage()
{
    ResamplerSettings settings = kResamplerSettings;
    settings.decimationFilterSize = 0;
    settings.decimationCutoff = 0;
    settings.decimationKaiserBeta = 0;
    return settings;
}

// libKMX's chain before the first stage: a downmix into packed float at the
// input's rate (for more than one input channel), then the sharp filter at
// the input's rate, in a bare loop (the converter's own work beside
// libswresample's costs nothing measurable, see BareSwrConvert).
void ChainBefore(benchmark::State &state, int32_t rate, int32_t channels)
{
    const std::vector<uint8_t> &input = Input(rate, channels);
    const size_t frameBytes = 2 * static_cast<size_t>(channels);
    std::vector<float> mixed(kBlockBytes);
    std::vector<int16_t> out(4096);
    size_t produced = 0;
    for (auto _ : state) {
        const char *why = nullptr;
        SwrContext *downmix = channels > 1 ? CreateResampler(AV_SAMPLE_FMT_S16, channels, rate, 1, rate, &why,
                                                             SingleStage(), AV_SAMPLE_FMT_FLT)
                                           : nullptr;
        SwrContext *swr = CreateResampler(channels > 1 ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_S16, 1, rate, 1, 11025,
                                          &why, SingleStage());
        produced = 0;
        for (size_t at = 0; at < input.size(); at += kBlockBytes) {
            const uint8_t *in[1] = {input.data() + at};
            int frames = static_cast<int>(std::min(kBlockBytes, input.size() - at) / frameBytes);
            if (downmix != nullptr) {
                uint8_t *m[1] = {reinterpret_cast<uint8_t *>(mixed.data())};
                frames = swr_convert(downmix, m, frames, in, frames);
                in[0] = m[0];
            }
            uint8_t *o[1] = {reinterpret_cast<uint8_t *>(out.data())};
            produced += static_cast<size_t>(swr_convert(swr, o, static_cast<int>(out.size()), in, frames));
        }
        benchmark::DoNotOptimize(out.data());
        FreeResampler(downmix);
        FreeResampler(swr);
    }
    state.counters["samples_out"] = static_cast<double>(produced);
}

void LibKmxConverter(benchmark::State &state) { RunConverter(state, kResamplerSettings); }
void SingleStageConverter(benchmark::State &state) { RunConverter(state, SingleStage()); }
void StereoBefore(benchmark::State &state) { ChainBefore(state, kRate, 2); }
void LibKmxMono(benchmark::State &state) { RunConverter(state, kResamplerSettings, kRate, 1); }
void MonoBefore(benchmark::State &state) { ChainBefore(state, kRate, 1); }
void LibKmx48k(benchmark::State &state) { RunConverter(state, kResamplerSettings, 48000); }
void Stereo48kBefore(benchmark::State &state) { ChainBefore(state, 48000, 2); }

// soxr in the float domain, libKMX's engine before; skipped where this
// libswresample was built without soxr.
void SoxrConverter(benchmark::State &state) { RunConverter(state, {"soxr", AV_SAMPLE_FMT_FLTP, 0, 0, 0, 0, 0, 0, 0}); }

// Many short repetitions, interleaved at random (see main), so that the load
// of a shared machine falls on both alike.
// The fastest repetition is the one least disturbed by other work.
double Fastest(const std::vector<double> &times) { return *std::min_element(times.begin(), times.end()); }

#define KMX_CONVERSION_BENCHMARK(name)                                                                         \
    BENCHMARK(name)                                                                                            \
        ->Unit(benchmark::kMillisecond)                                                                        \
        ->Repetitions(30)                                                                                      \
        ->Iterations(1)                                                                                        \
        ->ReportAggregatesOnly(true)                                                                           \
        ->ComputeStatistics("min", Fastest)
KMX_CONVERSION_BENCHMARK(BareSwrConvert);
KMX_CONVERSION_BENCHMARK(LibKmxConverter);
KMX_CONVERSION_BENCHMARK(SingleStageConverter);
KMX_CONVERSION_BENCHMARK(LibKmxMono);
KMX_CONVERSION_BENCHMARK(StereoBefore);
KMX_CONVERSION_BENCHMARK(MonoBefore);
KMX_CONVERSION_BENCHMARK(LibKmx48k);
KMX_CONVERSION_BENCHMARK(Stereo48kBefore);
KMX_CONVERSION_BENCHMARK(SoxrConverter);

// Keeps the median and fastest CPU times of each benchmark for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs)
            if (run.aggregate_name == "median" || run.aggregate_name == "min")
                times[run.aggregate_name][run.run_name.function_name] = run.GetAdjustedCPUTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, std::map<std::string, double>> times;
};

} // namespace

int main(int argc, char **argv)
{
    std::vector<char *> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave);
    int nArgs = static_cast<int>(args.size());
    benchmark::Initialize(&nArgs, args.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char *statistic : {"median", "min"}) {
        const double bare = reporter.times[statistic]["BareSwrConvert"];
        const double ours = reporter.times[statistic]["LibKmxConverter"];
        const double soxr = reporter.times[statistic]["SoxrConverter"];
        if (bare > 0 && ours > 0)
            std::printf("libKMX converter speed / bare swr_convert loop speed (%s CPU time): %.3f\n", statistic,
                        bare / ours);
        const std::pair<const char *, const char *> pairs[] = {{"LibKmxConverter", "StereoBefore"},
                                                               {"LibKmxConverter", "SingleStageConverter"},
                                                               {"LibKmxMono", "MonoBefore"},
                                                               {"LibKmx48k", "Stereo48kBefore"}};
        for (const auto &[now, before] : pairs) {
            const double a = reporter.times[statistic][now];
            const double b = reporter.times[statistic][before];
            if (a > 0 && b > 0)
                std::printf("%s / %s CPU time (%s): %.3f\n", now, before, statistic, a / b);
        }
        if (soxr > 0 && ours > 0)
            std::printf("libKMX converter CPU time, swr engine / soxr engine (%s): %.2f\n", statistic,
                        ours / soxr);
    }
    benchmark::Shutdown();
    return 0;
}
