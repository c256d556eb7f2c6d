// KMXTool info against the real KMXService.
#include "tool_e2e_fixture.h"

#include <atomic>
#include <cstdio>

namespace {

using namespace tool_e2e;

TEST_F(ToolE2e, InfoBeforeAndDuringAPlayback)
{
    StartService(1);
    ToolRun before = Tool({"info"});
    EXPECT_EQ(before.status, 0);
    EXPECT_EQ(before.out, kZeroInfo);

    std::string file = WriteFile("noise.wav", 11025, 1, NoiseSamples(5 * 11025));
    e2e::ChildProcess &player = ToolInBackground({"playwav", "0", file});
    // With 2048 samples already read, the snapshot below must show Playing and a read total of at
    // least 2048. The file lasts 5 s at 11025 Hz, so the stream is still under way when info runs.
    ASSERT_TRUE(WaitUntilRead(0, 2048));
    ToolRun during = Tool({"info"});
    EXPECT_EQ(during.status, 0);
    int channel = -1, status = -1, pid = -1, nSamples = -1, readTotal = -1, writeTotal = -1;
    // The pattern matches from the start of the output, so it covers the first line alone. A
    // result of 6 means every field was converted, and none still holds its -1.
    ASSERT_EQ(sscanf(during.out.c_str(), "channel[%d]: status %d, pid %d, nSamples %d nReadTotal %d nWriteTotal %d\n",
                     &channel, &status, &pid, &nSamples, &readTotal, &writeTotal),
              6)
        << during.out;
    EXPECT_EQ(channel, 0);
    EXPECT_EQ(status, Playing);
    EXPECT_EQ(pid, player.pid);
    EXPECT_GE(nSamples, 0);
    EXPECT_LE(nSamples, kChannelCapacity);
    EXPECT_GE(readTotal, 2048);
    EXPECT_GE(writeTotal, readTotal);
    // The leading newline ties the three zero lines to the end of channel 0's line, in channel
    // order.
    EXPECT_NE(during.out.find("\n" + ZeroInfoLine(1) + ZeroInfoLine(2) + ZeroInfoLine(3)), std::string::npos)
        << during.out;
    EXPECT_EQ(Tool({"stop", "0"}).status, 0);
    EXPECT_EQ(Finish(player).status, 0);
}

TEST_F(ToolE2e, InfoPrintsTotalsAsSignedNumbers)
{
    StartService(1);
    ChannelRecord &record = Record(3);
    // Under the lock, so that the mixer's pass does not write over the totals.
    ASSERT_EQ(WaitAreaSemaphoreFor(&record.lockSem, 1000), 0);
    // Both values have the top bit set: as signed 32-bit numbers, 0x80000000 reads -2147483648 and
    // 0xFFFFFFFF reads -1.
    std::atomic_ref<uint32_t>(record.nWriteTotal).store(0x80000000u);
    std::atomic_ref<uint32_t>(record.nReadTotal).store(0xFFFFFFFFu);
    PostAreaSemaphore(&record.lockSem);
    ToolRun run = Tool({"info"});
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.out.ends_with("channel[3]: status 0, pid 0, nSamples 0 nReadTotal -1 nWriteTotal -2147483648\n"))
        << run.out;
}

} // namespace
