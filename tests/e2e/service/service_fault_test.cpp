// KMXService against faults outside it: a writer that died holding a
// channel's lock, a termination signal that lands on the mixer thread.
#include "service_fixture.h"

#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>

namespace {

// Finds the thread by the name the kernel reports in its comm file, since a thread id can't be
// told from the pid alone. Gives -1 when no thread bears that name, which the caller must check
// before signalling.
pid_t MixerThreadId(pid_t pid)
{
    for (const auto &task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name == "vemo-audio-svc")
            return static_cast<pid_t>(std::stol(task.path().filename().string()));
    }
    return -1;
}

TEST_F(ServiceTest, ASignalOnTheMixerThreadStillEndsTheServiceInOrder)
{
    e2e::ServiceUnderTest service;
    StartService(service);
    ExpectStartLines(service);
    const pid_t mixer = MixerThreadId(service.pid);
    ASSERT_GT(mixer, 0);
    // tgkill aims at this one thread; a plain kill would let the kernel pick any thread that does
    // not block SIGTERM.
    ASSERT_EQ(syscall(SYS_tgkill, service.pid, mixer, SIGTERM), 0);
    const std::vector<std::string> expected = {"vemo handler_signal signal:15", "vemo handler_signal exit", "UninitAO",
                                               "vemo KMXService exited"};
    EXPECT_EQ(e2e::ReadLinesUntilEof(service, kExitTimeoutMs), expected);
    EXPECT_EQ(e2e::WaitExit(service, kExitTimeoutMs), 0);
}

TEST_F(ServiceTest, ALockLeftByADeadWriterIsSkippedThenTakenOverAndTheChannelPlays)
{
    e2e::ServiceUnderTest service;
    StartService(service);
    ExpectStartLines(service);
    area = e2e::WaitForInitialisedArea(kLineTimeoutMs);
    ASSERT_NE(area, nullptr);

    // A ramp from 1000 to 1499, so a lost, repeated or reordered sample shows in the capture.
    std::vector<int16_t> stranded(500);
    for (size_t i = 0; i < stranded.size(); ++i)
        stranded[i] = static_cast<int16_t>(1000 + i);
    // A writer that takes channel 1's lock, appends and dies before it posts.
    const pid_t writer = fork();
    // The child leaves by _exit on both paths, so it runs none of the test's destructors or exit
    // handlers on its copy of the parent's state. Status 1 means it never got the lock.
    if (writer == 0) {
        ChannelRecord &channel = area->channel[1];
        if (WaitAreaSemaphoreFor(&channel.lockSem, 1000) != 0)
            _exit(1);
        channel.pid = getpid();
        std::copy(stranded.begin(), stranded.end(), channel.samples);
        channel.nSamples = static_cast<uint16_t>(stranded.size());
        channel.nWriteTotal += static_cast<uint32_t>(stranded.size());
        _exit(0);
    }
    int status = 0;
    // Reaping matters: until then the dead child stays a zombie and its pid still exists.
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // The other channels play on meanwhile.
    std::vector<int16_t> live(300, -77);
    ASSERT_TRUE(e2e::WriteSamples(*area, 0, live.data(), live.size(), kLineTimeoutMs));
    ASSERT_TRUE(e2e::WaitUntil([&] { return area->channel[0].nSamples == 0; }, kLineTimeoutMs));
    // Channel 0 has drained while all 500 samples still wait here, so the mixer passed over the
    // locked channel without blocking on it.
    EXPECT_EQ(area->channel[1].nSamples, stranded.size());

    const std::optional<std::string> line = e2e::ReadLine(service, 4000);
    EXPECT_EQ(line.value_or("<none>"), "vemo channel 1 lock held for over 1 s by a writer that is gone (pid " +
                                           std::to_string(writer) + "); the mixer took it over");
    ASSERT_TRUE(e2e::WaitUntil([&] { return area->channel[1].nSamples == 0; }, kLineTimeoutMs));
    // A value of 1 means the lock was given back after the takeover, exactly once.
    EXPECT_EQ(GetAreaSemaphoreValue(&area->channel[1].lockSem), 1);
    StopService(service);

    // Channel 0 emptied before the takeover, so the two never mix: 300 samples of -77, then the
    // 500 of the ramp, 800 in all with no gap.
    std::vector<int16_t> expected = live;
    expected.insert(expected.end(), stranded.begin(), stranded.end());
    const e2e::WavCapture capture = e2e::ReadWav(CapturePath());
    ASSERT_TRUE(capture.ok) << capture.error;
    EXPECT_EQ(capture.samples, expected);
}

} // namespace
