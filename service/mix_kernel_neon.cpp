// The mix loops built for NEON (ARM builds only; see CMakeLists.txt).
#include "mix_loops.h"

void AddSamplesNeon(int16_t *__restrict mix, const int16_t *__restrict samples, int count)
{
    AddLoop(mix, samples, count);
}

void AddQuarterSamplesNeon(int16_t *__restrict mix, const int16_t *__restrict samples, int count)
{
    AddQuarterLoop(mix, samples, count);
}
