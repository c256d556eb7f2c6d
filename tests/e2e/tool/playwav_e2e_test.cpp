// KMXTool playwav against the real KMXService: what comes out, from a file
// and from a pipe, and what a failure says.
#include "tool_e2e_fixture.h"

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>

namespace {

using namespace tool_e2e;

TEST_F(ToolE2e, PlaywavWithoutAServiceFails)
{
    std::string file = WriteFile("noise.wav", 11025, 1, NoiseSamples(4000));
    ToolRun run = Tool({"playwav", "0", file});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.out.ends_with(kFail)) << run.out;
    area_ = e2e::MapArea();
    ASSERT_NE(area_, nullptr);
    EXPECT_EQ(Status(0), Idle);
}

TEST_F(ToolE2e, Mono11025ComesOutBitForBit)
{
    StartService(4);
    std::vector<int16_t> samples = NoiseSamples(2 * 11025 + 1001); // ends inside a block
    ToolRun run = Tool({"playwav", "0", WriteFile("noise.wav", 11025, 1, samples)});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, kMono11025Line);
    EXPECT_EQ(run.err, ""); // no progress line: stderr is not a terminal
    ASSERT_EQ(StopService(), 0);
    e2e::WavCapture capture = e2e::ReadWav(CapturePath());
    ASSERT_TRUE(capture.ok) << capture.error;
    EXPECT_EQ(capture.sampleRate, 11025u);
    EXPECT_EQ(capture.channels, 1u);
    EXPECT_TRUE(ComesOutExactly(capture.samples, samples));
}

TEST_F(ToolE2e, Stereo44100ComesOutAtTheRightLengthPitchAndLevel)
{
    StartService(4);
    constexpr double kHz = 1000.0, kAmplitude = 0.5, kSeconds = 2.0;
    ToolRun run = Tool({"playwav", "2", WriteFile("sine.wav", 44100, 2, Sine(kHz, kAmplitude, 44100, kSeconds, 2))});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "vemo playwav format[bits:16, chn:2, rate:44100]\n");
    ASSERT_EQ(StopService(), 0);

    e2e::WavCapture capture = e2e::ReadWav(CapturePath());
    ASSERT_TRUE(capture.ok) << capture.error;
    const std::vector<int16_t> &out = capture.samples;
    auto loud = [](int16_t s) { return std::abs(s) > 1000; };
    auto first = std::find_if(out.begin(), out.end(), loud);
    auto last = std::find_if(out.rbegin(), out.rend(), loud).base();
    ASSERT_LT(first, last);
    EXPECT_NEAR(static_cast<double>(last - first) / 11025, kSeconds, 0.005);

    // Pitch and level over the middle second, away from the filter's edges.
    size_t middle = static_cast<size_t>(first - out.begin()) + 5512;
    ASSERT_LE(middle + 11026, out.size());
    int crossings = 0;
    for (size_t i = middle; i < middle + 11025; ++i)
        if ((out[i] < 0) != (out[i + 1] < 0))
            ++crossings;
    EXPECT_NEAR(crossings / 2.0, kHz, 2.0);
    // A sine's RMS is its amplitude less 3.01 dB.
    EXPECT_NEAR(RmsDb(out, middle, 11025), 20 * std::log10(kAmplitude) - 3.0103, 0.1);
}

TEST_F(ToolE2e, PlaywavEndsWithAFailureWhenTheServiceDies)
{
    StartService(1);
    std::string file = WriteFile("long.wav", 11025, 1, NoiseSamples(20 * 11025));
    e2e::ChildProcess &player = ToolInBackground({"playwav", "0", file});
    ASSERT_TRUE(WaitUntilRead(0, 4096));
    e2e::Kill(*service_);
    // The write that waits for room gives up; playwav stores Idle back and fails.
    ToolRun played = Finish(player, kTimeoutMs);
    EXPECT_EQ(played.status, 1);
    EXPECT_TRUE(played.out.starts_with(kMono11025Line)) << played.out;
    EXPECT_TRUE(played.out.ends_with(kFail)) << played.out;
    EXPECT_EQ(Status(0), Idle);
}

TEST_F(ToolE2e, UnsupportedFormatFailsBeforeTheChannelIsTouched)
{
    StartService(1);
    std::string path = dir_ + "/alaw.wav";
    WriteWav16(path, 8000, 1, std::vector<int16_t>(200, 0x5555), 6, 8); // A-law
    ToolRun run = Tool({"playwav", "0", path});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "vemo playwav format[bits:8, chn:1, rate:8000]\n" + kFail);
    EXPECT_EQ(Status(0), Idle);
    EXPECT_EQ(WriteTotal(0), 0u);
    EXPECT_EQ(Record(0).pid, 0);
}

TEST_F(ToolE2e, ProgressLineOnATerminalStderr)
{
    StartService(1);
    std::string file = WriteFile("noise.wav", 11025, 1, NoiseSamples(11025));
    int master = -1, terminal = -1;
    ASSERT_EQ(openpty(&master, &terminal, nullptr, nullptr, nullptr), 0);
    std::string outPath = dir_ + "/progress.out";
    pid_t pid = SpawnWithStderr({"playwav", "0", file}, terminal, outPath);
    close(terminal);
    ASSERT_GT(pid, 0);
    std::string shown;
    char chunk[256];
    // Until the tool has ended: then the terminal has no writer and read fails.
    for (ssize_t got; (got = read(master, chunk, sizeof chunk)) > 0;)
        shown.append(chunk, static_cast<size_t>(got));
    close(master);
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::ifstream out(outPath);
    std::string firstLine;
    std::getline(out, firstLine);
    EXPECT_EQ(firstLine + "\n", kMono11025Line);
    EXPECT_TRUE(shown.starts_with("\rplaywav 0:00 / 0:01  Playing\033[K")) << shown;
    EXPECT_TRUE(shown.ends_with("\r\033[K")) << shown;
}

} // namespace
