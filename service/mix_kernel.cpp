#include "mix_kernel.h"

namespace {

inline int16_t Saturate(int32_t sum)
{
    sum = sum < -32768 ? -32768 : sum;
    sum = sum > 32767 ? 32767 : sum;
    return static_cast<int16_t>(sum);
}

} // namespace

void AddSamples(int16_t *__restrict mix, const int16_t *__restrict samples, int count)
{
    for (int j = 0; j < count; ++j)
        mix[j] = Saturate(int32_t{mix[j]} + int32_t{samples[j]});
}

void AddQuarterSamples(int16_t *__restrict mix, const int16_t *__restrict samples, int count)
{
    for (int j = 0; j < count; ++j)
        mix[j] = Saturate(int32_t{mix[j]} + (int32_t{samples[j]} >> 2));
}
