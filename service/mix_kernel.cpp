#include "mix_kernel.h"

namespace {

// clamp(a + b) to int16, computed in 16-bit lanes so that a vector holds
// eight (SSE2) or eight (NEON) of them and no widening is needed: the sum
// wraps, and it overflowed exactly when a and b share a sign that the
// wrapped sum does not; then the result is the limit on a's side.
inline int16_t SaturatingAdd(int16_t a, int16_t b)
{
    const auto wrapped = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint16_t>(a) + static_cast<uint16_t>(b)));
    const auto limit = static_cast<int16_t>((a >> 15) ^ 0x7FFF); // a < 0: -32768, else 32767
    const auto overflowed = static_cast<int16_t>((a ^ wrapped) & (b ^ wrapped));
    return overflowed < 0 ? limit : wrapped;
}

} // namespace

// On x86-64 hosts the loops are also built for AVX2 (16 samples a vector),
// chosen at load time where the processor has it; ARM builds use NEON.
// Not under ThreadSanitizer: the clone's resolver runs during relocation,
// before the sanitizer's runtime is set up, and crashes there.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define KMX_MIX_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define KMX_MIX_CLONES
#endif

KMX_MIX_CLONES
void AddSamples(int16_t *__restrict mix, const int16_t *__restrict samples, int count)
{
    for (int j = 0; j < count; ++j)
        mix[j] = SaturatingAdd(mix[j], samples[j]);
}

KMX_MIX_CLONES
void AddQuarterSamples(int16_t *__restrict mix, const int16_t *__restrict samples, int count)
{
    for (int j = 0; j < count; ++j)
        mix[j] = SaturatingAdd(mix[j], static_cast<int16_t>(samples[j] >> 2));
}
