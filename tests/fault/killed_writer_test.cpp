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

// A child process that takes `channel`'s lockSem, records itself as the
// writer and waits to be killed. Returns its pid once it holds the lock.
pid_t StartLockHolder(AudioArea &area, int channel)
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
        std::atomic_ref<int32_t>(record.pid).store(getpid());
        const char byte = 1;
        (void)write(ready[1], &byte, 1);
        for (;;)
            pause();
    }
    close(ready[1]);
    char byte = 0;
    const bool held = pid > 0 && read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    return held ? pid : -1;
}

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
    const long start = Find(capture.samples, music, kWindow);
    ASSERT_GE(start, 0) << "channel 1's stream is not in the capture";
    ASSERT_GE(capture.samples.size(), static_cast<size_t>(start) + music.size()) << "channel 1's stream is cut short";
    std::vector<int16_t> rest(music.size());
    for (size_t i = 0; i < music.size(); ++i)
        rest[i] = static_cast<int16_t>(capture.samples[static_cast<size_t>(start) + i] - music[i]);
    const auto firstOther = std::find_if(rest.begin(), rest.end(), [](int16_t s) { return s != 0; });
    ASSERT_NE(firstOther, rest.end()) << "channel 0's second stream is not on top of channel 1's";
    const auto at = static_cast<size_t>(firstOther - rest.begin());
    ASSERT_LE(at + after.size(), rest.size()) << "channel 1's stream ended before channel 0's";
    EXPECT_TRUE(std::equal(after.begin(), after.end(), rest.begin() + static_cast<long>(at)))
        << "channel 0's second stream is not whole, or channel 1 has a gap";
    EXPECT_TRUE(std::all_of(rest.begin() + static_cast<long>(at + after.size()), rest.end(),
                            [](int16_t s) { return s == 0; }))
        << "channel 1 has a gap or something else played with it";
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
