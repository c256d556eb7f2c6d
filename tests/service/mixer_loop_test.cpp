// MixerLoop on its own thread, with the fake device returning at once.
#include "mixer.h"
#include "service_fixture.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

using Names = std::vector<std::string>;

namespace {

bool WaitFor(const std::function<bool()> &condition, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Appends under the lock and wakes the mixer, as a writer does.
void Write(AudioArea &area, int number, const std::vector<int16_t> &samples)
{
    ChannelRecord &channel = area.channel[number];
    ASSERT_EQ(WaitAreaSemaphore(&channel.lockSem), 0);
    std::copy(samples.begin(), samples.end(), channel.samples + channel.nSamples);
    channel.nSamples = static_cast<uint16_t>(channel.nSamples + samples.size());
    PostAreaSemaphore(&channel.lockSem);
    PostAreaSemaphore(&area.header.wakeSem);
}

size_t Count(const Names &names, const std::string &name) { return static_cast<size_t>(std::count(names.begin(), names.end(), name)); }

TEST_F(ServiceUnitTest, AnIdleSecondDisablesTheOutputAndTheNextSamplesEnableItBeforeTheSend)
{
    service->outputEnabled = 1; // as InitAO leaves it
    testing::internal::CaptureStdout();
    service->StartThread();
    ASSERT_TRUE(WaitFor([] { return Count(mi_ao_fake::CallNames(), "Disable") == 1; }, 3000));
    const std::vector<int16_t> samples = Ramp(700, 3);
    Write(*area, 1, samples);
    ASSERT_TRUE(WaitFor([] { return Count(mi_ao_fake::CallNames(), "SendFrame") == 1; }, 3000));
    service->StopThread();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "vemo KMX service started...\n");

    const Names names = mi_ao_fake::CallNames();
    ASSERT_GE(names.size(), 5u);
    EXPECT_EQ(Names(names.begin(), names.begin() + 5), (Names{"DisableChn", "Disable", "Enable", "EnableChn", "SendFrame"}));
    const auto send = mi_ao_fake::Calls()[4];
    EXPECT_EQ(send.length, 1400u);
    EXPECT_EQ(send.samples, samples);
    EXPECT_EQ(service->outputEnabled, Count(names, "Disable") > 1 ? 0u : 1u);
}

TEST_F(ServiceUnitTest, StopThreadWakesAnIdleMixerWhichEndsWithoutAnotherPass)
{
    service->outputEnabled = 1;
    testing::internal::CaptureStdout();
    service->StartThread();
    ASSERT_TRUE(WaitFor([&] { return GetAreaSemaphoreValue(&area->channel[1].spaceSem) == 2; }, 3000));
    service->StopThread();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(service->mixerThread, pthread_t{});
    // Had the post not ended the wait, it would have run out and disabled the output.
    EXPECT_TRUE(mi_ao_fake::CallNames().empty());
    EXPECT_EQ(GetAreaSemaphoreValue(&area->channel[1].spaceSem), 2);
    service->StopThread(); // without a thread: nothing
}

TEST_F(ServiceUnitTest, WakePostsMadeWhileBusyEachEndOneWait)
{
    for (int i = 0; i < 3; ++i)
        PostAreaSemaphore(&area->header.wakeSem);
    testing::internal::CaptureStdout();
    service->StartThread();
    // The first pass and one more per stored post, each posting spaceSem.
    ASSERT_TRUE(WaitFor([&] { return GetAreaSemaphoreValue(&area->channel[0].spaceSem) == 5; }, 3000));
    usleep(200 * 1000);
    EXPECT_EQ(GetAreaSemaphoreValue(&area->channel[0].spaceSem), 5);
    EXPECT_EQ(GetAreaSemaphoreValue(&area->header.wakeSem), 0);
    service->StopThread();
    testing::internal::GetCapturedStdout();
}

TEST_F(ServiceUnitTest, WaitForWakeReportsAPostAndTheTimeout)
{
    PostAreaSemaphore(&area->header.wakeSem);
    EXPECT_EQ(WaitForWake(*area), 0);
    EXPECT_EQ(WaitForWake(*area), ETIMEDOUT);
}

} // namespace
