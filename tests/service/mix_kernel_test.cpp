// The vector-friendly saturating adds against the literal widen-add-clamp.
#include "mix_kernel.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The sum is formed in 32 bits, where even the extreme -32768 + -32768 = -65536 fits, so the clamp
// sees the true value.
int16_t Literal(int16_t mix, int16_t sample, bool quarter)
{
    int32_t value = sample;
    // The shift rounds down, not toward zero: -5 becomes -2 and -1 stays -1, and the kernel has to
    // match that.
    if (quarter)
        value >>= 2;
    int32_t sum = int32_t{mix} + value;
    sum = sum > 32767 ? 32767 : sum < -32768 ? -32768 : sum;
    return static_cast<int16_t>(sum);
}

TEST(MixKernel, EqualsTheLiteralAddForEverySampleAgainstEdgeAndSpreadMixValues)
{
    std::vector<int16_t> mixValues = {-32768, -32767, -16385, -16384, -8193, -2, -1, 0, 1, 2, 8192, 16383, 16384, 32766, 32767};
    // v is an int so that it can step past 32767 and end the loop.
    for (int v = -32768; v <= 32767; v += 1237)
        mixValues.push_back(static_cast<int16_t>(v));
    std::vector<int16_t> samples(65536);
    for (int i = 0; i < 65536; ++i)
        samples[static_cast<size_t>(i)] = static_cast<int16_t>(i - 32768);
    for (bool quarter : {false, true}) {
        for (int16_t start : mixValues) {
            // The kernels add in place, so each start value needs a fresh buffer.
            std::vector<int16_t> mix(samples.size(), start);
            if (quarter)
                AddQuarterSamples(mix.data(), samples.data(), static_cast<int>(samples.size()));
            else
                AddSamples(mix.data(), samples.data(), static_cast<int>(samples.size()));
            for (size_t i = 0; i < samples.size(); ++i)
                ASSERT_EQ(mix[i], Literal(start, samples[i], quarter))
                    << "mix " << start << " sample " << samples[i] << (quarter ? " quarter" : "");
        }
    }
}

TEST(MixKernel, TouchesExactlyTheFirstCountSamples)
{
    for (int count : {0, 1, 7, 8, 15, 17, 31, 33, 1023, 1024}) {
        // Both kernels run over one buffer: 5 + 100 + 25 makes 130 below count, and a write too
        // far would change a 5 behind it.
        std::vector<int16_t> mix(1100, 5);
        std::vector<int16_t> samples(1100, 100);
        AddSamples(mix.data(), samples.data(), count);
        AddQuarterSamples(mix.data(), samples.data(), count);
        for (int i = 0; i < 1100; ++i)
            ASSERT_EQ(mix[static_cast<size_t>(i)], i < count ? 130 : 5) << "count " << count << " at " << i;
    }
}

} // namespace
