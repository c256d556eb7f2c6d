#include "mix_kernel.h"

#include "mix_loops.h"

#if defined(__arm__) && defined(KMX_MIX_NEON)
#include <asm/hwcap.h>
#include <sys/auxv.h>

// Built with NEON in mix_kernel_neon.cpp; used where the processor has it.
void AddSamplesNeon(int16_t *__restrict mix, const int16_t *__restrict samples, int count);
void AddQuarterSamplesNeon(int16_t *__restrict mix, const int16_t *__restrict samples, int count);

namespace {

bool HasNeon()
{
    static const bool hasNeon = (getauxval(AT_HWCAP) & HWCAP_NEON) != 0;
    return hasNeon;
}

} // namespace

void AddSamples(int16_t *__restrict mix, const int16_t *__restrict samples, int count)
{
    if (HasNeon())
        AddSamplesNeon(mix, samples, count);
    else
        AddLoop(mix, samples, count);
}

void AddQuarterSamples(int16_t *__restrict mix, const int16_t *__restrict samples, int count)
{
    if (HasNeon())
        AddQuarterSamplesNeon(mix, samples, count);
    else
        AddQuarterLoop(mix, samples, count);
}

#else

// On x86-64 the loops are also built for AVX2, picked at load time where the
// processor has it. Not under ThreadSanitizer: the clone's resolver runs
// during relocation, before the sanitizer's runtime is set up, and crashes there.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define KMX_MIX_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define KMX_MIX_CLONES
#endif

KMX_MIX_CLONES
void AddSamples(int16_t *__restrict mix, const int16_t *__restrict samples, int count)
{
    AddLoop(mix, samples, count);
}

KMX_MIX_CLONES
void AddQuarterSamples(int16_t *__restrict mix, const int16_t *__restrict samples, int count)
{
    AddQuarterLoop(mix, samples, count);
}

#endif
