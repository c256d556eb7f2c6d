// The stand-in's playback clock, driven with made-up times.
#include "device_clock.h"

#include <gtest/gtest.h>

namespace {

constexpr int64_t kMs = 1000000;

TEST(DeviceClock, AdmitsTwoFramesAtOnceThenPacesToTheRate)
{
    DeviceClock clock;
    StartClock(clock, 1000, 1.0, 2048); // 1 frame per ms
    const int64_t t0 = 5000 * kMs;
    for (int i = 0; i < 2; ++i) {
        Admission a = AdmitFrames(clock, t0, 1024, 1 << 20);
        EXPECT_EQ(a.readyAtNs, t0);
        EXPECT_EQ(a.silenceFrames, 0);
        QueueFrames(clock, 1024);
    }
    EXPECT_EQ(QueuedFrames(clock, t0), 2048);
    // The third waits until 1024 frames have played.
    Admission third = AdmitFrames(clock, t0 + 10 * kMs, 1024, 1 << 20);
    EXPECT_EQ(third.readyAtNs, t0 + 1024 * kMs);
    QueueFrames(clock, 1024);
    EXPECT_EQ(QueuedFrames(clock, t0 + 1024 * kMs), 2048);
    // A chunk larger than the FIFO waits for it to run empty.
    Admission big = AdmitFrames(clock, t0 + 1024 * kMs, 4096, 1 << 20);
    EXPECT_EQ(big.readyAtNs, t0 + 3072 * kMs);
    EXPECT_EQ(clock.underruns, 0u);
}

TEST(DeviceClock, SpeedScalesTheRate)
{
    DeviceClock clock;
    StartClock(clock, 1000, 10.0, 100);
    AdmitFrames(clock, 0, 100, 0);
    QueueFrames(clock, 100);
    EXPECT_EQ(AdmitFrames(clock, 0, 100, 0).readyAtNs, 10 * kMs);
}

TEST(DeviceClock, ARunThatRanDryCountsOneUnderrunAndReportsTheSilence)
{
    DeviceClock clock;
    StartClock(clock, 1000, 1.0, 2048);
    AdmitFrames(clock, 0, 100, 1 << 20);
    QueueFrames(clock, 100);
    // Played out at 100 ms; fed again at 350 ms: 250 frames of silence.
    Admission late = AdmitFrames(clock, 350 * kMs, 100, 1 << 20);
    EXPECT_EQ(clock.underruns, 1u);
    EXPECT_EQ(late.silenceFrames, 250);
    EXPECT_EQ(late.readyAtNs, 350 * kMs);
    QueueFrames(clock, 100);
    // The silence reported is capped.
    EXPECT_EQ(AdmitFrames(clock, 100000 * kMs, 10, 500).silenceFrames, 500);
    EXPECT_EQ(clock.underruns, 2u);
}

TEST(DeviceClock, AStoppedDeviceStartsAfreshWithoutAnUnderrun)
{
    DeviceClock clock;
    StartClock(clock, 1000, 1.0, 2048);
    AdmitFrames(clock, 0, 100, 1 << 20);
    QueueFrames(clock, 100);
    StopClock(clock);
    EXPECT_EQ(QueuedFrames(clock, 0), 0);
    Admission again = AdmitFrames(clock, 5000 * kMs, 100, 1 << 20);
    EXPECT_EQ(again.silenceFrames, 0);
    EXPECT_EQ(clock.underruns, 0u);
}

} // namespace
