// Controllers that race each other over one playing channel: every tool
// returns, and the channel ends Idle with everything written played.
#include "process_rig.h"

#include <signal.h>
#include <unistd.h>

#include <ostream>
#include <thread>
#include <vector>

namespace fault {
namespace {

struct RaceCase {
    const char *name;
    bool pauseFirst; // pause the channel (and wait until it holds still) before the stops
    int stops;       // KMXTool stop commands started at once
};

// Names the case in test listings instead of dumping its bytes.
using kmx_test::PrintTo;

class ControllerRace : public ProcessRig, public testing::WithParamInterface<RaceCase> {};

TEST_P(ControllerRace, EveryToolReturnsAndTheChannelEndsIdle)
{
    const RaceCase &c = GetParam();
    e2e::ServiceUnderTest &service = StartService(1);
    ASSERT_NE(area, nullptr);
    e2e::ChildProcess &player = Tool({"playwav", "3", WavFile("long.wav", Noise(20 * 11025, 7))});
    ASSERT_TRUE(e2e::WaitUntil([&] { return ReadTotal(3) >= 4096; }, kTimeoutMs));
    if (c.pauseFirst) {
        EXPECT_EQ(RunTool({"pause", "3"}).status, 0);
        // Paused with a full buffer, the channel gives nothing any more.
        uint32_t seen = 0;
        ASSERT_TRUE(e2e::WaitUntil(
            [&] {
                const uint32_t now = ReadTotal(3);
                const bool still = now == seen;
                seen = now;
                usleep(150 * 1000);
                return still && ReadTotal(3) == now;
            },
            kTimeoutMs));
    }
    std::vector<e2e::ChildProcess *> stops;
    for (int i = 0; i < c.stops; ++i)
        stops.push_back(&Tool({"stop", "3"}));
    for (e2e::ChildProcess *stop : stops) {
        const ToolRun run = Finish(*stop, 2 * kGiveUpMs);
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_EQ(run.out, "");
    }
    const ToolRun played = Finish(player, 2 * kGiveUpMs);
    EXPECT_EQ(played.status, 0) << played.out << played.err;
    EXPECT_EQ(LoadStatus(Record(3)), Idle);
    EXPECT_EQ(Record(3).nSamples, 0);
    EXPECT_EQ(ReadTotal(3), WriteTotal(3));
    int serviceStatus = 0;
    StopService(service, &serviceStatus);
    EXPECT_EQ(serviceStatus, 0);
}

INSTANTIATE_TEST_SUITE_P(Races, ControllerRace,
                         testing::Values(RaceCase{.name = "TwoStopsAtOnce", .pauseFirst = false, .stops = 2},
                                         RaceCase{.name = "StopDuringAPause", .pauseFirst = true, .stops = 1},
                                         RaceCase{.name = "TwoStopsDuringAPause", .pauseFirst = true, .stops = 2}),
                         CaseName());

} // namespace
} // namespace fault

namespace fault {
namespace {

// A pause and a resume that land while playwav waits for its last samples to
// drain (the channel reads Stopping): playwav still returns, and the channel
// ends Idle.
TEST_F(ProcessRig, PauseAndResumeDuringTheFinalDrainDoNotHangPlaywav)
{
    e2e::ServiceUnderTest &service = StartService(1);
    ASSERT_NE(area, nullptr);
    e2e::ChildProcess &player = Tool({"playwav", "1", WavFile("short.wav", Noise(11025, 8))});
    ASSERT_TRUE(e2e::WaitUntil([&] { return LoadStatus(Record(1)) == Stopping; }, kTimeoutMs));
    // playwav's own drain lasts under 190 ms at speed 1, less than starting a
    // process may take (qemu-user, a loaded machine). A second writer keeps
    // the channel draining for two seconds more, so that both tools land
    // while it reads Stopping.
    const std::vector<int16_t> more = Noise(2 * 11025, 9);
    bool moreWritten = false;
    std::thread writer([&] { moreWritten = e2e::WriteSamples(*area, 1, more.data(), more.size(), kTimeoutMs); });
    EXPECT_EQ(RunTool({"pause", "1"}).status, 0);
    EXPECT_EQ(RunTool({"resume", "1"}).status, 0);
    EXPECT_EQ(LoadStatus(Record(1)), Stopping) << "the tools ran after the drain, or stored over it";
    writer.join();
    EXPECT_TRUE(moreWritten);
    const ToolRun played = Finish(player, 2 * kGiveUpMs);
    EXPECT_EQ(played.status, 0) << "playwav did not return after the drain: " << played.out << played.err;
    EXPECT_EQ(LoadStatus(Record(1)), Idle);
    EXPECT_EQ(ReadTotal(1), WriteTotal(1));
    int serviceStatus = 0;
    StopService(service, &serviceStatus);
    EXPECT_EQ(serviceStatus, 0);
}

} // namespace
} // namespace fault
