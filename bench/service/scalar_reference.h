// The mixer's add written literally, one sample at a time, built without
// auto-vectorisation: the reference the vectorised pass is measured against.
#pragma once

#include <cstdint>

void ScalarMixChannel(int16_t *mix, const int16_t *samples, int count, bool attenuate);
