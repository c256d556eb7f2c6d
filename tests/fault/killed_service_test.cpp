// KMXService killed under a playing tool, and tools run where no service
// runs: every tool returns within its bound, and a restarted service plays
// what is written after.
#include "process_rig.h"

#include <signal.h>

#include <algorithm>
#include <ostream>

namespace fault {
namespace {

const std::string kFailLine = "vemo playwav end(fail)\n";
const char kNoArea[] = "vemo shm_open failed!\n";
// A give-up, plus the start of the process and the time it takes to notice.
constexpr int64_t kBoundMs = kGiveUpMs + 2000;

TEST_F(ProcessRig, ServiceKilledUnderAPlayingToolThenRestartedPlaysWhatComesAfter)
{
    e2e::ServiceUnderTest &first = StartService(2, "first");
    ASSERT_NE(area, nullptr);
    const std::vector<int16_t> song = Noise(20 * 11025, 4);
    e2e::ChildProcess &player = Tool({"playwav", "0", WavFile("song.wav", song)});
    ASSERT_TRUE(e2e::WaitUntil([&] { return ReadTotal(0) >= 4096; }, kTimeoutMs));
    e2e::SendSignal(first, SIGKILL);
    ASSERT_EQ(e2e::WaitExit(first, kTimeoutMs), -SIGKILL);
    const int64_t killedMs = NowMs();

    const ToolRun gaveUp = Finish(player);
    EXPECT_EQ(gaveUp.status, 1);
    EXPECT_LT(NowMs() - killedMs, kBoundMs) << "playwav took " << NowMs() - killedMs << " ms to give up";
    EXPECT_TRUE(gaveUp.out.ends_with(kFailLine)) << gaveUp.out;
    EXPECT_NE(gaveUp.err.find("is KMXService running?"), std::string::npos) << gaveUp.err;

    // What the killed service left in the channel: the stream's next samples.
    ASSERT_TRUE(IsAreaInitialised(*area));
    const uint16_t left = Record(0).nSamples;
    const uint32_t written = WriteTotal(0);
    ASSERT_LE(left, kChannelCapacity);
    ASSERT_LE(written, song.size());
    const std::vector<int16_t> leftover(Record(0).samples, Record(0).samples + left);
    EXPECT_TRUE(std::equal(leftover.begin(), leftover.end(), song.begin() + (written - left)))
        << "the samples left in the channel are not the stream's next ones";

    // The restarted service attaches; it plays what was left, then the new stream.
    e2e::ServiceUnderTest &second = StartService(4, "second");
    const std::vector<int16_t> next = Noise(11025, 5);
    const ToolRun played = RunTool({"playwav", "0", WavFile("next.wav", next)});
    EXPECT_EQ(played.status, 0) << played.out << played.err;
    int secondStatus = 0;
    StopService(second, &secondStatus);
    EXPECT_EQ(secondStatus, 0);
    EXPECT_TRUE(IsAreaInitialised(*area)) << "the attached service tore the area down";
    EXPECT_EQ(ReadTotal(0), WriteTotal(0));

    std::vector<int16_t> expected = leftover;
    expected.insert(expected.end(), next.begin(), next.end());
    const e2e::WavCapture capture = Handed("second");
    ASSERT_TRUE(capture.ok) << capture.error;
    EXPECT_EQ(capture.samples, expected);
}

struct NoServiceCase {
    const char *name;
    std::vector<std::string> args; // "FILE" stands for a valid WAV file
    int freshStatus;
    int staleStatus;
    const char *freshOutEnd; // what stdout ends with
    const char *staleOutEnd;
};

// "fresh": no service has ever run. "stale": one initialised the area and
// was killed, so the area looks ready but no mixer drains it.
struct NoServiceWorld {
    const char *name;
    bool stale;
};

// Names the case in test listings instead of dumping its bytes.
using kmx_test::PrintTo;

class NoService : public ProcessRig, public testing::WithParamInterface<NoServiceWorld> {};

TEST_P(NoService, EveryCommandReturnsWithinItsBound)
{
    const bool stale = GetParam().stale;
    const std::string file = WavFile("tone.wav", Noise(3 * 11025, 6));
    // Without an area (the tool never creates one) every command fails at
    // once, saying that no service runs. Over a stale one,
    // a stop of the resumed (Playing) channel and a playwav that fills the
    // channel wait out the give-up bound; playwav then gives the channel back
    // Idle, so the next stop has nothing to wait for.
    const NoServiceCase cases[] = {
        {"info", {"info"}, 1, 0, kNoArea, "nWriteTotal 0\n"},
        {"pause", {"pause", "1"}, 1, 0, kNoArea, ""},
        {"resume", {"resume", "1"}, 1, 0, kNoArea, ""},
        {"stop", {"stop", "1"}, 1, 1, kNoArea, ""},
        {"playwav", {"playwav", "1", "FILE"}, 1, 1, kFailLine.c_str(), kFailLine.c_str()},
        {"stop-after-playwav", {"stop", "1"}, 1, 0, kNoArea, ""},
        {"setvol", {"setvol", "50"}, 1, 0, kNoArea, ""},
    };
    if (stale) {
        e2e::ServiceUnderTest &service = StartService(1);
        e2e::SendSignal(service, SIGKILL);
        ASSERT_EQ(e2e::WaitExit(service, kTimeoutMs), -SIGKILL);
    }
    for (const NoServiceCase &c : cases) {
        std::vector<std::string> args = c.args;
        std::replace(args.begin(), args.end(), std::string("FILE"), file);
        const ToolRun run = RunTool(args, 2 * kBoundMs);
        EXPECT_EQ(run.status, stale ? c.staleStatus : c.freshStatus) << c.name << ": " << run.out << run.err;
        EXPECT_TRUE(run.out.ends_with(stale ? c.staleOutEnd : c.freshOutEnd)) << c.name << ": " << run.out;
        if (!stale) {
            EXPECT_NE(run.err.find("no KMXService runs"), std::string::npos) << c.name << ": " << run.err;
        }
        EXPECT_LT(run.elapsedMs, kBoundMs) << c.name << " took " << run.elapsedMs << " ms";
    }
}

INSTANTIATE_TEST_SUITE_P(Worlds, NoService, testing::Values(NoServiceWorld{"NeverRan", false}, NoServiceWorld{"KilledEarlier", true}),
                         CaseName());

} // namespace
} // namespace fault
