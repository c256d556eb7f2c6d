// Writers that die or stop at the worst moment: the others play on, and
// nothing of anyone's stream is lost or doubled.
#include "process_rig.h"

#include "area_semaphore.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ostream>

namespace fault {
namespace {

constexpr size_t kWindow = 32;

// A writer killed while it holds channel 0's lock: channel 1 plays on without
// a gap, and channel 0 plays again within two seconds once the mixer has
// taken the dead writer's lock over.
TEST_F(ProcessRig, WriterKilledHoldingTheLockSilencesNothingAndItsChannelPlaysAgain)
{
    e2e::ServiceUnderTest &service = StartService(2);
    ASSERT_NE(area, nullptr);
    // Full volume: what the device plays is then what it was handed.
    ASSERT_EQ(RunTool({"setvol", "100"}).status, 0);
    // Amplitudes that never clip when the two channels add up.
    const std::vector<int16_t> music = Noise(6 * 11025, 1, 12000);
    const std::vector<int16_t> after = Noise(11025, 2, 12000);
    e2e::ChildProcess &player = Tool({"playwav", "1", WavFile("music.wav", music)});
    ASSERT_TRUE(e2e::WaitUntil([&] { return ReadTotal(1) >= 8192; }, kTimeoutMs));

    const pid_t holder = StartLockHolder(*area, 0);
    ASSERT_GT(holder, 0);
    usleep(300 * 1000);
    ASSERT_EQ(kill(holder, SIGKILL), 0);
    ASSERT_EQ(waitpid(holder, nullptr, 0), holder); // reaped: its pid names no process
    const int64_t killedMs = NowMs();

    e2e::ChildProcess &recovery = Tool({"playwav", "0", WavFile("after.wav", after)});
    ASSERT_TRUE(e2e::WaitUntil([&] { return ReadTotal(0) > 0; }, kTimeoutMs));
    const int64_t playsAgainMs = NowMs() - killedMs;
    EXPECT_LT(playsAgainMs, 2000) << "channel 0 played again only " << playsAgainMs << " ms after the kill";

    const ToolRun recovered = Finish(recovery);
    const ToolRun played = Finish(player);
    EXPECT_EQ(recovered.status, 0) << recovered.out << recovered.err;
    EXPECT_EQ(played.status, 0) << played.out << played.err;
    int serviceStatus = 0;
    const std::vector<std::string> lines = StopService(service, &serviceStatus);
    EXPECT_EQ(serviceStatus, 0);
    EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                           [&](const std::string &line) {
                               return line.starts_with("vemo channel 0 lock held for over 1 s") &&
                                      line.find("(pid " + std::to_string(holder) + ")") != std::string::npos;
                           }),
              lines.end())
        << "no takeover line";

    // What the device played, underrun gaps included: channel 1's samples
    // back to back, and on top of them channel 0's second stream, whole.
    const e2e::WavCapture capture = Played();
    ASSERT_TRUE(capture.ok) << capture.error;
    EXPECT_TRUE(PlaysOnTopOf(capture.samples, music, kWindow, after, "channel 1's stream", "channel 0's second stream"));
}

struct StopCase {
    const char *name;
    int stoppedMs; // how long the writer stays stopped each time
    int times;
};

// Names the case in test listings instead of dumping its bytes.
using kmx_test::PrintTo;

class StoppedWriter : public ProcessRig, public testing::WithParamInterface<StopCase> {};

// A writer stopped with SIGSTOP and continued, also for longer than the give-up
// bound of its waits: every sample comes out once, in order.
TEST_P(StoppedWriter, LosesAndDoublesNothing)
{
    const StopCase &c = GetParam();
    e2e::ServiceUnderTest &service = StartService(4);
    ASSERT_NE(area, nullptr);
    const std::vector<int16_t> stream = Noise(4 * 11025 + 333, 3);
    e2e::ChildProcess &player = Tool({"playwav", "2", WavFile("stream.wav", stream)});
    for (int i = 0; i < c.times; ++i) {
        const uint32_t seen = ReadTotal(2);
        ASSERT_TRUE(e2e::WaitUntil([&] { return ReadTotal(2) >= seen + 3000; }, kTimeoutMs));
        e2e::SendSignal(player, SIGSTOP);
        usleep(static_cast<useconds_t>(c.stoppedMs) * 1000);
        e2e::SendSignal(player, SIGCONT);
    }
    const ToolRun played = Finish(player);
    EXPECT_EQ(played.status, 0) << played.out << played.err;
    EXPECT_EQ(WriteTotal(2), stream.size());
    EXPECT_EQ(ReadTotal(2), stream.size());
    int serviceStatus = 0;
    StopService(service, &serviceStatus);
    EXPECT_EQ(serviceStatus, 0);
    // Only channel 2 played: the frames handed to the device are its stream.
    const e2e::WavCapture capture = Handed();
    ASSERT_TRUE(capture.ok) << capture.error;
    EXPECT_EQ(capture.samples, stream);
}

INSTANTIATE_TEST_SUITE_P(Pauses, StoppedWriter,
                         testing::Values(StopCase{"ShortStopsThreeTimes", 400, 3},
                                         StopCase{"LongerThanTheGiveUpBound", kGiveUpMs + 500, 1}),
                         CaseName());

} // namespace
} // namespace fault
