// libKMX's SIGBUS handler is process-wide: a host that unloads the library
// must still get SIGBUS as it would without libKMX (its own handler, or the
// default death), never a jump into unloaded code (SIGSEGV).
#include "hostile_rig.h"

#include <signal.h>

#include <cstdlib>

#include <ostream>

namespace fault {
namespace {

struct HostCase {
    const char *name;
    const char *mode;
    int status; // as WaitExit gives it
};

using kmx_test::PrintTo;

class UnloadedLibrary : public ProcessRig, public testing::WithParamInterface<HostCase> {};

TEST_P(UnloadedLibrary, AHostsLaterSigbusGoesWhereItWouldWithoutLibKmx)
{
    const HostCase &c = GetParam();
    e2e::ServiceUnderTest &service = StartService(4);
    e2e::ChildProcess &host = children.emplace_back();
    // A sanitizer build's own SIGBUS report would stand in the way.
    const char *asan = std::getenv("ASAN_OPTIONS");
    const std::string options = std::string(asan != nullptr ? asan : "") + ":handle_sigbus=0";
    ASSERT_TRUE(e2e::Spawn(host, DLCLOSE_HOST_PATH, {KMX_LIBRARY_PATH, c.mode}, {"ASAN_OPTIONS=" + options}));
    const ToolRun run = Finish(host);
    EXPECT_NE(run.out.find("dlclose_host: unloaded"), std::string::npos) << run.out << run.err;
    EXPECT_EQ(run.status, c.status) << "(-" << SIGSEGV << " is SIGSEGV) " << run.out << run.err;
    EXPECT_EQ(StopTimed(service).status, 0);
}

INSTANTIATE_TEST_SUITE_P(Hosts, UnloadedLibrary,
                         testing::Values(HostCase{"WithoutAHandlerDiesOfSigbus", "default", -SIGBUS},
                                         HostCase{"WithItsOwnHandlerRunsIt", "own", 42}),
                         CaseName());

} // namespace
} // namespace fault
