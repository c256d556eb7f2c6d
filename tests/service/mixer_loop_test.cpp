// MixerLoop on its own thread, with the fake device returning at once.
#include "mixer.h"
#include "output_capture.h"
#include "service_fixture.h"

#include <sys/resource.h>
#include <sys/wait.h>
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
    service->output.enabled = true; // as InitAO leaves it
    kmx_test::CaptureStdout();
    service->StartThread();
    ASSERT_TRUE(WaitFor([] { return Count(mi_ao_fake::CallNames(), "Disable") == 1; }, 3000));
    const std::vector<int16_t> samples = Ramp(700, 3);
    Write(*area, 1, samples);
    ASSERT_TRUE(WaitFor([] { return Count(mi_ao_fake::CallNames(), "SendFrame") == 1; }, 3000));
    service->StopThread();
    EXPECT_EQ(kmx_test::CapturedStdout(), "vemo KMX service started...\n");

    const Names names = mi_ao_fake::CallNames();
    ASSERT_GE(names.size(), 5u);
    EXPECT_EQ(Names(names.begin(), names.begin() + 5), (Names{"DisableChn", "Disable", "Enable", "EnableChn", "SendFrame"}));
    const auto send = mi_ao_fake::Calls()[4];
    EXPECT_EQ(send.length, 1400u);
    EXPECT_EQ(send.samples, samples);
    EXPECT_EQ(service->output.enabled, Count(names, "Disable") <= 1);
}

TEST_F(ServiceUnitTest, StopThreadWakesAnIdleMixerWhichEndsWithoutAnotherPass)
{
    service->output.enabled = true;
    kmx_test::CaptureStdout();
    service->StartThread();
    ASSERT_TRUE(WaitFor([&] { return GetAreaSemaphoreValue(&area->channel[1].spaceSem) == 2; }, 3000));
    service->StopThread();
    kmx_test::CapturedStdout();
    EXPECT_FALSE(service->mixer.started);
    // Had the post not ended the wait, it would have run out and disabled the output.
    EXPECT_TRUE(mi_ao_fake::CallNames().empty());
    EXPECT_EQ(GetAreaSemaphoreValue(&area->channel[1].spaceSem), 2);
    service->StopThread(); // without a thread: nothing
}

TEST_F(ServiceUnitTest, WakePostsMadeWhileBusyEachEndOneWait)
{
    for (int i = 0; i < 3; ++i)
        PostAreaSemaphore(&area->header.wakeSem);
    kmx_test::CaptureStdout();
    service->StartThread();
    // The first pass and one more per stored post, each posting spaceSem.
    ASSERT_TRUE(WaitFor([&] { return GetAreaSemaphoreValue(&area->channel[0].spaceSem) == 5; }, 3000));
    usleep(200 * 1000);
    EXPECT_EQ(GetAreaSemaphoreValue(&area->channel[0].spaceSem), 5);
    EXPECT_EQ(GetAreaSemaphoreValue(&area->header.wakeSem), 0);
    service->StopThread();
    kmx_test::CapturedStdout();
}

TEST_F(ServiceUnitTest, WaitForWakeReportsAPostAndTheTimeout)
{
    PostAreaSemaphore(&area->header.wakeSem);
    EXPECT_EQ(WaitForWake(*area), 0);
    EXPECT_EQ(WaitForWake(*area), ETIMEDOUT);
}

} // namespace

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// A thread that cannot be created (no address space left for its stack) is
// said in a line and reported to the caller, and nothing is left running.
TEST_F(ServiceUnitTest, AMixerThreadThatCannotStartIsSaidAndReported)
{
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dup2(out[1], STDOUT_FILENO);
        long pages = 0;
        FILE *statm = fopen("/proc/self/statm", "r");
        if (statm == nullptr || fscanf(statm, "%ld", &pages) != 1)
            _exit(3);
        fclose(statm);
        // Room for a page or two more, not for a thread's stack.
        const rlim_t bytes = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (64u << 10);
        const rlimit limit{bytes, bytes};
        if (setrlimit(RLIMIT_AS, &limit) != 0)
            _exit(4);
        // Where the limit does not bind (an emulator maps for its guest), no
        // thread start can be made to fail this way.
        void *probe = mmap(nullptr, 8u << 20, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (probe != MAP_FAILED)
            _exit(5);
        const bool started = service->StartThread();
        fflush(stdout);
        _exit(started ? 1 : (service->mixer.running.load() || service->mixer.started ? 2 : 0));
    }
    close(out[1]);
    std::string printed;
    char buffer[256];
    for (ssize_t got; (got = read(out[0], buffer, sizeof buffer)) > 0;)
        printed.append(buffer, static_cast<size_t>(got));
    close(out[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 5)
        GTEST_SKIP() << "an address-space limit does not bind here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: started after all, 2: left running or started set";
    EXPECT_EQ(printed.rfind("vemo KMXService cannot start the mixer thread: ", 0), 0u) << printed;
}
#endif
