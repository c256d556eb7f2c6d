// A channel whose lockSem stays taken: skipped, then taken over once its
// recorded holder is gone, or much later whatever pid is recorded.
#include "case_name.h"
#include "channel_protocol.h"
#include "mixer.h"
#include "output_capture.h"
#include "service_unit_fixture.h"

#include <sys/wait.h>
#include <unistd.h>

namespace {

// Checks what the mixer does with a channel whose lock is never released. HeldLock takes the lock
// itself, runs one mixing pass to start the clock, moves the start of the wait into the past and
// runs a second pass, which must either skip the channel again or take it over. How long it waits
// depends on the pid in the channel record, which FindLockHolder classifies as alive, gone or
// unknown. Another test covers a lock that was posted once too often.
pid_t ReapedChildPid()
{
    pid_t child = fork();
    // Leaves without running exit handlers or flushing the stdio buffers inherited from the test
    // program.
    if (child == 0)
        _exit(0);
    int status = 0;
    // An exited child keeps its pid until it is waited for; only after this does the pid belong to
    // no process.
    waitpid(child, &status, 0);
    return child;
}

// A marker that the test replaces with getpid(). The case for a negative pid therefore uses -7,
// which is recorded as it stands.
constexpr int32_t kThisProcess = -1;

struct HolderCase {
    const char *name;
    int32_t pid;         // recorded in the channel; kThisProcess: this process
    // Used to move the recorded start of the wait back, so that a case of ten seconds needs no
    // real waiting.
    int64_t missedForNs; // how long the lock has been missed already
    bool takenOver;
    const char *line = nullptr; // the mixer's line after "vemo channel 0 lock held for over ", when taken over
};

using kmx_test::PrintTo;

class HeldLock : public ServiceUnitTest, public ::testing::WithParamInterface<HolderCase> {};

// Runs two passes over a held channel 0 and a free channel 1, checking the samples, the semaphores
// and the printed line.
TEST_P(HeldLock, IsSkippedWithoutStallingTheOthersAndTakenOverOnlyPastItsHoldersBound)
{
    const HolderCase &c = GetParam();
    Fill(0, Ramp(100, 1000));
    Fill(1, Ramp(50, -3000));
    ChannelRecord &held = area->channel[0];
    held.pid = c.pid == kThisProcess ? getpid() : c.pid;
    // Takes the count from 1 to 0 with no post to follow, so the mixer's own attempts on this lock
    // must fail.
    ASSERT_EQ(TryWaitAreaSemaphore(&held.lockSem), 0); // the holder that never posts

    int16_t mix[kFrameSamples];
    ChannelWatch watches[kChannelCount] = {
        {0, {0}, false, false, 0}, {1, {0}, false, false, 0}, {2, {0}, false, false, 0}, {3, {0}, false, false, 0}};
    kmx_test::CaptureStdout();
    // First pass: channel 0 is skipped; channel 1 plays on.
    EXPECT_EQ(MixPass(*area, mix, watches), 50);
    EXPECT_EQ(std::vector<int16_t>(mix, mix + 50), Ramp(50, -3000));
    // Skipping must not use up the samples; they are what a later takeover plays.
    EXPECT_EQ(held.nSamples, 100);
    EXPECT_EQ(GetAreaSemaphoreValue(&held.spaceSem), 2);
    // The first failed attempt starts the clock, which was zero until now.
    EXPECT_NE(watches[0].lock.missedSinceNs, 0);

    // Has to come after the first pass, which sets the start itself. With 1100000000 the lock
    // looks as if it had been missed for 1.1 s.
    watches[0].lock.missedSinceNs = MonotonicNowNs() - c.missedForNs;
    // Channel 1 was played out in the first pass, so the result now depends on channel 0 alone:
    // 100 samples after a takeover, otherwise 0.
    const int n = MixPass(*area, mix, watches);
    const std::string out = kmx_test::CapturedStdout();
    if (c.takenOver) {
        EXPECT_EQ(n, 100);
        EXPECT_EQ(held.nSamples, 0);
        EXPECT_EQ(GetAreaSemaphoreValue(&held.lockSem), 1); // released after the visit
        EXPECT_EQ(out, "vemo channel 0 lock held for over " + std::string(c.line) + " (pid " +
                           std::to_string(held.pid) + "); the mixer took it over\n");
    } else {
        EXPECT_EQ(n, 0);
        EXPECT_EQ(held.nSamples, 100);
        // Still 0: the mixer must not post a lock that it did not get, or it would let a second
        // party in beside the holder.
        EXPECT_EQ(GetAreaSemaphoreValue(&held.lockSem), 0);
        EXPECT_EQ(out, "");
    }
}

// Two bounds are tested from both sides. A pid without a process is taken over after about a
// second: 1.1 s is enough, 0.5 s is not. The others wait for kLockTakeoverHeldNs, reported as 10
// s, and are tried half a second before it and a tenth after it. Pids of 0 and -7 both count as
// none recorded.
INSTANTIATE_TEST_SUITE_P(Holders, HeldLock,
                         ::testing::Values(HolderCase{.name = "GoneAfterASecond",
                                                      .pid = ReapedChildPid(),
                                                      .missedForNs = 1100000000,
                                                      .takenOver = true,
                                                      .line = "1 s by a writer that is gone"},
                                           HolderCase{.name = "GoneButNotForASecondYet",
                                                      .pid = ReapedChildPid(),
                                                      .missedForNs = 500000000,
                                                      .takenOver = false},
                                           // No pid: the holder may be alive; a second and a half is far from enough.
                                           HolderCase{.name = "NoneRecordedForASecondAndAHalf",
                                                      .pid = 0,
                                                      .missedForNs = 1500000000,
                                                      .takenOver = false},
                                           HolderCase{.name = "NoneRecordedNotYetForItsBound",
                                                      .pid = 0,
                                                      .missedForNs = kLockTakeoverHeldNs - 500000000,
                                                      .takenOver = false},
                                           HolderCase{.name = "NoneRecordedPastItsBound",
                                                      .pid = 0,
                                                      .missedForNs = kLockTakeoverHeldNs + 100000000,
                                                      .takenOver = true,
                                                      .line = "10 s by a holder that recorded no pid"},
                                           HolderCase{.name = "NegativePidPastItsBound",
                                                      .pid = -7,
                                                      .missedForNs = kLockTakeoverHeldNs + 100000000,
                                                      .takenOver = true,
                                                      .line = "10 s by a holder that recorded no pid"},
                                           // A live pid is waited for as long as no pid, and no longer:
                                           // the pid is the holder's word, not a veto.
                                           HolderCase{.name = "AliveHolder",
                                                      .pid = kThisProcess,
                                                      .missedForNs = 5000000000,
                                                      .takenOver = false},
                                           HolderCase{.name = "AliveHolderNotYetForItsBound",
                                                      .pid = kThisProcess,
                                                      .missedForNs = kLockTakeoverHeldNs - 500000000,
                                                      .takenOver = false},
                                           HolderCase{.name = "AliveHolderPastItsBound",
                                                      .pid = kThisProcess,
                                                      .missedForNs = kLockTakeoverHeldNs + 100000000,
                                                      .takenOver = true,
                                                      .line = "10 s by a holder that recorded a live pid"},
                                           HolderCase{.name = "PidOnePastItsBound",
                                                      .pid = 1,
                                                      .missedForNs = kLockTakeoverHeldNs + 100000000,
                                                      .takenOver = true,
                                                      .line = "10 s by a holder that recorded a live pid"}),
                         kmx_test::CaseName());

TEST_F(ServiceUnitTest, ALockPostedMoreThanTakenIsMadeBinaryAgainAtTheNextVisit)
{
    // A holder that was taken over wakes up and posts: the count reads 2.
    ChannelRecord &channel = area->channel[2];
    // A post with no wait before it raises the count from 1 to 2, which would let two parties hold
    // the lock at once.
    PostAreaSemaphore(&channel.lockSem);
    ASSERT_EQ(GetAreaSemaphoreValue(&channel.lockSem), 2);
    Fill(2, Ramp(10, 0));
    ChannelWatch watch{2, {0}, false, false, 0};
    int16_t mix[kFrameSamples] = {};
    EXPECT_EQ(MixChannel(channel, mix, kFrameSamples, false, watch), 10);
    // Taking the lock and posting it once would leave 2 again, so the visit has to remove the
    // surplus as well.
    EXPECT_EQ(GetAreaSemaphoreValue(&channel.lockSem), 1);
}

// Gone is the answer that shortens the wait, so it may be given only for a pid that no process
// has. Zero and negative numbers name no single process and give Unknown.
TEST(LockHolder, IsGoneOnlyWhenNoProcessHasThePidAndUnknownWithoutOne)
{
    EXPECT_EQ(FindLockHolder(getpid()), LockHolder::Alive);
    EXPECT_EQ(FindLockHolder(1), LockHolder::Alive); // exists even where we may not signal it
    EXPECT_EQ(FindLockHolder(0), LockHolder::Unknown);
    EXPECT_EQ(FindLockHolder(-5), LockHolder::Unknown);
    EXPECT_EQ(FindLockHolder(ReapedChildPid()), LockHolder::Gone);
}

} // namespace
