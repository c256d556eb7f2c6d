// info, pause and resume over an area in ordinary memory; stop and setvol
// against the recording libKMX.
#include "commands.h"
#include "fake_kmx.h"
#include "output_capture.h"
#include "wav_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

namespace {

// Builds an area with Idle channels and semaphores ready for use; the caller owns it. The wake,
// space and stopped semaphores start at 0 and nothing here takes from them, so a test can read a
// semaphore's value as the number of posts. lockSem starts at 1, so it can be taken once before it
// blocks.
std::unique_ptr<AudioArea> ZeroedArea()
{
    auto area = std::make_unique<AudioArea>();
    InitAreaSemaphore(&area->header.wakeSem, 0);
    for (ChannelRecord &record : area->channel) {
        InitAreaSemaphore(&record.spaceSem, 0);
        InitAreaSemaphore(&record.lockSem, 1);
        InitAreaSemaphore(&record.stoppedSem, 0);
    }
    return area;
}

// Runs one printing command on the area and returns what it wrote to stdout. It takes a plain
// function pointer, so PrintInfo can be passed as it is.
std::string Captured(void (*run)(AudioArea *), AudioArea *area)
{
    kmx_test::CaptureStdout();
    run(area);
    // stdio may still hold the text in its buffer; it must be flushed before the capture is read.
    fflush(stdout);
    return kmx_test::CapturedStdout();
}

TEST(PrintInfo, ZeroArea)
{
    auto area = ZeroedArea();
    EXPECT_EQ(Captured(PrintInfo, area.get()),
              "channel[0]: status 0, pid 0, nSamples 0 nReadTotal 0 nWriteTotal 0\n"
              "channel[1]: status 0, pid 0, nSamples 0 nReadTotal 0 nWriteTotal 0\n"
              "channel[2]: status 0, pid 0, nSamples 0 nReadTotal 0 nWriteTotal 0\n"
              "channel[3]: status 0, pid 0, nSamples 0 nReadTotal 0 nWriteTotal 0\n");
}

// Channel 1 holds ordinary values, channel 3 those at the edge of their fields: 255 for the
// status, 65535 for the samples, and a negative pid. The read total is printed before the write
// total, so the two differ in both channels to expose a swap.
TEST(PrintInfo, FieldsInTheirOrderAndWidths)
{
    auto area = ZeroedArea();
    ChannelRecord &one = area->channel[1];
    one.status = 2;
    one.pid = 4242;
    one.nSamples = 1500;
    one.nWriteTotal = 123456;
    one.nReadTotal = 120000;
    ChannelRecord &three = area->channel[3];
    three.status = 255;
    three.pid = -7;
    three.nSamples = 65535;
    three.nWriteTotal = 0x80000000u; // 2^31 and more print negative
    // All 32 bits set print as -1, the same signed reading that turns 2^31 into -2147483648.
    three.nReadTotal = 0xFFFFFFFFu;
    EXPECT_EQ(Captured(PrintInfo, area.get()),
              "channel[0]: status 0, pid 0, nSamples 0 nReadTotal 0 nWriteTotal 0\n"
              "channel[1]: status 2, pid 4242, nSamples 1500 nReadTotal 120000 nWriteTotal 123456\n"
              "channel[2]: status 0, pid 0, nSamples 0 nReadTotal 0 nWriteTotal 0\n"
              "channel[3]: status 255, pid -7, nSamples 65535 nReadTotal -1 nWriteTotal -2147483648\n");
}

// A stop under way must reach Idle: pause and resume leave Stopping alone
// (resume still posts, releasing a writer that waits for room).
TEST(PauseResume, LeaveAStopUnderWayAlone)
{
    auto area = ZeroedArea();
    area->channel[1].status = Stopping;
    PauseChannel(area.get(), 1);
    EXPECT_EQ(area->channel[1].status, Stopping);
    ResumeChannel(area.get(), 1);
    EXPECT_EQ(area->channel[1].status, Stopping);
    EXPECT_EQ(GetAreaSemaphoreValue(&area->channel[1].spaceSem), 1);
    EXPECT_EQ(GetAreaSemaphoreValue(&area->header.wakeSem), 1);
}

// Pausing only changes the status. Resuming also posts once to the channel's own spaceSem and once
// to the area's wakeSem.
TEST(PauseResume, StatusAndPosts)
{
    auto area = ZeroedArea();
    area->channel[2].status = Playing;
    PauseChannel(area.get(), 2);
    EXPECT_EQ(area->channel[2].status, Paused);
    EXPECT_EQ(GetAreaSemaphoreValue(&area->channel[2].spaceSem), 0);
    EXPECT_EQ(GetAreaSemaphoreValue(&area->header.wakeSem), 0);

    ResumeChannel(area.get(), 2);
    EXPECT_EQ(area->channel[2].status, Playing);
    EXPECT_EQ(GetAreaSemaphoreValue(&area->channel[2].spaceSem), 1);
    EXPECT_EQ(GetAreaSemaphoreValue(&area->header.wakeSem), 1);

    // A channel nobody paused: still stored and posted.
    ResumeChannel(area.get(), 0);
    EXPECT_EQ(area->channel[0].status, Playing);
    EXPECT_EQ(GetAreaSemaphoreValue(&area->channel[0].spaceSem), 1);
    // wakeSem belongs to the header and serves all channels, so this post adds to the one from
    // channel 2.
    EXPECT_EQ(GetAreaSemaphoreValue(&area->header.wakeSem), 2);
    // Nothing else changed.
    for (int i : {1, 3}) {
        EXPECT_EQ(area->channel[i].status, Idle);
        EXPECT_EQ(GetAreaSemaphoreValue(&area->channel[i].spaceSem), 0);
    }
}

struct LibraryCase {
    const char *name;
    // Sets up the fake before the command runs, for example a channel that is already Playing.
    void (*script)(FakeKmx &);
    // The lambdas capture nothing, which lets them convert to plain function pointers; each
    // carries its own channel or volume.
    bool (*run)();
    std::string calls;
    bool ok;
};

using kmx_test::PrintTo;

// Stopping reads the status first and is done if the channel is Idle (0). Otherwise it stores
// Stopping (3), waits for 0 and stores 0 itself. That last store happens even when the wait gives
// up, though the result is then false; a failing first store ends the sequence before the wait.
// Setting the volume runs Init, Vol and Uninit in every row, and a failure of Init or Vol alone
// makes the result false.
const LibraryCase kLibraryCases[] = {
    {.name = "StopIdleChannel",
     .script = [](FakeKmx &) {},
     .run = [] { return StopChannel(1); },
     .calls = "Get(1)",
     .ok = true},
    {.name = "StopPlayingChannel",
     .script = [](FakeKmx &f) { f.status[1] = 2; },
     .run = [] { return StopChannel(1); },
     .calls = "Get(1) Set(1,3) Wait(1,0) Set(1,0)",
     .ok = true},
    {.name = "StopPausedChannel",
     .script = [](FakeKmx &f) { f.status[3] = 1; },
     .run = [] { return StopChannel(3); },
     .calls = "Get(3) Set(3,3) Wait(3,0) Set(3,0)",
     .ok = true},
    {.name = "StopWhoseWaitGivesUp",
     .script =
         [](FakeKmx &f) {
             // The channel must not be Idle, or the stop would end after Get and never reach the
             // scripted wait.
             f.status[0] = 2;
             f.waitResult = -1;
         },
     .run = [] { return StopChannel(0); },
     .calls = "Get(0) Set(0,3) Wait(0,0) Set(0,0)",
     .ok = false},
    {.name = "StopWhoseStatusCannotBeRead",
     .script = [](FakeKmx &f) { f.getStatusResult = -1; },
     .run = [] { return StopChannel(0); },
     .calls = "Get(0)",
     .ok = false},
    {.name = "StopWhoseStoreFails",
     .script =
         [](FakeKmx &f) {
             // Without a status other than Idle, the failing store would not be attempted.
             f.status[0] = 2;
             f.setStatusResult = -1;
         },
     .run = [] { return StopChannel(0); },
     .calls = "Get(0) Set(0,3)",
     .ok = false},
    {.name = "SetVolume",
     .script = [](FakeKmx &) {},
     .run = [] { return ChangeVolume(40); },
     .calls = "Init Vol(40) Uninit",
     .ok = true},
    {.name = "SetVolumeOutOfRangePassedOn",
     .script = [](FakeKmx &) {},
     .run = [] { return ChangeVolume(-5); },
     .calls = "Init Vol(-5) Uninit",
     .ok = true},
    {.name = "SetVolumeRefused",
     .script = [](FakeKmx &f) { f.volumeResult = -1; },
     .run = [] { return ChangeVolume(40); },
     .calls = "Init Vol(40) Uninit",
     .ok = false},
    {.name = "SetVolumeInitFails",
     .script = [](FakeKmx &f) { f.initResult = -1; },
     .run = [] { return ChangeVolume(40); },
     .calls = "Init Vol(40) Uninit",
     .ok = false},
};

class LibraryCommands : public testing::TestWithParam<LibraryCase> {
protected:
    // The fake is one object for the whole program, so results scripted by an earlier case would
    // carry over.
    void SetUp() override { ResetFake(); }
};

TEST_P(LibraryCommands, CallsAndResult)
{
    const LibraryCase &c = GetParam();
    // Must come after the reset in SetUp, which would wipe it, and before the command runs.
    c.script(Fake());
    EXPECT_EQ(c.run(), c.ok);
    // The whole log is compared, so an extra call or a changed order fails as well as a missing
    // one.
    EXPECT_EQ(CallLog(), c.calls);
}

INSTANTIATE_TEST_SUITE_P(Commands, LibraryCommands, testing::ValuesIn(kLibraryCases),
                         CaseName());

TEST(PrintUsage, TextWithTheEmptyLine)
{
    kmx_test::CaptureStdout();
    PrintUsage();
    fflush(stdout);
    EXPECT_EQ(kmx_test::CapturedStdout(),
              "Usage:\n\t./KMXTool playwav 0 filename\n\t./KMXTool info\n\t./KMXTool stop 0\n"
              "\t./KMXTool pause 0\n\t./KMXTool resume 0\n\t./KMXTool setvol vol(0~100)\n\n");
}

} // namespace
