// A live process that holds a channel's lock and never lets go in time: the
// mixer waits for it for as long as a live writer could plausibly hold the
// lock, and takes it over past that bound whatever pid the holder recorded
// (none, pid 1 as a writer in a pid namespace records, or its own live pid).
// The pid only picks the line. The channel that plays meanwhile comes out
// bit for bit.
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

struct HolderCase {
    const char *name;
    int holdMs;
    int32_t recordedPid; // kOwnPid: the holder's own
    bool takenOver;
    const char *line = nullptr; // when taken over: the line's words after "lock held for over 10 s by "
};

using kmx_test::PrintTo;

class LiveLockHolder : public ProcessRig, public testing::WithParamInterface<HolderCase> {};

TEST_P(LiveLockHolder, IsWaitedForAndTakenOverPastTheBoundWhateverPidItRecorded)
{
    const HolderCase &c = GetParam();
    e2e::ServiceUnderTest &service = StartService(1);
    ASSERT_NE(area, nullptr);
    // Samples waiting in the held channel, kept by a pause until the lock is held.
    // Amplitudes that never clip when the two channels add up.
    ChannelRecord &held = Record(kHeldChannel);
    StoreStatus(held, Paused);
    const std::vector<int16_t> waiting = Noise(kWaiting, 7, 12000);
    ASSERT_TRUE(e2e::WriteSamples(*area, kHeldChannel, waiting.data(), waiting.size(), kTimeoutMs));
    // Another channel plays all the time.
    const std::vector<int16_t> music = Noise(static_cast<size_t>(c.holdMs + 1500) * 11025 / 1000, 8, 12000);
    e2e::ChildProcess &player = Tool({"playwav", std::to_string(kPlayingChannel), WavFile("music.wav", music)});
    ASSERT_TRUE(e2e::WaitUntil([&] { return ReadTotal(kPlayingChannel) > 0; }, kTimeoutMs));

    const pid_t holder = StartLockHolder(*area, kHeldChannel, c.recordedPid, c.holdMs);
    ASSERT_GT(holder, 0);
    const int64_t heldMs = NowMs();
    ResumeChannelRecord(*area, kHeldChannel);
    const uint32_t playedBefore = ReadTotal(kPlayingChannel);

    ASSERT_TRUE(e2e::WaitUntil([&] { return ReadTotal(kHeldChannel) == kWaiting; }, c.holdMs + kTimeoutMs));
    const int64_t playedAfterMs = NowMs() - heldMs;
    const uint32_t playedMeanwhile = ReadTotal(kPlayingChannel) - playedBefore;
    if (c.takenOver) {
        EXPECT_GE(playedAfterMs, kLockTakeoverHeldNs / 1000000) << "taken over before its bound";
        EXPECT_LT(playedAfterMs, kLockTakeoverHeldNs / 1000000 + 3000);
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
        const int32_t recorded = c.recordedPid == kOwnPid ? holder : c.recordedPid;
        EXPECT_EQ(*takeover, "vemo channel 0 lock held for over 10 s by " + std::string(c.line) + " (pid " +
                                 std::to_string(recorded) + "); the mixer took it over");
    } else {
        EXPECT_TRUE(takeover == lines.end()) << *takeover;
    }
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string &line) { return line.find("writer that is gone") != std::string::npos; }),
              0);

    // The frames handed to the device: channel 1's stream back to back, and
    // on top of it the held channel's samples, whole and once.
    const e2e::WavCapture capture = Handed();
    ASSERT_TRUE(capture.ok) << capture.error;
    EXPECT_TRUE(PlaysOnTopOf(capture.samples, music, 32, waiting, "channel 1's stream", "the held channel's samples"));
}

INSTANTIATE_TEST_SUITE_P(
    Holds, LiveLockHolder,
    testing::Values(HolderCase{.name = "NoPidForASecondAndAHalf", .holdMs = 1500, .recordedPid = 0, .takenOver = false},
                    HolderCase{.name = "NoPidPastTheBound",
                               .holdMs = 12000,
                               .recordedPid = 0,
                               .takenOver = true,
                               .line = "a holder that recorded no pid"},
                    // A writer in a pid namespace records its own pid 1.
                    HolderCase{.name = "PidOnePastTheBound",
                               .holdMs = 12000,
                               .recordedPid = 1,
                               .takenOver = true,
                               .line = "a holder that recorded a live pid"},
                    HolderCase{.name = "OwnLivePidPastTheBound",
                               .holdMs = 12000,
                               .recordedPid = kOwnPid,
                               .takenOver = true,
                               .line = "a holder that recorded a live pid"}),
    CaseName());

} // namespace
} // namespace fault
