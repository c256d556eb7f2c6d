// The controller's status rules and the mixer's take decision, over an area
// in ordinary memory.
#include "case_name.h"
#include "channel_protocol.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Runs the shared channel protocol in one thread on a heap-allocated area and checks the exact
// statuses, counts and semaphore values it leaves. Each test that needs an area builds its own
// with FreshArea, so no state passes between tests, and expected semaphore values count from the
// starting posts set there. Two table-driven suites feed one case struct at a time to a single
// test body. The plain tests walk one record through a sequence: a plan or a look at the room
// comes first, then the step that uses it, and later checks build on the counts left behind.
std::unique_ptr<AudioArea> FreshArea()
{
    auto area = std::make_unique<AudioArea>();
    // Must come before the semaphores are set up, since it would wipe them. The zeroed status
    // bytes are also what the status test reads as Idle in the channels it leaves alone.
    std::memset(static_cast<void *>(area.get()), 0, sizeof(AudioArea));
    area->header.areaSize = kAreaSize;
    InitAreaSemaphore(&area->header.wakeSem, 0);
    for (ChannelRecord &record : area->channel) {
        // One post means the lock is free: the first taker gets it at once, and a second has to
        // wait.
        InitAreaSemaphore(&record.lockSem, 1);
        InitAreaSemaphore(&record.spaceSem, 1);
        InitAreaSemaphore(&record.stoppedSem, 0);
    }
    return area;
}

enum class Store { Pause, Resume, SetStatus };

struct StatusCase {
    const char *name;
    Store how;
    uint8_t before;
    uint8_t wanted; // for SetStatus
    uint8_t after;
    // Posts added to the one spaceSem starts with, so 1 here means a final value of 2. wakeSem
    // starts at 0, so wakePosts is its final value as it stands.
    int spacePosts;
    int wakePosts;
};

using kmx_test::PrintTo;

class ControllerStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(ControllerStatus, StoresByTheRuleAboutStoppingAndPosts)
{
    const StatusCase &c = GetParam();
    auto area = FreshArea();
    ChannelRecord &record = area->channel[2];
    // Stored directly, not through the controller's calls, so that any starting value can be set
    // up, even 200, and no post is added to the counts checked below.
    StoreStatus(record, c.before);
    switch (c.how) {
    case Store::Pause: PauseChannelRecord(*area, 2); break;
    case Store::Resume: ResumeChannelRecord(*area, 2); break;
    case Store::SetStatus: SetChannelStatus(*area, 2, c.wanted); break;
    }
    EXPECT_EQ(LoadStatus(record), c.after);
    EXPECT_EQ(GetAreaSemaphoreValue(&record.spaceSem), 1 + c.spacePosts);
    EXPECT_EQ(GetAreaSemaphoreValue(&area->header.wakeSem), c.wakePosts);
    // Catches a store that lands in the wrong record.
    for (int other : {0, 1, 3})
        EXPECT_EQ(LoadStatus(area->channel[other]), Idle);
}

// Together the rows say: Pause posts nothing; Resume posts both semaphores even when the status
// stays Stopping; SetStatus posts wakeSem in each row but spaceSem only for Playing. Stopping
// holds against Paused, yet gives way to Playing and Idle.
INSTANTIATE_TEST_SUITE_P(
    Rules, ControllerStatus,
    ::testing::Values(
        StatusCase{.name = "PausePlaying", .how = Store::Pause, .before = Playing, .wanted = 0, .after = Paused,
                   .spacePosts = 0, .wakePosts = 0},
        StatusCase{.name = "PauseLeavesStopping", .how = Store::Pause, .before = Stopping, .wanted = 0,
                   .after = Stopping, .spacePosts = 0, .wakePosts = 0},
        StatusCase{.name = "ResumePaused", .how = Store::Resume, .before = Paused, .wanted = 0, .after = Playing,
                   .spacePosts = 1, .wakePosts = 1},
        StatusCase{.name = "ResumeLeavesStoppingButStillPosts", .how = Store::Resume, .before = Stopping,
                   .wanted = 0, .after = Stopping, .spacePosts = 1, .wakePosts = 1},
        StatusCase{.name = "ResumeAnUnknownValue", .how = Store::Resume, .before = 200, .wanted = 0,
                   .after = Playing, .spacePosts = 1, .wakePosts = 1},
        StatusCase{.name = "SetPausedLeavesStopping", .how = Store::SetStatus, .before = Stopping,
                   .wanted = Paused, .after = Stopping, .spacePosts = 0, .wakePosts = 1},
        StatusCase{.name = "SetPausedOverPlaying", .how = Store::SetStatus, .before = Playing, .wanted = Paused,
                   .after = Paused, .spacePosts = 0, .wakePosts = 1},
        // Playing also starts a stream: stored as given, Stopping or not.
        StatusCase{.name = "SetPlayingOverStopping", .how = Store::SetStatus, .before = Stopping,
                   .wanted = Playing, .after = Playing, .spacePosts = 1, .wakePosts = 1},
        StatusCase{.name = "SetPlayingOverPaused", .how = Store::SetStatus, .before = Paused, .wanted = Playing,
                   .after = Playing, .spacePosts = 1, .wakePosts = 1},
        StatusCase{.name = "SetStoppingOverPaused", .how = Store::SetStatus, .before = Paused, .wanted = Stopping,
                   .after = Stopping, .spacePosts = 0, .wakePosts = 1},
        StatusCase{.name = "SetIdleOverStopping", .how = Store::SetStatus, .before = Stopping, .wanted = Idle,
                   .after = Idle, .spacePosts = 0, .wakePosts = 1}),
    kmx_test::CaseName());

struct TakeCase {
    const char *name;
    uint32_t waiting;
    uint8_t status;
    int expected;
};

class TakeCount : public ::testing::TestWithParam<TakeCase> {};

TEST_P(TakeCount, FollowsTheFrameAndThePause)
{
    const TakeCase &c = GetParam();
    // The count is the smaller of what waits and one frame, except that a paused channel with a
    // full frame waiting gives 0. A paused remainder below a frame, such as 500, is still taken
    // whole.
    EXPECT_EQ(CountToTake(c.waiting, c.status, kFrameSamples), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, TakeCount,
    ::testing::Values(TakeCase{.name = "Empty", .waiting = 0, .status = Playing, .expected = 0},
                      TakeCase{.name = "FewerThanAFrame", .waiting = 500, .status = Playing, .expected = 500},
                      TakeCase{.name = "PausedFewerThanAFrameGivesAll", .waiting = 500, .status = Paused,
                               .expected = 500},
                      TakeCase{.name = "PausedAFrameGivesNone", .waiting = 1024, .status = Paused, .expected = 0},
                      TakeCase{.name = "AFrame", .waiting = 1024, .status = Idle, .expected = 1024},
                      TakeCase{.name = "MoreThanAFrame", .waiting = 2048, .status = Stopping, .expected = 1024}),
    kmx_test::CaseName());

TEST(MixerTake, ClampsAnOversizeCountAndMovesTheRestToTheFront)
{
    auto area = FreshArea();
    ChannelRecord &record = area->channel[1];
    // Each sample holds its own index, so the value found at the front after the take shows how
    // far the rest was moved.
    for (int i = 0; i < kChannelCapacity; ++i)
        record.samples[i] = static_cast<int16_t>(i);
    // Fits the 16-bit count but lies far above the capacity, as a damaged count would.
    StoreSampleCount(record, 60000);
    const MixerTake take = PlanTake(record, kFrameSamples);
    EXPECT_EQ(take.oversizeFound, 60000u);
    EXPECT_EQ(take.count, kFrameSamples);
    EXPECT_EQ(take.waiting, static_cast<uint32_t>(kChannelCapacity));
    // PlanTake has already written the clamped count back, before FinishTake runs.
    EXPECT_EQ(LoadSampleCount(record), kChannelCapacity);
    // Of 2048 samples 1024 are taken, so 1024 remain; the sample that was at index 1024 is now at
    // index 0.
    EXPECT_EQ(FinishTake(record, take), static_cast<uint32_t>(kChannelCapacity - kFrameSamples));
    EXPECT_EQ(LoadSampleCount(record), kChannelCapacity - kFrameSamples);
    EXPECT_EQ(LoadReadTotal(record), static_cast<uint32_t>(kFrameSamples));
    EXPECT_EQ(record.samples[0], kFrameSamples);
}

TEST(MixerTake, EndsAStopOnlyWhenEmpty)
{
    auto area = FreshArea();
    ChannelRecord &record = area->channel[0];
    StoreStatus(record, Stopping);
    // Three samples left keep the channel Stopping and post nothing.
    EXPECT_FALSE(EndStopIfEmpty(record, 3));
    EXPECT_EQ(GetAreaSemaphoreValue(&record.stoppedSem), 0);
    // What the visit left decides, not what nSamples reads by then.
    StoreSampleCount(record, 500);
    EXPECT_TRUE(EndStopIfEmpty(record, 0));
    EXPECT_EQ(LoadStatus(record), Idle);
    EXPECT_EQ(GetAreaSemaphoreValue(&record.stoppedSem), 1);
    EXPECT_FALSE(EndStopIfEmpty(record, 0)); // Idle now: no second post
    EXPECT_EQ(GetAreaSemaphoreValue(&record.stoppedSem), 1);
}

TEST(WriterAppend, WritesAtTheCountItFoundAndNeverPastTheBuffer)
{
    auto area = FreshArea();
    ChannelRecord &record = area->channel[2];
    std::vector<int16_t> block(kChannelCapacity);
    // Starts at 1 so that the first written sample differs from the zeroed buffer.
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<int16_t>(i + 1);

    StoreSampleCount(record, 2000);
    const ChannelRoom found = RoomInChannel(record, 2); // stereo frames: 48 samples of room
    EXPECT_EQ(found.waiting, 2000u);
    EXPECT_EQ(found.room, 48u);
    StoreSampleCount(record, 10); // a peer's store after the look changes nothing
    // The block offers 2048 samples, but only the 48 of the found room go in, at index 2000 and
    // not at 10. The count becomes 2000 + 48 = 2048, and the last slot holds the block's 48th
    // value.
    EXPECT_EQ(AppendUnderLock(record, found, block.data(), block.size()), 48u);
    EXPECT_EQ(LoadSampleCount(record), kChannelCapacity);
    EXPECT_EQ(record.samples[2000], 1);
    EXPECT_EQ(record.samples[kChannelCapacity - 1], 48);
    EXPECT_EQ(LoadWriteTotal(record), 48u);

    // The largest 16-bit count reads as a full channel: waiting is clamped to 2048 and no room is
    // left.
    StoreSampleCount(record, 65535);
    const ChannelRoom none = RoomInChannel(record, 1);
    EXPECT_EQ(none.waiting, static_cast<uint32_t>(kChannelCapacity));
    EXPECT_EQ(none.room, 0u);
    // A room handed in by hand is checked again: nothing goes past the buffer.
    EXPECT_EQ(AppendUnderLock(record, ChannelRoom{65535, 2048}, block.data(), block.size()), 0u);
    // An empty channel does not override a room of 0: the append keeps to the room it is given as
    // well as to the buffer's end.
    EXPECT_EQ(AppendUnderLock(record, ChannelRoom{0, 0}, block.data(), block.size()), 0u);
}

TEST(WriterLock, RecordsTheHoldersPidAndTimesOut)
{
    auto area = FreshArea();
    ChannelRecord &record = area->channel[3];
    ASSERT_EQ(LockChannelAsWriter(record, 10, 4321), 0);
    EXPECT_EQ(LoadPid(record), 4321);
    // Cleared so that ETIMEDOUT below can only come from the second lock attempt.
    errno = 0;
    // Nothing else runs that could release the lock, so this wait is certain to time out.
    EXPECT_EQ(LockChannelAsWriter(record, 20, 99), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_EQ(LoadPid(record), 4321); // not taken: not recorded
    UnlockChannel(record);
    // Back at exactly 1: the timed-out attempt neither took a post nor added one.
    EXPECT_EQ(GetAreaSemaphoreValue(&record.lockSem), 1);
}

} // namespace
