// A channel whose lockSem stays taken: skipped, then taken over once its
// holder is gone.
#include "channel_lock.h"
#include "mixer.h"
#include "service_fixture.h"

#include <sys/wait.h>
#include <unistd.h>

namespace {

pid_t ReapedChildPid()
{
    pid_t child = fork();
    if (child == 0)
        _exit(0);
    int status = 0;
    waitpid(child, &status, 0);
    return child;
}

struct HolderCase {
    const char *name;
    int32_t pid;           // recorded in the channel; -1: this process
    int64_t missedForNs;   // how long the lock has been missed already
    bool takenOver;
};

void PrintTo(const HolderCase &c, std::ostream *os) { *os << c.name; }


class HeldLock : public ServiceUnitTest, public ::testing::WithParamInterface<HolderCase> {};

TEST_P(HeldLock, IsSkippedWithoutStallingTheOthersAndTakenOverOnlyFromAGoneHolder)
{
    const HolderCase &c = GetParam();
    Fill(0, Ramp(100, 1000));
    Fill(1, Ramp(50, -3000));
    ChannelRecord &held = area->channel[0];
    held.pid = c.pid == -1 ? getpid() : c.pid;
    ASSERT_EQ(TryWaitAreaSemaphore(&held.lockSem), 0); // the holder that never posts

    int16_t mix[kFrameSamples];
    ChannelWatch watches[kChannelCount] = {{0, 0, false}, {1, 0, false}, {2, 0, false}, {3, 0, false}};
    testing::internal::CaptureStdout();
    // First pass: channel 0 is skipped; channel 1 plays on.
    EXPECT_EQ(MixPass(*service, mix, watches), 50);
    EXPECT_EQ(std::vector<int16_t>(mix, mix + 50), Ramp(50, -3000));
    EXPECT_EQ(held.nSamples, 100);
    EXPECT_EQ(GetAreaSemaphoreValue(&held.spaceSem), 2);
    EXPECT_NE(watches[0].lockMissedSinceNs, 0);

    watches[0].lockMissedSinceNs = MonotonicNowNs() - c.missedForNs;
    const int n = MixPass(*service, mix, watches);
    const std::string out = testing::internal::GetCapturedStdout();
    if (c.takenOver) {
        EXPECT_EQ(n, 100);
        EXPECT_EQ(held.nSamples, 0);
        EXPECT_EQ(GetAreaSemaphoreValue(&held.lockSem), 1); // released after the visit
        EXPECT_EQ(out, "vemo channel 0 lock held for over 1 s by a writer that is gone (pid " +
                           std::to_string(held.pid) + "); the mixer took it over\n");
    } else {
        EXPECT_EQ(n, 0);
        EXPECT_EQ(held.nSamples, 100);
        EXPECT_EQ(GetAreaSemaphoreValue(&held.lockSem), 0);
        EXPECT_EQ(out, "");
    }
}

INSTANTIATE_TEST_SUITE_P(Holders, HeldLock,
                         ::testing::Values(HolderCase{"GoneAfterASecond", ReapedChildPid(), 1100000000, true},
                                           HolderCase{"NoneRecorded", 0, 1100000000, true},
                                           HolderCase{"GoneButNotForASecondYet", ReapedChildPid(), 500000000, false},
                                           HolderCase{"AliveHolder", -1, 5000000000, false}),
                         [](const auto &param) { return std::string(param.param.name); });

TEST_F(ServiceUnitTest, ALockPostedMoreThanTakenIsMadeBinaryAgainAtTheNextVisit)
{
    // A holder that was taken over wakes up and posts: the count reads 2.
    ChannelRecord &channel = area->channel[2];
    PostAreaSemaphore(&channel.lockSem);
    ASSERT_EQ(GetAreaSemaphoreValue(&channel.lockSem), 2);
    Fill(2, Ramp(10, 0));
    ChannelWatch watch{2, 0, false};
    int16_t mix[kFrameSamples] = {};
    EXPECT_EQ(MixChannel(channel, mix, kFrameSamples, false, watch), 10);
    EXPECT_EQ(GetAreaSemaphoreValue(&channel.lockSem), 1);
}

TEST(LockHolder, IsGoneOnlyWhenNoProcessHasThePid)
{
    EXPECT_FALSE(IsLockHolderGone(getpid()));
    EXPECT_FALSE(IsLockHolderGone(1)); // exists even where we may not signal it
    EXPECT_TRUE(IsLockHolderGone(0));
    EXPECT_TRUE(IsLockHolderGone(-5));
    EXPECT_TRUE(IsLockHolderGone(ReapedChildPid()));
}

} // namespace
