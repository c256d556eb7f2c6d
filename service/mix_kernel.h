// The mixer's arithmetic: one channel's samples added into the mix buffer with
// saturation. Built with auto-vectorisation (see CMakeLists.txt): the loops are
// a widen, add, clamp and narrow that the compiler turns into vector code.
#pragma once

#include <cstdint>

// mix[j] = clamp(mix[j] + samples[j]) for j < count.
void AddSamples(int16_t *__restrict mix, const int16_t *__restrict samples, int count);
// mix[j] = clamp(mix[j] + (samples[j] >> 2)) for j < count: a quarter of each
// sample, rounded towards minus infinity (an arithmetic shift).
void AddQuarterSamples(int16_t *__restrict mix, const int16_t *__restrict samples, int count);
