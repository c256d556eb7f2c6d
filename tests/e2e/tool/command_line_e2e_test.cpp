// KMXTool's command line against the real binaries: exit statuses, what each
// wrong line prints, --version.
#include "tool_e2e_fixture.h"

#include <unistd.h>

#include <algorithm>

namespace {

using namespace tool_e2e;

struct StatusCase {
    std::vector<std::string> args;
    int status;
    std::string out;
};

// Every word but the help and version ones opens the area; without a service there is
// none, and the tool never creates it.
const std::string kNoArea = "vemo shm_open failed!\n";

TEST_F(ToolE2e, ExitStatusesAndOutputWithoutAService)
{
    const StatusCase cases[] = {
        {{}, 2, kUsage},
        {{"Info"}, 2, kNoArea + kUsage},
        {{"info", "1", "more"}, 1, kNoArea},
        {{"pause"}, 2, kNoArea + kUsage},
        {{"pause", "4"}, 2, kNoArea + kUsage},
        {{"resume", "-1"}, 2, kNoArea + kUsage},
        {{"stop", "12"}, 2, kNoArea + kUsage},
        {{"stop"}, 2, kNoArea + kUsage},
        {{"playwav", "0"}, 2, kNoArea + kUsage},
        {{"playwav", "4", "file.wav"}, 2, kNoArea + kUsage},
        {{"setvol"}, 2, kNoArea + kUsage},
        {{"top", "0"}, 2, kNoArea + kUsage},
        {{"top"}, 1, kNoArea},
        {{"pause", "1"}, 1, kNoArea},
        {{"resume", "1"}, 1, kNoArea},
        {{"stop", "0"}, 1, kNoArea},
        {{"setvol", "50"}, 1, kNoArea},
    };
    for (const StatusCase &c : cases) {
        e2e::RemoveArea();
        ToolRun run = Tool(c.args);
        EXPECT_EQ(run.status, c.status) << Shown(c.args);
        EXPECT_EQ(run.out, c.out) << Shown(c.args);
        if (c.out.starts_with(kNoArea)) {
            EXPECT_NE(run.err.find("no KMXService runs"), std::string::npos) << Shown(c.args) << ": " << run.err;
        }
        EXPECT_EQ(AreaObjectSize(), -1L) << Shown(c.args) << " created the area";
    }
}

TEST_F(ToolE2e, ExitStatusesWithAService)
{
    StartService(1);
    const StatusCase cases[] = {
        {{"stop", "0"}, 0, ""},
        {{"resume", "2"}, 0, ""},
        {{"pause", "2"}, 0, ""},
        {{"stop", "2"}, 0, ""}, // paused and empty: played out at once
        {{"setvol", "100"}, 0, ""},
        {{"playwav", "0", "/nonexistent/file.wav"}, 1, kFail},
        {{"info"}, 0, kZeroInfo},
    };
    for (const StatusCase &c : cases) {
        ToolRun run = Tool(c.args, 5000);
        EXPECT_EQ(run.status, c.status) << Shown(c.args);
        EXPECT_EQ(run.out, c.out) << Shown(c.args);
    }
}

// -h and --help are a help of every command, under the program's name, and
// touch no area; the usage text stays for a wrong command line.
TEST_F(ToolE2e, HelpNamesEveryCommandStandardInputTheVersionAndTheExitStatuses)
{
    for (const char *flag : {"-h", "--help"}) {
        ToolRun run = Tool({flag});
        EXPECT_EQ(run.status, 0) << flag;
        EXPECT_EQ(run.err, "") << flag;
        EXPECT_TRUE(run.out.starts_with("Usage: KMXTool COMMAND [ARGUMENTS]\n")) << run.out;
        for (const char *part : {"  info ", "  top [COUNT] ", "  pause CHANNEL ", "  resume CHANNEL ", "  stop CHANNEL ",
                                 "  playwav CHANNEL FILE ", "FILE - reads\n", "  setvol VOLUME ", "  -h, --help ",
                                 "  -V, --version ", "Exit status:\n", "  0 ", "  1 ", "  2 ", "  130, 143 "}) {
            EXPECT_NE(run.out.find(part), std::string::npos) << flag << " lacks '" << part << "'";
        }
        EXPECT_EQ(run.out.find("./"), std::string::npos) << run.out;
        EXPECT_EQ(AreaObjectSize(), -1L) << flag << " made the area";
    }
}

// Both programs answer --version and -V with the project's version and touch
// no area; what follows the question is named on stderr and ignored (the
// service's other arguments: tests/fault/service_exit_test.cpp).
TEST_F(ToolE2e, VersionAndIgnoredArguments)
{
    const struct {
        const char *program;
        std::vector<std::string> args;
        int status;
        std::string outStart; // what stdout begins with
        std::string errStart; // what stderr begins with
    } cases[] = {
        {KMX_TOOL_PATH, {"--version"}, 0, "KMXTool " KMX_VERSION "\n", ""},
        {KMX_TOOL_PATH, {"-V"}, 0, "KMXTool " KMX_VERSION "\n", ""},
        {KMX_SERVICE_PATH, {"--version"}, 0, "KMXService " KMX_VERSION "\n", ""},
        {KMX_SERVICE_PATH, {"-V"}, 0, "KMXService " KMX_VERSION "\n", ""},
        {KMX_SERVICE_PATH, {"--help"}, 0, "Usage: KMXService", ""},
        {KMX_SERVICE_PATH, {"-V", "now"}, 0, "KMXService " KMX_VERSION "\n",
         "KMXService: ignoring the argument 'now' after it"},
    };
    for (const auto &c : cases) {
        e2e::ServiceUnderTest child; // a ChildProcess, whichever program it runs
        e2e::ServiceOptions options;
        options.args = c.args;
        if (c.program == std::string(KMX_SERVICE_PATH))
            ASSERT_TRUE(e2e::StartService(child, options));
        else
            ASSERT_TRUE(e2e::StartTool(child, c.args));
        ToolRun run = Finish(child);
        const std::string shown = std::string(c.program) + " " + c.args[0];
        EXPECT_EQ(run.status, c.status) << shown;
        EXPECT_TRUE(run.out.starts_with(c.outStart)) << shown << ": " << run.out;
        EXPECT_TRUE(run.err.starts_with(c.errStart)) << shown << ": " << run.err;
        if (c.outStart.empty()) {
            EXPECT_EQ(run.out, "") << shown;
        }
        EXPECT_EQ(AreaObjectSize(), -1L) << shown << " made the area";
    }
}

// A usage error keeps the usage text on stdout as it always was and says on
// stderr what was wrong, under the name the program was started by.
TEST_F(ToolE2e, UsageErrorSaysWhatWasWrongUnderTheProgramsName)
{
    StartService(1); // so that the area's own line does not join in
    const std::string link = dir + "/kmx-tool";
    ASSERT_EQ(symlink(KMX_TOOL_PATH, link.c_str()), 0);
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{}, "kmx-tool: no command given (kmx-tool --help lists them)\n"},
        {{"pause"}, "kmx-tool: pause needs a channel, 0 to 3 (kmx-tool pause 0)\n"},
        {{"stop", "9"}, "kmx-tool: stop: channel 9 is not 0 to 3 (kmx-tool stop 0)\n"},
        {{"playwav", "0"},
         "kmx-tool: playwav needs a WAV file after the channel, - for standard input (kmx-tool playwav 0 file.wav)\n"},
        {{"Info"}, "kmx-tool: unknown command 'Info' (commands are case-sensitive: kmx-tool --help lists them)\n"},
    };
    for (const auto &c : cases) {
        e2e::ChildProcess &child = children_.emplace_back();
        ASSERT_TRUE(e2e::Spawn(child, link, c.args, {}));
        ToolRun run = Finish(child);
        EXPECT_EQ(run.status, 2) << Shown(c.args);
        EXPECT_TRUE(run.out.ends_with(kUsage)) << Shown(c.args) << ": " << run.out;
        EXPECT_EQ(run.err, c.err) << Shown(c.args);
    }
}

} // namespace
