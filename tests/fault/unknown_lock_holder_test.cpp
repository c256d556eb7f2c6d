// A live process that holds a channel's lock without recording a pid: the
// mixer does not call it gone. It waits for the holder for as long as a live
// writer could plausibly hold the lock, and takes it over only past the
// bound for a holder it cannot identify.
#include "process_rig.h"

#include "area_semaphore.h"

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <ostream>

namespace fault {
namespace {

constexpr int kHeldChannel = 0;
constexpr int kPlayingChannel = 1;
constexpr size_t kWaiting = 1500; // more than a frame: a paused channel keeps them all

// A child that takes the channel's lockSem, stores pid 0 beside it, holds it
// for `holdMs`, posts it and then waits to be killed, alive all the while.
// Returns its pid once it holds the lock.
pid_t StartAnonymousHolder(AudioArea &area, int channel, int holdMs)
{
    int ready[2];
    if (pipe(ready) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here: the test process has threads.
        ChannelRecord &record = area.channel[channel];
        while (WaitAreaSemaphore(&record.lockSem) != 0) {
        }
        StorePid(record, 0);
        const char byte = 1;
        (void)write(ready[1], &byte, 1);
        timespec hold{holdMs / 1000, static_cast<long>(holdMs % 1000) * 1000000L};
        while (nanosleep(&hold, &hold) != 0) {
        }
        PostAreaSemaphore(&record.lockSem);
        for (;;)
            pause();
    }
    close(ready[1]);
    char byte = 0;
    const bool held = pid > 0 && read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    return held ? pid : -1;
}

struct HolderCase {
    const char *name;
    int holdMs;
    bool takenOver;
};

void PrintTo(const HolderCase &c, std::ostream *os) { *os << c.name; }

class AnonymousLockHolder : public ProcessRig, public testing::WithParamInterface<HolderCase> {};

TEST_P(AnonymousLockHolder, IsWaitedForAndTakenOverOnlyPastTheUnknownHoldersBound)
{
    const HolderCase &c = GetParam();
    e2e::ChildProcess &service = StartService(1);
    ASSERT_NE(area, nullptr);
    // Samples waiting in the held channel, kept by a pause until the lock is held.
    ChannelRecord &held = Record(kHeldChannel);
    StoreStatus(held, Paused);
    const std::vector<int16_t> waiting = Noise(kWaiting, 7);
    ASSERT_TRUE(e2e::WriteSamples(*area, kHeldChannel, waiting.data(), waiting.size(), kTimeoutMs));
    // Another channel plays all the time.
    const std::vector<int16_t> music = Noise(static_cast<size_t>(c.holdMs + 1500) * 11025 / 1000, 8, 12000);
    e2e::ChildProcess &player = Tool({"playwav", std::to_string(kPlayingChannel), WavFile("music.wav", music)});
    ASSERT_TRUE(e2e::WaitUntil([&] { return ReadTotal(kPlayingChannel) > 0; }, kTimeoutMs));

    const pid_t holder = StartAnonymousHolder(*area, kHeldChannel, c.holdMs);
    ASSERT_GT(holder, 0);
    const int64_t heldMs = NowMs();
    ResumeChannelRecord(*area, kHeldChannel);
    const uint32_t playedBefore = ReadTotal(kPlayingChannel);

    ASSERT_TRUE(e2e::WaitUntil([&] { return ReadTotal(kHeldChannel) == kWaiting; }, c.holdMs + kTimeoutMs));
    const int64_t playedAfterMs = NowMs() - heldMs;
    const uint32_t playedMeanwhile = ReadTotal(kPlayingChannel) - playedBefore;
    if (c.takenOver) {
        EXPECT_GE(playedAfterMs, kLockTakeoverUnknownNs / 1000000) << "taken over before its bound";
        EXPECT_LT(playedAfterMs, kLockTakeoverUnknownNs / 1000000 + 3000);
    } else {
        // Played once the holder let go: not before, and not much later.
        EXPECT_GE(playedAfterMs, c.holdMs - 50);
        EXPECT_LT(playedAfterMs, c.holdMs + 1500);
    }
    // Channel 1 went on at the device's pace while channel 0 was held.
    EXPECT_GT(playedMeanwhile, static_cast<uint32_t>(playedAfterMs * 11025 / 1000 / 2));

    // The holder has posted by now; the lock is a binary one again either way.
    ASSERT_TRUE(e2e::WaitUntil([&] { return NowMs() - heldMs > c.holdMs + 200; }, c.holdMs + kTimeoutMs));
    ASSERT_TRUE(e2e::WaitUntil([&] { return GetAreaSemaphoreValue(&held.lockSem) == 1; }, kTimeoutMs));
    EXPECT_EQ(kill(holder, 0), 0) << "the holder was alive all along";
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);

    const ToolRun played = Finish(player, c.holdMs + kTimeoutMs);
    EXPECT_EQ(played.status, 0) << played.out << played.err;
    EXPECT_EQ(ReadTotal(kPlayingChannel), music.size());
    int serviceStatus = 0;
    const std::vector<std::string> lines = StopService(service, &serviceStatus);
    EXPECT_EQ(serviceStatus, 0);
    const auto takeover = std::find_if(lines.begin(), lines.end(), [](const std::string &line) {
        return line.find("lock held for over") != std::string::npos;
    });
    if (c.takenOver) {
        ASSERT_NE(takeover, lines.end()) << "no takeover line";
        EXPECT_EQ(*takeover, "vemo channel 0 lock held for over 10 s by a holder that recorded no pid (pid 0); "
                             "the mixer took it over");
    } else {
        EXPECT_TRUE(takeover == lines.end()) << *takeover;
    }
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string &line) { return line.find("writer that is gone") != std::string::npos; }),
              0);
}

INSTANTIATE_TEST_SUITE_P(Holds, AnonymousLockHolder,
                         testing::Values(HolderCase{.name = "ForASecondAndAHalf", .holdMs = 1500, .takenOver = false},
                                         HolderCase{.name = "PastTheBound", .holdMs = 12000, .takenOver = true}),
                         CaseName());

} // namespace
} // namespace fault
