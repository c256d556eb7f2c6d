/*
 * Checks that VolumeToDb spreads volumes 0 to 100 over -60 to 0 dB and clamps whatever lies
 * outside.
 */
#include "volume.h"

#include <gtest/gtest.h>

namespace {

TEST(VolumeToDb, IsLinearInDecibelsAndClamped)
{
    struct Case {
        int32_t volume;
        int32_t db;
    };
    // Fractions go to the nearest dB: 33 gives -60 + 19.8 = -40.2, so -40.
    const Case cases[] = {{0, -60}, {1, -59}, {50, -30}, {99, -1}, {100, 0}, {75, -15},
                          {33, -40}, {-5, -60}, {1000, 0}, {INT32_MIN, -60}, {INT32_MAX, 0}};
    for (const Case &c : cases)
        EXPECT_EQ(VolumeToDb(c.volume), c.db) << c.volume;
    // Every step raises the gain, by at most one dB.
    for (int32_t v = 1; v <= 100; ++v) {
        const int32_t step = VolumeToDb(v) - VolumeToDb(v - 1);
        EXPECT_TRUE(step == 0 || step == 1) << v;
    }
}

} // namespace
