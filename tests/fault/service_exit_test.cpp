// What a supervisor learns from KMXService's exit status: arguments never
// stop it, a start that is refused and an area lost while running end with
// statuses of their own.
#include "hostile_rig.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

namespace fault {
namespace {

// Runs the real service as a child process and checks its exit status on three paths. In the first
// test it starts despite unknown arguments, plays a file and stops when told to. The second test
// depends on order: the first service must hold the area while the second tries to start, and
// loses it only afterwards.
constexpr int kOrdered = 0;
constexpr int kNotStarted = 1;
constexpr int kAreaLost = 2;

TEST_F(ProcessRig, ArgumentsItDoesNotTakeAreNamedOnceAndTheServiceRuns)
{
    e2e::ServiceOptions options = NullSink();
    options.args = {"--verbose", "extra"};
    e2e::ServiceUnderTest &service = StartServiceWith(options);
    std::vector<std::string> lines;
    ASSERT_TRUE(ReadUntilLine(service, e2e::kReadyLine, kTimeoutMs, lines)) << e2e::ReadStderr(service);
    const std::string errors = e2e::ReadStderr(service);
    const std::string expected =
        "KMXService: ignoring the arguments '--verbose' 'extra' (it takes only -V/--version or -h/--help)\n";
    // With position 0, rfind matches only at the very start, so the notice must open stderr; the
    // search from index 1 finds only a repeat.
    EXPECT_EQ(errors.rfind(expected, 0), 0u) << errors;
    EXPECT_EQ(errors.find(expected, 1), std::string::npos) << "said more than once: " << errors;
    area = e2e::WaitForInitialisedArea(kTimeoutMs);
    const ToolRun played = RunTool({"playwav", "0", WavFile("song.wav", Noise(4000, 81))});
    EXPECT_EQ(played.status, 0) << played.out << played.err;
    EXPECT_EQ(StopTimed(service).status, kOrdered);
}

TEST_F(ProcessRig, ExitStatusesTellARefusedStartFromALostArea)
{
    e2e::ServiceUnderTest &first = StartService(4, "first");
    e2e::ServiceOptions options = NullSink();
    options.args = {"-x"};
    e2e::ServiceUnderTest &second = StartServiceWith(options);
    EXPECT_EQ(e2e::WaitServiceExit(second), kNotStarted) << "a start refused by the running service";
    // Unlinking removes just the name; existing mappings stay valid, so the first service has to
    // notice the loss itself.
    ASSERT_EQ(shm_unlink(kAudioAreaName), 0);
    EXPECT_EQ(e2e::WaitServiceExit(first), kAreaLost) << "an area lost under the running service";
}

} // namespace
} // namespace fault
