// MixerLoop on its own thread, with the fake device returning at once.
#include "mixer.h"
#include "output_capture.h"
#include "service_unit_fixture.h"

#include <pthread.h>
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

// Posts of wakeSem made while the mixer was busy ask for the next pass, which
// the first wait after them gives at once; that wait takes them all, so the
// next one waits for a new post or the idle second (docs/kmxservice.md).
TEST_F(ServiceUnitTest, WakePostsMadeWhileBusyEndOneWaitBetweenThem)
{
    for (int i = 0; i < 3; ++i)
        PostAreaSemaphore(&area->header.wakeSem);
    kmx_test::CaptureStdout();
    service->StartThread();
    // The first pass, then the one that the stored posts start at once.
    ASSERT_TRUE(WaitFor([&] { return GetAreaSemaphoreValue(&area->channel[0].spaceSem) == 3; }, 3000));
    const auto second = std::chrono::steady_clock::now();
    EXPECT_EQ(GetAreaSemaphoreValue(&area->header.wakeSem), 0);
    usleep(200 * 1000);
    const int passes = GetAreaSemaphoreValue(&area->channel[0].spaceSem) - 1;
    const bool withinTheIdleSecond = std::chrono::steady_clock::now() - second < std::chrono::milliseconds(900);
    service->StopThread();
    kmx_test::CapturedStdout();
    if (!withinTheIdleSecond)
        GTEST_SKIP() << "this test was held off the processor for most of the mixer's idle second";
    EXPECT_EQ(passes, 2);
    EXPECT_EQ(Count(mi_ao_fake::CallNames(), "Disable"), 0u);
}

// A short sound (a click, a beep) on an idle output goes to the device in the
// pass that its writer's post starts, without a wait for more samples. The
// best of five tries is taken, so that a busy machine's delays do not count;
// a wait of the mixer's own would be in every try.
TEST_F(ServiceUnitTest, AShortSoundOnAnIdleOutputIsSentAtOnce)
{
    service->output.enabled = true;
    kmx_test::CaptureStdout();
    service->StartThread();
    std::chrono::steady_clock::duration best = std::chrono::hours(1);
    for (int attempt = 0; attempt < 5; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100)); // the sent sound has played out
        const size_t sent = Count(mi_ao_fake::CallNames(), "SendFrame");
        const auto start = std::chrono::steady_clock::now();
        Write(*area, 1, Ramp(500, attempt));
        ASSERT_TRUE(WaitFor([&] { return Count(mi_ao_fake::CallNames(), "SendFrame") == sent + 1; }, 3000));
        best = std::min(best, std::chrono::steady_clock::now() - start);
    }
    service->StopThread();
    kmx_test::CapturedStdout();
    EXPECT_LT(best, std::chrono::milliseconds(10))
        << std::chrono::duration_cast<std::chrono::microseconds>(best).count() << " us at best";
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
        // glibc keeps the stacks of threads that have ended (the mixers of
        // the tests before this one, in the same process) for the next
        // thread, which then needs no new mapping; a stack larger than any
        // of them has to be mapped.
        pthread_attr_t larger;
        pthread_attr_init(&larger);
        pthread_attr_setstacksize(&larger, 64u << 20);
        if (pthread_setattr_default_np(&larger) != 0)
            _exit(6);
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
