// The writer's and the waiter's side of a channel, over an area in ordinary
// memory with a mixer thread of the test's own (or none: a dead service).
#include "channel_writer.h"
#include "output_capture.h"
#include "channel_protocol.h"
#include "test_mixer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <future>
#include <memory>
#include <numeric>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Short limits, so that the tests of giving up do not take seconds each.
constexpr WaitLimits kShortLimits{300, 10};

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::vector<int16_t> Ramp(size_t count, int16_t first = 1)
{
    std::vector<int16_t> samples(count);
    std::iota(samples.begin(), samples.end(), first);
    return samples;
}

class ChannelWriter : public testing::Test {
protected:
    void SetUp() override { InitialiseArea(area.get(), sizeof(AudioArea)); }
    void TearDown() override
    {
        StopTestMixer(mixer);
        TeardownArea(area.get(), sizeof(AudioArea));
    }
    ChannelRecord &Channel(int i) { return area->channel[i]; }
    void Fill(int channel, uint16_t count)
    {
        for (uint16_t i = 0; i < count; ++i)
            Channel(channel).samples[i] = static_cast<int16_t>(-1 - i);
        Channel(channel).nSamples = count;
    }
    int Append(int channel, const std::vector<int16_t> &samples, const WaitLimits &limits = kShortLimits,
               int32_t frameSamples = 1)
    {
        return AppendSamples(*area, channel, samples, frameSamples, 4242, watch, limits);
    }

    std::unique_ptr<AudioArea> area = std::make_unique<AudioArea>();
    TestMixer mixer;
    MixerWatch watch{};
};

// Far more than the buffer holds goes through in order, while the mixer
// drains it; the buffer never holds more than 2048 and both counts move by
// every sample.
TEST_F(ChannelWriter, AppendsInOrderThroughAFullBuffer)
{
    mixer.passUs = 200;
    StartTestMixer(mixer, area.get());
    const std::vector<int16_t> samples = Ramp(20000);
    ASSERT_EQ(Append(1, samples), 0);
    ASSERT_TRUE(WaitTestMixerPasses(mixer, 30));
    StopTestMixer(mixer);
    EXPECT_EQ(TakenSamples(mixer, 1), samples);
    EXPECT_EQ(Channel(1).nWriteTotal, 20000u);
    EXPECT_EQ(Channel(1).nReadTotal, 20000u);
    EXPECT_EQ(Channel(1).pid, 4242);
    EXPECT_LE(mixer.mostWaiting[1], kChannelCapacity);
    EXPECT_EQ(mixer.mostWaiting[1], kChannelCapacity); // it did fill up
    for (int other : {0, 2, 3})
        EXPECT_EQ(Channel(other).nWriteTotal, 0u);
}

// Appends go behind what waits, at most 2048 - nSamples at a time (whole
// frames of the area), each followed by a post of wakeSem.
TEST_F(ChannelWriter, AppendsBehindTheWaitingSamplesAndWakesTheMixer)
{
    Fill(2, 2001);
    Channel(2).nWriteTotal = 0xFFFFFFF0u; // the count wraps modulo 2^32
    std::future<int> writer = std::async(std::launch::async, [&] { return Append(2, Ramp(48), kShortLimits, 2); });
    // Room for 47 samples, 23 frames of a 2-sample frame area: 46 go in, the
    // rest waits for room.
    ASSERT_EQ(writer.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    // Read under the lock, as the mixer does: the writer's bytes are then
    // ordered before these reads.
    ASSERT_EQ(WaitAreaSemaphoreFor(&Channel(2).lockSem, 1000), 0);
    EXPECT_EQ(Channel(2).nSamples, 2047);
    EXPECT_EQ(Channel(2).samples[2000], -2001);
    EXPECT_EQ(Channel(2).samples[2001], 1);
    EXPECT_EQ(Channel(2).samples[2046], 46);
    PostAreaSemaphore(&Channel(2).lockSem);
    EXPECT_EQ(GetAreaSemaphoreValue(&area->header.wakeSem), 1);
    StartTestMixer(mixer, area.get());
    EXPECT_EQ(writer.get(), 0);
    EXPECT_EQ(Channel(2).nWriteTotal, 0xFFFFFFF0u + 48u);
}

// A paused channel keeps a full buffer, but the mixer still passes over it:
// the writer waits for as long as the pause lasts and goes on at resume.
TEST_F(ChannelWriter, WaitsThroughAPause)
{
    mixer.idleWaitMs = 100;
    Fill(0, kChannelCapacity);
    StoreStatus(Channel(0), Paused);
    StartTestMixer(mixer, area.get());
    std::future<int> writer = std::async(std::launch::async, [&] { return Append(0, Ramp(3000)); });
    EXPECT_EQ(writer.wait_for(std::chrono::milliseconds(4 * kShortLimits.noPassMs)), std::future_status::timeout);
    EXPECT_EQ(Channel(0).nWriteTotal, 0u);
    // Resume, as a controller does it.
    StoreStatus(Channel(0), Playing);
    PostAreaSemaphore(&Channel(0).spaceSem);
    PostAreaSemaphore(&area->header.wakeSem);
    EXPECT_EQ(writer.get(), 0);
    EXPECT_EQ(Channel(0).nWriteTotal, 3000u);
}

// No service: a full buffer gives up once no pass has been seen for the
// limit, with a line; the next call of the same writer gives up at once.
// Posts that piled up on spaceSem before the wait are not passes.
TEST_F(ChannelWriter, GivesUpWithoutMixerPasses)
{
    Fill(3, kChannelCapacity);
    for (int i = 0; i < 500; ++i)
        PostAreaSemaphore(&Channel(3).spaceSem);
    kmx_test::CaptureStderr();
    Clock::time_point start = Clock::now();
    EXPECT_EQ(Append(3, Ramp(10)), -1);
    const double firstWait = SecondsSince(start);
    start = Clock::now();
    EXPECT_EQ(Append(3, Ramp(10)), -1);
    const double secondWait = SecondsSince(start);
    const std::string lines = kmx_test::CapturedStderr();

    // The library counts whole milliseconds, so it may give up up to 1 ms early.
    EXPECT_GE(firstWait, kShortLimits.noPassMs / 1000.0 - 0.001);
    EXPECT_LT(secondWait, kShortLimits.noPassMs / 1000.0);
    EXPECT_NE(lines.find("libKMX: channel 3: the mixer has made no pass"), std::string::npos) << lines;
    EXPECT_EQ(lines.find('\n'), lines.size() - 1) << "one line, not one per call: " << lines;
    EXPECT_EQ(Channel(3).nWriteTotal, 0u);
    EXPECT_EQ(Channel(3).nSamples, kChannelCapacity);
}

// A count that another process stores into spaceSem after the writer has
// drained it is not a pile of passes: the writer takes one post, drains the
// rest at its next look and gives up once no pass follows, instead of taking
// INT_MAX posts one at a time.
TEST_F(ChannelWriter, GivesUpWhenAHugeSpaceCountIsStoredWhileItWaits)
{
    Fill(2, kChannelCapacity);
    kmx_test::CaptureStderr();
    std::thread peer([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50)); // the writer has drained and waits
        ResetAreaSemaphore(&Channel(2).spaceSem, INT_MAX);
    });
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(Append(2, Ramp(10)), -1);
    const double waited = SecondsSince(start);
    peer.join();
    const std::string lines = kmx_test::CapturedStderr();
    EXPECT_LT(waited, 10 * kShortLimits.noPassMs / 1000.0) << "the writer took the stored posts one by one";
    EXPECT_NE(lines.find("the mixer has made no pass"), std::string::npos) << lines;
    EXPECT_EQ(Channel(2).nWriteTotal, 0u);
}

// The library's own limit: 3 s without a pass.
TEST_F(ChannelWriter, GivesUpAfterThreeSecondsByDefault)
{
    Fill(0, kChannelCapacity);
    kmx_test::CaptureStderr();
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(Append(0, Ramp(1), WaitLimits{}), -1);
    const double waited = SecondsSince(start);
    kmx_test::CapturedStderr();
    EXPECT_GE(waited, 2.999); // whole milliseconds, as above
    EXPECT_LT(waited, 10.0);
}

// A writer that comes back after the mixer was seen dead waits anew once the
// mixer passes again.
TEST_F(ChannelWriter, RecoversWhenTheMixerComesBack)
{
    Fill(1, kChannelCapacity);
    kmx_test::CaptureStderr();
    EXPECT_EQ(Append(1, Ramp(10)), -1);
    kmx_test::CapturedStderr();
    StartTestMixer(mixer, area.get());
    ASSERT_TRUE(WaitTestMixerPasses(mixer, 2));
    EXPECT_EQ(Append(1, Ramp(5000)), 0);
}

// Faults of other parties: a lock that is never released, a count beyond
// the buffer, an area torn down. Each gives up with a line and writes nothing.
TEST_F(ChannelWriter, GivesUpOnABrokenChannel)
{
    struct Case {
        const char *name;
        void (*breakIt)(AudioArea &);
        const char *line;
    };
    const Case cases[] = {
        {"lock never released", [](AudioArea &a) { TryWaitAreaSemaphore(&a.channel[0].lockSem); }, "lock"},
        {"nSamples beyond the buffer", [](AudioArea &a) { a.channel[0].nSamples = 60000; }, "no pass"},
        {"area torn down", [](AudioArea &a) { a.header.areaSize = 0; }, "no longer initialised"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        InitialiseArea(area.get(), sizeof(AudioArea));
        watch = MixerWatch{};
        c.breakIt(*area);
        const AudioArea before = *area;
        kmx_test::CaptureStderr();
        EXPECT_EQ(Append(0, Ramp(100)), -1);
        const std::string lines = kmx_test::CapturedStderr();
        EXPECT_NE(lines.find(c.line), std::string::npos) << lines;
        EXPECT_EQ(std::memcmp(before.channel[0].samples, area->channel[0].samples, sizeof before.channel[0].samples), 0);
        EXPECT_EQ(area->channel[0].nWriteTotal, 0u);
    }
}

// Two parties wait for the same stop; the mixer posts stoppedSem once, and
// both return.
TEST_F(ChannelWriter, BothWaitersOfOneStopReturn)
{
    Fill(2, 1500);
    StoreStatus(Channel(2), Stopping);
    auto wait = [&] { return WaitChannelStatus(*area, 2, Idle, kShortLimits); };
    std::future<int> first = std::async(std::launch::async, wait);
    std::future<int> second = std::async(std::launch::async, wait);
    StartTestMixer(mixer, area.get());
    EXPECT_EQ(first.get(), 0);
    EXPECT_EQ(second.get(), 0);
    EXPECT_EQ(TakenSamples(mixer, 2).size(), 1500u);
}

// A post left over from an earlier stop does not end the wait: it lasts
// until the status reads Idle.
TEST_F(ChannelWriter, StalePostDoesNotEndTheWait)
{
    PostAreaSemaphore(&Channel(1).stoppedSem);
    Fill(1, 2048);
    StoreStatus(Channel(1), Paused); // keeps its samples: the stop cannot complete yet
    StartTestMixer(mixer, area.get());
    std::future<int> waiter = std::async(std::launch::async, [&] { return WaitChannelStatus(*area, 1, Idle, kShortLimits); });
    EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
    StoreStatus(Channel(1), Stopping);
    EXPECT_EQ(waiter.get(), 0);
    EXPECT_EQ(LoadStatus(Channel(1)), Idle);
}

// The mixer ends the stop and a controller resumes the idle channel before
// the waiter looks again: the waiter never reads Idle, yet its stop is over.
TEST_F(ChannelWriter, StopWaitEndsWhenTheChannelLeavesStoppingForAnotherStatus)
{
    StoreStatus(Channel(2), Stopping);
    std::future<int> waiter = std::async(std::launch::async, [&] { return WaitChannelStatus(*area, 2, Idle, kShortLimits); });
    EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    StoreStatus(Channel(2), Idle);
    StoreStatus(Channel(2), Playing);
    EXPECT_EQ(waiter.get(), 0) << "the waiter saw Stopping, then Playing";
}

// Waiting for a status with no service gives up with a line.
TEST_F(ChannelWriter, StatusWaitGivesUpWithoutMixerPasses)
{
    StoreStatus(Channel(0), Stopping);
    kmx_test::CaptureStderr();
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(WaitChannelStatus(*area, 0, Idle, kShortLimits), -1);
    const double waited = SecondsSince(start);
    const std::string lines = kmx_test::CapturedStderr();
    EXPECT_GE(waited, kShortLimits.noPassMs / 1000.0 - 0.001); // whole milliseconds, as above
    EXPECT_NE(lines.find("waiting for status 0"), std::string::npos) << lines;
}

TEST_F(ChannelWriter, StoringAStatusWakesTheMixer)
{
    StoreChannelStatus(*area, 3, Stopping);
    EXPECT_EQ(LoadStatus(Channel(3)), Stopping);
    EXPECT_EQ(GetAreaSemaphoreValue(&area->header.wakeSem), 1);
    StartTestMixer(mixer, area.get());
    EXPECT_EQ(WaitChannelStatus(*area, 3, Idle, kShortLimits), 0);
}

} // namespace
