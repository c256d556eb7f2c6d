// KMXTool setvol against the real KMXService: the level played.
#include "tool_e2e_fixture.h"

#include <algorithm>
#include <cmath>

namespace {

using namespace tool_e2e;

TEST_F(ToolE2e, SetvolChangesThePlayedLevelByTheExpectedDecibels)
{
    StartService(4);
    constexpr size_t kLength = 11025;
    std::string file = WriteFile("sine.wav", 11025, 1, Sine(500, 0.5, 11025, 1.0, 1));
    // Full volume, then 50: -30 dB on the scale from -60 dB at 0 to 0 dB at 100.
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
             {"setvol", "100"}, {"playwav", "0", file}, {"setvol", "50"}, {"playwav", "0", file}}) {
        ToolRun run = Tool(args);
        EXPECT_EQ(run.status, 0) << Shown(args) << ": " << run.out << run.err;
    }
    ASSERT_EQ(StopService(), 0);

    e2e::WavCapture played = e2e::ReadWav(PlayedPath());
    ASSERT_TRUE(played.ok) << played.error;
    const std::vector<int16_t> &out = played.samples;
    // Each playback is one burst of kLength samples; a gap of silence may lie between.
    auto sound = [](int16_t s) { return s != 0; };
    size_t first = static_cast<size_t>(std::find_if(out.begin(), out.end(), sound) - out.begin());
    size_t end = out.size() - static_cast<size_t>(std::find_if(out.rbegin(), out.rend(), sound) - out.rbegin());
    ASSERT_GE(end - first, 2 * kLength - 2);
    double full = RmsDb(out, first + kLength / 4, kLength / 2);
    double lowered = RmsDb(out, end - kLength + kLength / 4, kLength / 2);
    EXPECT_NEAR(full, 20 * std::log10(0.5) - 3.0103, 0.1);
    EXPECT_NEAR(lowered - full, -30.0, 0.1);
}

} // namespace
