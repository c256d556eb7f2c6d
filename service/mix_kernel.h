// The mixer's arithmetic: one channel's samples added into the mix buffer with
// saturation. Built with auto-vectorisation (see CMakeLists.txt): the loops
// (mix_loops.h) add in 16-bit lanes without widening, detect overflow from the
// signs and put the limit in its place, which the compiler turns into vector code.
#pragma once

#include <cstdint>

// mix[j] = clamp(mix[j] + samples[j]) for j < count.
void AddSamples(int16_t *__restrict mix, const int16_t *__restrict samples, int count);
// mix[j] = clamp(mix[j] + (samples[j] >> 2)) for j < count: a quarter of each
// sample, rounded towards minus infinity (an arithmetic shift).
void AddQuarterSamples(int16_t *__restrict mix, const int16_t *__restrict samples, int count);
