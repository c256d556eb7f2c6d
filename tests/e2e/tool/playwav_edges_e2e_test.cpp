// playwav's own edges against the real binaries: a service that starts after
// the tool, a signal that ends the stream, a channel that another live
// writer holds.
#include "tool_e2e_fixture.h"

#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>

namespace {

using namespace tool_e2e;

// A service still starting when playwav begins: KMX_Init is tried again, and
// the stream that then plays in full is a success.
TEST_F(ToolE2e, PlaywavStartedBeforeTheServicePlaysInFull)
{
    const std::vector<int16_t> samples = NoiseSamples(11025);
    const std::string file = WriteFile("noise.wav", 11025, 1, samples);
    e2e::ChildProcess &player = ToolInBackground({"playwav", "0", file});
    SleepMs(300);
    StartService(4);
    ToolRun run = Finish(player);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    // The tool's own mapping found no area yet and said so; libKMX's came later.
    EXPECT_TRUE(run.out == kMono11025Line || run.out == "vemo shm_open failed!\n" + kMono11025Line) << run.out;
    EXPECT_EQ(Status(0), Idle);
    ASSERT_EQ(StopService(), 0);
    e2e::WavCapture capture = e2e::ReadWav(CapturePath());
    ASSERT_TRUE(capture.ok) << capture.error;
    EXPECT_TRUE(ComesOutExactly(capture.samples, samples));
}

struct SignalCase {
    const char *name;
    int signo;
    bool paused; // the channel is paused when the signal comes: the write waits
    int status;
};

const SignalCase kSignalCases[] = {
    {"SigintWhilePlaying", SIGINT, false, 130},
    {"SigtermWhilePlaying", SIGTERM, false, 143},
    {"SigintWhilePaused", SIGINT, true, 130},
    {"SigtermWhilePaused", SIGTERM, true, 143},
};

// The stream ends within a block, the channel is left Idle, and the exit
// status says which signal it was; no failure line.
TEST_F(ToolE2e, SignalEndsTheStreamWithinABlock)
{
    StartService(1);
    const std::string file = WriteFile("long.wav", 11025, 1, NoiseSamples(30 * 11025));
    for (const SignalCase &c : kSignalCases) {
        SCOPED_TRACE(c.name);
        e2e::ChildProcess &player = ToolInBackground({"playwav", "1", file});
        const uint32_t before = ReadTotal(1);
        ASSERT_TRUE(WaitUntilRead(1, before + 4096));
        if (c.paused) {
            ASSERT_EQ(Tool({"pause", "1"}).status, 0);
            // Full: the write waits until the channel plays again.
            ASSERT_TRUE(e2e::WaitUntil([&] { return LoadSampleCount(Record(1)) >= kChannelCapacity - 1024; },
                                       kTimeoutMs));
        }
        const uint32_t writtenAtSignal = WriteTotal(1);
        e2e::SendSignal(player, c.signo);
        ToolRun run = Finish(player, 5000); // a paused write that nothing released would outlast this
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_EQ(run.out, kMono11025Line);
        EXPECT_EQ(Status(1), Idle);
        // The block in flight and what the resampler held back, no more.
        EXPECT_LE(WriteTotal(1) - writtenAtSignal, 2u * 1024u);
    }
}

// Started before the service, playwav maps the area that KMX_Init found
// later, so a signal still releases its write on a paused channel.
TEST_F(ToolE2e, SignalEndsAStreamStartedBeforeTheService)
{
    const std::string file = WriteFile("long.wav", 11025, 1, NoiseSamples(30 * 11025));
    e2e::ChildProcess &player = ToolInBackground({"playwav", "3", file});
    SleepMs(300);
    StartService(1);
    ASSERT_TRUE(WaitUntilRead(3, 4096));
    ASSERT_EQ(Tool({"pause", "3"}).status, 0);
    ASSERT_TRUE(e2e::WaitUntil([&] { return LoadSampleCount(Record(3)) >= kChannelCapacity - 1024; }, kTimeoutMs));
    e2e::SendSignal(player, SIGTERM);
    ToolRun run = Finish(player, 5000);
    EXPECT_EQ(run.status, 143) << run.out << run.err;
    EXPECT_EQ(Status(3), Idle);
}

// On a terminal, the progress line is erased before the tool exits.
TEST_F(ToolE2e, SignalErasesTheProgressLine)
{
    StartService(1);
    const std::string file = WriteFile("long.wav", 11025, 1, NoiseSamples(20 * 11025));
    int master = -1, terminal = -1;
    ASSERT_EQ(openpty(&master, &terminal, nullptr, nullptr, nullptr), 0);
    e2e::ChildProcess &tool = ToolWithStderr({"playwav", "0", file}, terminal, dir + "/progress.out");
    close(terminal);
    ASSERT_GT(tool.pid, 0);
    ASSERT_TRUE(WaitUntilRead(0, 4096));
    SleepMs(300); // a progress line or two
    e2e::SendSignal(tool, SIGINT);
    const std::string shown = ReadUntilClosed(master);
    EXPECT_EQ(e2e::WaitExit(tool, kTimeoutMs), 130);
    EXPECT_TRUE(shown.starts_with("\rplaywav 0:00 / 0:20  Playing\033[K")) << shown;
    EXPECT_TRUE(shown.ends_with("\r\033[K")) << shown;
    EXPECT_EQ(Status(0), Idle);
}

// A second playwav on a channel that a live writer holds is refused and
// touches nothing; the first plays on, bit for bit.
TEST_F(ToolE2e, SecondPlaywavOnABusyChannelIsRefused)
{
    StartService(2);
    const std::vector<int16_t> samples = NoiseSamples(2 * 11025);
    e2e::ChildProcess &first = ToolInBackground({"playwav", "2", WriteFile("first.wav", 11025, 1, samples)});
    ASSERT_TRUE(WaitUntilRead(2, 2048));
    const std::string other = WriteFile("second.wav", 11025, 1, NoiseSamples(5000));
    ToolRun second = Tool({"playwav", "2", other});
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.out, kMono11025Line + kFail);
    EXPECT_EQ(second.err, "playwav: " + other + ": channel 2 is in use by process " + std::to_string(first.pid) +
                              "\n");
    ToolRun played = Finish(first);
    EXPECT_EQ(played.status, 0) << played.err;
    EXPECT_EQ(Status(2), Idle);
    EXPECT_EQ(WriteTotal(2), samples.size());
    ASSERT_EQ(StopService(), 0);
    e2e::WavCapture capture = e2e::ReadWav(CapturePath());
    ASSERT_TRUE(capture.ok) << capture.error;
    EXPECT_TRUE(ComesOutExactly(capture.samples, samples));
}

// A channel left Playing with a live pid and nothing under way (a reused pid,
// an application that left its channel Playing) is taken, with a line that
// says what was found; the stream plays in full.
TEST_F(ToolE2e, PlaywavTakesAChannelLeftPlayingByAProcessThatWritesNothing)
{
    StartService(4);
    StoreStatus(Record(2), Playing);
    StorePid(Record(2), 1);
    const std::vector<int16_t> samples = NoiseSamples(5000);
    ToolRun run = Tool({"playwav", "2", WriteFile("noise.wav", 11025, 1, samples)});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, kMono11025Line);
    EXPECT_EQ(run.err, "playwav: channel 2 read Playing, process 1 alive but nothing waiting and no write for 1000 ms: "
                       "taking it\n");
    EXPECT_EQ(Status(2), Idle);
    EXPECT_EQ(WriteTotal(2), samples.size());
}

} // namespace
