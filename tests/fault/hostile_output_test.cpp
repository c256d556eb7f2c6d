// The service's stdout is a pipe whose reader went away, or one that nobody
// drains: the audio plays on, SIGTERM ends the service in order, and once the
// pipe drains the lines are exactly the service's own.
#include "hostile_rig.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <string>

namespace fault {
namespace {

// A channel whose nSamples reads above its capacity makes the mixer print a
// warning line at its next pass.
void ProvokeAMixerLine(AudioArea &area)
{
    AtomicField<uint16_t>(area.channel[2].nSamples).store(5000);
    PostAreaSemaphore(&area.header.wakeSem);
}

const char kWarning[] = "[Warning]: channel 2 holds nSamples 5000, above 2048; the mixer takes it as 2048";

TEST_F(ProcessRig, AStdoutWhoseReaderWentAwayDoesNotEndTheService)
{
    e2e::ServiceUnderTest &service = StartService(4);
    ASSERT_NE(area, nullptr);
    close(service.stdoutFd);
    service.stdoutFd = -1;
    service.stdoutClosed = true;
    ProvokeAMixerLine(*area);
    const std::vector<int16_t> song = Noise(11025, 31, 8000);
    const ToolRun played = RunTool({"playwav", "0", WavFile("song.wav", song)});
    EXPECT_EQ(played.status, 0) << played.out << played.err;
    EXPECT_EQ(ReadTotal(0), song.size());
    e2e::SendSignal(service, SIGTERM);
    EXPECT_EQ(e2e::WaitExit(service, kTimeoutMs), 0) << "SIGPIPE or another signal ended it";
}

TEST_F(ProcessRig, AStdoutThatNobodyDrainsNeverStopsTheAudio)
{
    e2e::ServiceUnderTest &service = StartService(4);
    ASSERT_NE(area, nullptr);
    // Fill the service's pipe through a writer of the test's own.
    const int filler = open(("/proc/" + std::to_string(service.pid) + "/fd/1").c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(filler, 0);
    const std::string junk(63, 'j');
    size_t junkLines = 0;
    while (write(filler, (junk + "\n").c_str(), junk.size() + 1) == static_cast<ssize_t>(junk.size() + 1))
        ++junkLines;
    close(filler);

    ProvokeAMixerLine(*area);
    const std::vector<int16_t> song = Noise(2 * 11025, 32, 8000);
    const ToolRun played = RunTool({"playwav", "0", WavFile("song.wav", song)});
    EXPECT_EQ(played.status, 0) << played.out << played.err;
    EXPECT_EQ(ReadTotal(0), song.size()) << "the audio stopped behind a full stdout";

    // Drained, the pipe gives the junk and then the service's lines as they are.
    std::vector<std::string> lines;
    ASSERT_TRUE(ReadUntilLine(service, kWarning, kTimeoutMs, lines));
    ASSERT_GE(lines.size(), junkLines);
    for (size_t i = lines.size() - junkLines - 1; i + 1 < lines.size(); ++i)
        EXPECT_EQ(lines[i], junk);
    EXPECT_EQ(lines.back(), kWarning);

    const StopResult stop = StopTimed(service);
    EXPECT_EQ(stop.status, 0);
    EXPECT_LT(stop.ms, 2000);
    const std::vector<std::string> expected = {"vemo handler_signal signal:15", "vemo handler_signal exit", "UninitAO",
                                               "vemo KMXService exited"};
    EXPECT_EQ(stop.lines, expected);
}

// The same pipe, never drained, and SIGTERM: the service ends in order
// within its bound instead of waiting on the pipe.
TEST_F(ProcessRig, ACleanStopDoesNotWaitForAReaderForGood)
{
    e2e::ServiceUnderTest &service = StartService(4);
    const int filler = open(("/proc/" + std::to_string(service.pid) + "/fd/1").c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(filler, 0);
    const std::string junk(4095, 'j');
    while (write(filler, (junk + "\n").c_str(), junk.size() + 1) > 0) {
    }
    close(filler);
    const int64_t sent = NowMs();
    e2e::SendSignal(service, SIGTERM);
    EXPECT_EQ(e2e::WaitExit(service, kTimeoutMs), 0);
    EXPECT_LT(NowMs() - sent, 3000) << "the service waited on its stdout";
    EXPECT_NE(e2e::ReadStderr(service).find("lines dropped while stdout was full"), std::string::npos)
        << e2e::ReadStderr(service);
}

} // namespace
} // namespace fault
