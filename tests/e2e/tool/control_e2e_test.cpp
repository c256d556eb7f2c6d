// KMXTool pause, resume and stop against the real KMXService.
#include "tool_e2e_fixture.h"

namespace {

using namespace tool_e2e;

TEST_F(ToolE2e, PauseXPausesChannelZero)
{
    StartService(1);
    ToolRun run = Tool({"pause", "x"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    area = e2e::MapArea();
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(Status(0), Paused);
    EXPECT_EQ(Status(1), Idle);
}

TEST_F(ToolE2e, PauseHoldsTheStreamAndResumeContinuesIt)
{
    StartService(2);
    std::vector<int16_t> samples = NoiseSamples(2 * 11025 + 333);
    std::string file = WriteFile("noise.wav", 11025, 1, samples);
    e2e::ChildProcess &player = ToolInBackground({"playwav", "1", file});
    ASSERT_TRUE(WaitUntilRead(1, 4096));

    ToolRun pause = Tool({"pause", "1"});
    EXPECT_EQ(pause.status, 0);
    EXPECT_EQ(pause.out, "");
    // Held once the channel holds 1024 samples or more: the mixer takes none.
    ASSERT_TRUE(e2e::WaitUntil([&] { return LoadSampleCount(Record(1)) >= kFrameSamples; }, kTimeoutMs));
    SleepMs(100); // a pass that had begun before
    uint32_t held = ReadTotal(1);
    SleepMs(500);
    EXPECT_EQ(ReadTotal(1), held);
    EXPECT_EQ(Status(1), Paused);
    EXPECT_EQ(e2e::WaitExit(player, 0), e2e::kStillRunning);

    ToolRun resume = Tool({"resume", "1"});
    EXPECT_EQ(resume.status, 0);
    EXPECT_EQ(resume.out, "");
    ToolRun played = Finish(player);
    EXPECT_EQ(played.status, 0);
    EXPECT_EQ(played.out, kMono11025Line);
    EXPECT_EQ(ReadTotal(1), samples.size());
    EXPECT_EQ(WriteTotal(1), samples.size());
    EXPECT_EQ(Status(1), Idle);

    // Nothing was lost or repeated across the pause.
    ASSERT_EQ(StopService(), 0);
    e2e::WavCapture capture = e2e::ReadWav(CapturePath());
    ASSERT_TRUE(capture.ok) << capture.error;
    EXPECT_TRUE(ComesOutExactly(capture.samples, samples));
}

TEST_F(ToolE2e, StopFromASecondToolEndsAPlaywavWithinOneBlock)
{
    StartService(1);
    std::string file = WriteFile("long.wav", 11025, 1, NoiseSamples(20 * 11025));
    e2e::ChildProcess &player = ToolInBackground({"playwav", "0", file});
    ASSERT_TRUE(WaitUntilRead(0, 4096));
    // The count starts when the stop is stored, not when the stopping tool is
    // started: a tool's start-up under an emulator lasts longer than a block.
    e2e::ChildProcess &stopper = ToolInBackground({"stop", "0"});
    ASSERT_TRUE(e2e::WaitUntil([&] { return Status(0) == Stopping; }, kTimeoutMs));
    uint32_t writtenAtStop = WriteTotal(0);
    ToolRun stop = Finish(stopper, 5000);
    EXPECT_EQ(stop.status, 0);
    EXPECT_EQ(stop.out, "");
    ToolRun played = Finish(player, 5000);
    EXPECT_EQ(played.status, 0);
    EXPECT_EQ(played.out, kMono11025Line);
    // At most the block in flight when the stop was stored and one more, 1024 samples each.
    EXPECT_LE(WriteTotal(0) - writtenAtStop, 2u * 1024u);
    EXPECT_EQ(Status(0), Idle);
}

} // namespace
