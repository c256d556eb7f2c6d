// The float-to-32-bit conversion of playwav's float WAV data, per 2048-byte
// block as playwav reads it, against memcpy of the same block (the least a
// pass over the data can cost), in the same run.
#include "wav_format.h"

#include <benchmark/benchmark.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

constexpr size_t kBlockBytes = 2048;

std::vector<uint8_t> FloatBlock(unsigned floatBytes)
{
    std::vector<uint8_t> block(kBlockBytes);
    for (size_t i = 0; i < kBlockBytes / floatBytes; ++i) {
        double value = 1.1 * std::sin(static_cast<double>(i) * 0.01); // some beyond full scale
        if (floatBytes == 4) {
            auto bits = std::bit_cast<uint32_t>(static_cast<float>(value));
            std::memcpy(block.data() + i * 4, &bits, 4);
        } else {
            auto bits = std::bit_cast<uint64_t>(value);
            std::memcpy(block.data() + i * 8, &bits, 8);
        }
    }
    return block;
}

void ConvertBlock(benchmark::State &state, unsigned floatBytes)
{
    const std::vector<uint8_t> source = FloatBlock(floatBytes);
    std::vector<uint8_t> block(kBlockBytes);
    for (auto _ : state) {
        std::memcpy(block.data(), source.data(), kBlockBytes); // conversion is in place
        benchmark::DoNotOptimize(ConvertFloatBlock(block.data(), kBlockBytes, floatBytes));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBlockBytes));
}

void BM_ConvertFloat32Block(benchmark::State &state) { ConvertBlock(state, 4); }
void BM_ConvertFloat64Block(benchmark::State &state) { ConvertBlock(state, 8); }

// The reference: the copy that the conversion loops above also make.
void BM_CopyBlock(benchmark::State &state)
{
    const std::vector<uint8_t> source = FloatBlock(4);
    std::vector<uint8_t> block(kBlockBytes);
    for (auto _ : state) {
        std::memcpy(block.data(), source.data(), kBlockBytes);
        benchmark::DoNotOptimize(block.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBlockBytes));
}

BENCHMARK(BM_CopyBlock);
BENCHMARK(BM_ConvertFloat32Block);
BENCHMARK(BM_ConvertFloat64Block);

} // namespace

BENCHMARK_MAIN();
