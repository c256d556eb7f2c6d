// KMXTool's command line against the real binaries: exit statuses, what each
// wrong line prints, --version.
#include "tool_e2e_fixture.h"

#include <algorithm>

namespace {

using namespace tool_e2e;

struct StatusCase {
    std::vector<std::string> args;
    int status;
    std::string out;
    bool areaAfter; // the command created the (zero-filled) area
};

TEST_F(ToolE2e, ExitStatusesAndOutputWithoutAService)
{
    const StatusCase cases[] = {
        {{}, 2, kUsage, false},
        {{"-h"}, 0, kUsage, false},
        {{"--help"}, 0, kUsage, false},
        {{"Info"}, 2, kUsage, true},
        {{"info", "1", "more"}, 0, kZeroInfo, true},
        {{"pause"}, 2, kUsage, true},
        {{"pause", "4"}, 2, kUsage, true},
        {{"resume", "-1"}, 2, kUsage, true},
        {{"stop", "12"}, 2, kUsage, true},
        {{"stop"}, 2, kUsage, true},
        {{"playwav", "0"}, 2, kUsage, true},
        {{"playwav", "4", "file.wav"}, 2, kUsage, true},
        {{"setvol"}, 2, kUsage, true},
        // libKMX refuses an area that no service has initialised.
        {{"stop", "0"}, 1, "", true},
        {{"setvol", "50"}, 1, "", true},
    };
    for (const StatusCase &c : cases) {
        e2e::RemoveArea();
        ToolRun run = Tool(c.args);
        EXPECT_EQ(run.status, c.status) << Shown(c.args);
        EXPECT_EQ(run.out, c.out) << Shown(c.args);
        EXPECT_EQ(AreaObjectSize(), c.areaAfter ? static_cast<long>(kAreaSize) : -1L) << Shown(c.args);
        if (c.areaAfter) {
            AudioArea *area = e2e::MapArea();
            ASSERT_NE(area, nullptr);
            const auto *bytes = reinterpret_cast<const uint8_t *>(area);
            EXPECT_EQ(std::count(bytes, bytes + kAreaSize, 0), static_cast<long>(kAreaSize))
                << Shown(c.args) << " wrote into the area";
            e2e::UnmapArea(area);
        }
    }
}

TEST_F(ToolE2e, ExitStatusesWithAService)
{
    StartService(1);
    const StatusCase cases[] = {
        {{"stop", "0"}, 0, "", true},
        {{"resume", "2"}, 0, "", true},
        {{"pause", "2"}, 0, "", true},
        {{"stop", "2"}, 0, "", true}, // paused and empty: played out at once
        {{"setvol", "100"}, 0, "", true},
        {{"playwav", "0", "/nonexistent/file.wav"}, 1, kFail, true},
        {{"info"}, 0, kZeroInfo, true},
    };
    for (const StatusCase &c : cases) {
        ToolRun run = Tool(c.args, 5000);
        EXPECT_EQ(run.status, c.status) << Shown(c.args);
        EXPECT_EQ(run.out, c.out) << Shown(c.args);
    }
}

} // namespace
