// A full mixer pass (four channels of 1024 samples, ducking on) against the
// scalar reference and against memcpy of the same bytes, in one run.
#include "mix_kernel.h"
#include "audio_service.h"
#include "mixer.h"
#include "scalar_reference.h"
#include "channel_protocol.h"

#include <benchmark/benchmark.h>

#include <sys/mman.h>

#include <cstring>
#include <memory>

namespace {

// Channels 3 and 2, the quartered ones, are added before 0 and 1. Saturation makes the order
// count: 30000 + 10000 - 10000 clamps to 32767 and ends at 22767, while 30000 - 10000 + 10000 ends
// at 30000.
constexpr int kOrder[] = {3, 2, 0, 1};

// An anonymous mapping holds the area, so no named shared memory is touched. The service owns it,
// and `area` is valid only while `service` lives.
struct BenchArea {
    AudioArea *area;
    std::unique_ptr<AudioService> service;

    BenchArea()
    {
        void *memory = mmap(nullptr, kAreaSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        area = static_cast<AudioArea *>(memory);
        InitialiseArea(area, kAreaSize);
        // A fixed seed gives every benchmark the same samples. The upper 16 bits are taken because
        // the low bits of such a generator repeat after short periods.
        uint32_t state = 12345;
        for (ChannelRecord &channel : area->channel)
            for (int16_t &sample : channel.samples) {
                state = state * 1664525u + 1013904223u;
                sample = static_cast<int16_t>(state >> 16);
            }
        service = std::make_unique<AudioService>(area); // unmaps it at the end
    }

    // Must run before each pass, so that every pass finds all four channels full.
    void Refill()
    {
        for (ChannelRecord &channel : area->channel)
            channel.nSamples = kFrameSamples; // the samples stay in place
    }
};

void BM_MixerPass(benchmark::State &state)
{
    BenchArea bench;
    alignas(64) int16_t mix[kFrameSamples];
    ChannelWatch watches[kChannelCount] = {{0, {0}, false, true, 0}, {1, {0}, false, true, 0}, {2, {0}, false, true, 0}, {3, {0}, false, true, 0}};
    // Counts across the whole loop, so the semaphore reset below comes once in a million passes
    // and hardly touches the timing.
    int64_t passes = 0;
    for (auto _ : state) {
        bench.Refill();
        benchmark::DoNotOptimize(MixPass(*bench.area, mix, watches));
        benchmark::ClobberMemory();
        if (++passes % 1000000 == 0) // keep the spaceSem counts far from their limit
            for (ChannelRecord &channel : bench.area->channel)
                InitAreaSemaphore(&channel.spaceSem, 1);
    }
    // Counts the bytes read from the channels, 4 x 1024 x 2 = 8192 per pass, not the 2048 of the
    // mix. All four benchmarks count alike, so their rates compare directly.
    state.SetBytesProcessed(state.iterations() * kChannelCount * kFrameSamples * 2);
}

// The arithmetic of a pass alone: clear, then four saturating adds.
void BM_MixKernel(benchmark::State &state)
{
    BenchArea bench;
    alignas(64) int16_t mix[kFrameSamples];
    for (auto _ : state) {
        // Without this the mix would carry over from one iteration to the next and drift into
        // saturation.
        std::memset(mix, 0, sizeof mix);
        for (int number : kOrder) {
            const int16_t *samples = bench.area->channel[number].samples;
            if (number >= 2)
                AddQuarterSamples(mix, samples, kFrameSamples);
            else
                AddSamples(mix, samples, kFrameSamples);
        }
        benchmark::DoNotOptimize(mix);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kChannelCount * kFrameSamples * 2);
}

// The same clear and channel order as BM_MixKernel, so the two differ only in how the samples are
// added.
void BM_ScalarReference(benchmark::State &state)
{
    BenchArea bench;
    alignas(64) int16_t mix[kFrameSamples];
    for (auto _ : state) {
        std::memset(mix, 0, sizeof mix);
        for (int number : kOrder)
            ScalarMixChannel(mix, bench.area->channel[number].samples, kFrameSamples, number >= 2);
        benchmark::DoNotOptimize(mix);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kChannelCount * kFrameSamples * 2);
}

// Copying the same 4 x 2048 bytes out of the channels.
void BM_Memcpy(benchmark::State &state)
{
    BenchArea bench;
    // One row per channel, so that the four copies do not overwrite each other.
    static int16_t out[kChannelCount][kFrameSamples];
    for (auto _ : state) {
        for (int number : kOrder)
            std::memcpy(out[number], bench.area->channel[number].samples, kFrameSamples * 2);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kChannelCount * kFrameSamples * 2);
}

BENCHMARK(BM_MixerPass);
BENCHMARK(BM_MixKernel);
BENCHMARK(BM_ScalarReference);
BENCHMARK(BM_Memcpy);

} // namespace

BENCHMARK_MAIN();
