// The loop bodies of mix_kernel, included by each file that builds them for
// one instruction set. Internal linkage: every such file gets its own copy,
// compiled with its own flags.
#pragma once

#include <cstdint>

namespace {

// clamp(a + b) to int16, computed in 16-bit lanes so that a vector holds
// eight (SSE2, NEON) or sixteen (AVX2) of them without widening: the sum
// wraps, and it overflowed exactly when a and b share a sign that the
// wrapped sum does not; then the result is the limit on a's side.
inline int16_t SaturatingAdd(int16_t a, int16_t b)
{
    const auto wrapped = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint16_t>(a) + static_cast<uint16_t>(b)));
    const auto limit = static_cast<int16_t>((a >> 15) ^ 0x7FFF); // a < 0: -32768, else 32767
    const auto overflowed = static_cast<int16_t>((a ^ wrapped) & (b ^ wrapped));
    return overflowed < 0 ? limit : wrapped;
}

inline void AddLoop(int16_t *__restrict mix, const int16_t *__restrict samples, int count)
{
    for (int j = 0; j < count; ++j)
        mix[j] = SaturatingAdd(mix[j], samples[j]);
}

inline void AddQuarterLoop(int16_t *__restrict mix, const int16_t *__restrict samples, int count)
{
    for (int j = 0; j < count; ++j)
        mix[j] = SaturatingAdd(mix[j], static_cast<int16_t>(samples[j] >> 2));
}

} // namespace
