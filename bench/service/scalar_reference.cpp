/*
 * Adds samples into the mix, quartered first if asked, clamping each 32-bit sum: 30000 + 10000 is
 * stored as 32767.
 */
#include "scalar_reference.h"

void ScalarMixChannel(int16_t *mix, const int16_t *samples, int count, bool attenuate)
{
    for (int j = 0; j < count; ++j) {
        int32_t sample = samples[j];
        if (attenuate)
            sample >>= 2;
        int32_t sum = int32_t{mix[j]} + sample;
        if (sum > 32767)
            sum = 32767;
        if (sum < -32768)
            sum = -32768;
        mix[j] = static_cast<int16_t>(sum);
    }
}
