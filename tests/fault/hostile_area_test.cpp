// What other processes can do to the area's object and name: cut it short,
// remove or replace its name, start a second service, squat it before the
// service starts, or reach it as another user.
#include "hostile_rig.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <ostream>

namespace fault {
namespace {

// Exit status the tests expect from a service that ends because its object was cut or its name
// taken away.
constexpr int kAreaLostStatus = 2;
// Exit status the tests expect from a service that finds another one already running on the area.
constexpr int kRefusedStatus = 1;
// The service's watch wakes it at once for a change of its object or name;
// its backstop check comes every 2 s, so a notice within 1 s is the watch's.
constexpr int kNoticeMs = 1000;
const char kAreaPath[] = "/dev/shm/audio-manager";

// Looks the name up with stat, which needs no permission on the object itself, so an object that
// another user made with mode 0600 still counts as present.
bool NameExists()
{
    struct stat st;
    return stat(kAreaPath, &st) == 0;
}

// Shrinks the object while others have it mapped. Size 0 leaves no page behind the mappings, so an
// access raises SIGBUS; size 100 keeps the first page, zero from byte 100 on, and only later pages
// raise it. A failed ASSERT returns from this helper alone, and the calling test goes on.
void CutArea(off_t size)
{
    int fd = shm_open(kAudioAreaName, O_RDWR, 0);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    ASSERT_EQ(ftruncate(fd, size), 0) << std::strerror(errno);
    close(fd);
}

struct CutCase {
    const char *name;
    off_t size;
    bool playing; // a playwav runs on channel 0 when the object is cut
};

using kmx_test::PrintTo;

class CutShort : public ProcessRig, public testing::WithParamInterface<CutCase> {};

TEST_P(CutShort, NoProcessDiesOfSigbusAndARestartedServicePlays)
{
    const CutCase &c = GetParam();
    e2e::ServiceUnderTest &service = StartService(2, "first");
    ASSERT_NE(area, nullptr);
    e2e::ChildProcess *player = nullptr;
    if (c.playing) {
        player = &Tool({"playwav", "0", WavFile("long.wav", Noise(20 * 11025, 21))});
        // The file holds 20 * 11025 = 220500 samples, so once 4096 have been read the tool is
        // still far from its end and the cut lands in the middle of the stream.
        ASSERT_TRUE(e2e::WaitUntil([&] { return ReadTotal(0) >= 4096; }, kTimeoutMs));
    }
    CutArea(c.size);
    const int64_t cutMs = NowMs();

    std::vector<std::string> lines = e2e::ReadLinesUntilEof(service, kTimeoutMs);
    EXPECT_EQ(e2e::WaitExit(service, kTimeoutMs), kAreaLostStatus) << e2e::ReadStderr(service);
    EXPECT_LT(NowMs() - cutMs, kNoticeMs);
    EXPECT_TRUE(Contains(lines, "by another process")) << "no line says why the service ended";
    EXPECT_TRUE(Contains(lines, "vemo KMXService exited"));
    if (player != nullptr) {
        const ToolRun run = Finish(*player);
        EXPECT_EQ(run.status, 1) << run.out << run.err;
        EXPECT_TRUE(run.out.ends_with("vemo playwav end(fail)\n")) << run.out;
        EXPECT_LT(NowMs() - cutMs, kGiveUpMs + kNoticeMs) << "playwav took that long to end after the cut";
    }
    // The useless object went with the service, so a restart starts afresh.
    EXPECT_FALSE(NameExists());
    // area still maps the cut object, where a read could raise SIGBUS in the test itself. It is
    // dropped before the second start so that nothing goes on using the old object.
    e2e::UnmapArea(area);
    area = nullptr;
    e2e::ServiceUnderTest &second = StartService(4, "second");
    const ToolRun played = RunTool({"playwav", "1", WavFile("short.wav", Noise(11025, 22))});
    EXPECT_EQ(played.status, 0) << played.out << played.err;
    EXPECT_EQ(StopTimed(second).status, 0);
}

INSTANTIATE_TEST_SUITE_P(Sizes, CutShort,
                         testing::Values(CutCase{"ToZeroWhileIdle", 0, false}, CutCase{"To100WhileIdle", 100, false},
                                         CutCase{"ToZeroWhilePlaying", 0, true},
                                         CutCase{"To100WhilePlaying", 100, true}),
                         CaseName());

// A case with otherUser set must set replaced as well: the test takes the otherUser branch first,
// but its later check compares NameExists() with replaced alone.
struct NameCase {
    const char *name;
    bool replaced;  // a new object is created under the name at once
    bool otherUser; // by another user, readable by nobody else
};

class NameTaken : public ProcessRig, public testing::WithParamInterface<NameCase> {};

TEST_P(NameTaken, TheServiceSaysSoAndEndsLeavingTheNewObjectAlone)
{
    const NameCase &c = GetParam();
    e2e::ServiceUnderTest &service = StartService(2);
    ASSERT_NE(area, nullptr);
    ASSERT_EQ(shm_unlink(kAudioAreaName), 0);
    AudioArea *replacement = nullptr;
    if (c.otherUser) {
        // O_EXCL makes sure the child creates the object rather than opening one, and fchmod sets
        // the mode to 0600 whatever the umask. The object outlives the child because its name
        // stays.
        const bool made = AsUser(kOtherUser, [] {
            int fd = shm_open(kAudioAreaName, O_RDWR | O_CREAT | O_EXCL, 0600);
            return fd >= 0 && fchmod(fd, 0600) == 0 && ftruncate(fd, kAreaSize) == 0 ? 0 : 1;
        });
        if (!made)
            GTEST_SKIP() << "cannot run a process as uid " << kOtherUser << " here";
    } else if (c.replaced) {
        replacement = e2e::MapArea();
        ASSERT_NE(replacement, nullptr);
        // The whole object gets one value, so a single changed byte brings the count at the end of
        // the test below kAreaSize.
        std::memset(static_cast<void *>(replacement), 0x3C, kAreaSize);
    }
    const int64_t takenMs = NowMs();
    std::vector<std::string> lines = e2e::ReadLinesUntilEof(service, kTimeoutMs);
    EXPECT_EQ(e2e::WaitExit(service, kTimeoutMs), kAreaLostStatus);
    EXPECT_LT(NowMs() - takenMs, kNoticeMs);
    EXPECT_TRUE(Contains(lines, "no longer names this service's area")) << "no line says why the service ended";
    // This checks both ways: after a plain removal the name must stay absent, after a replacement
    // it must still be there.
    EXPECT_EQ(NameExists(), c.replaced) << "the ending service removed a name that was not its own";
    if (replacement != nullptr) {
        const auto *bytes = reinterpret_cast<const uint8_t *>(replacement);
        EXPECT_EQ(std::count(bytes, bytes + kAreaSize, 0x3C), static_cast<long>(kAreaSize))
            << "the ending service wrote into the new object";
        e2e::UnmapArea(replacement);
    }
}

INSTANTIATE_TEST_SUITE_P(Names, NameTaken,
                         testing::Values(NameCase{"Removed", false, false}, NameCase{"Replaced", true, false},
                                         NameCase{"ReplacedByAnotherUser", true, true}),
                         CaseName());

// An owner that ends after a newer service has set up a new object under the
// name leaves the newer one's area alone.
TEST_F(ProcessRig, AnOlderOwnerEndingLeavesTheNewerServicesArea)
{
    e2e::ServiceUnderTest &older = StartService(2, "older");
    // Stopped, the older service can't react to the lost name until SIGCONT, by which time the
    // newer one has set up its object. Without the stop it could end before there was a newer area
    // to harm.
    e2e::SendSignal(older, SIGSTOP);
    ASSERT_EQ(shm_unlink(kAudioAreaName), 0);
    e2e::UnmapArea(area);
    area = nullptr;
    e2e::ServiceUnderTest &newer = StartService(4, "newer");
    e2e::SendSignal(older, SIGCONT);
    EXPECT_EQ(e2e::WaitServiceExit(older), kAreaLostStatus);
    ASSERT_TRUE(NameExists());
    EXPECT_TRUE(IsAreaInitialised(*area));
    const ToolRun played = RunTool({"playwav", "0", WavFile("song.wav", Noise(11025, 23))});
    EXPECT_EQ(played.status, 0) << played.out << played.err;
    EXPECT_EQ(StopTimed(newer).status, 0);
}

TEST_F(ProcessRig, ASecondServiceRefusesAndLeavesTheFirstAndTheAreaAlone)
{
    e2e::ServiceUnderTest &first = StartService(4, "first");
    ASSERT_NE(area, nullptr);
    // A value that a second initialisation would wipe.
    AtomicField<uint32_t>(Record(2).nWriteTotal).store(12345);
    e2e::ServiceUnderTest &second = StartServiceWith(NullSink());
    std::vector<std::string> lines = e2e::ReadLinesUntilEof(second, kTimeoutMs);
    EXPECT_EQ(e2e::WaitExit(second, kTimeoutMs), kRefusedStatus);
    EXPECT_TRUE(Contains(lines, "another KMXService runs on it")) << "no line says why";
    EXPECT_FALSE(Contains(lines, e2e::kReadyLine)) << "the second service mixed";
    EXPECT_EQ(WriteTotal(2), 12345u) << "the second service touched the area";

    const std::vector<int16_t> song = Noise(11025, 24, 8000);
    const ToolRun played = RunTool({"playwav", "0", WavFile("song.wav", song)});
    EXPECT_EQ(played.status, 0) << played.out << played.err;
    EXPECT_EQ(ReadTotal(0), song.size());
    EXPECT_EQ(StopTimed(first).status, 0);
    // One stream played alone must come out sample for sample; a second mixer reading channel 0
    // would have taken some of the 11025 samples away.
    const e2e::WavCapture capture = Handed("first");
    ASSERT_TRUE(capture.ok) << capture.error;
    EXPECT_EQ(capture.samples, song) << "the stream did not come out whole from the first service";
}

TEST_F(ProcessRig, OfTwoServicesStartedAtOnceExactlyOneRuns)
{
    // The outcome of the race can differ from run to run, hence ten trials, each from a removed
    // area so that both services also compete to create it.
    for (int trial = 0; trial < 10; ++trial) {
        e2e::RemoveArea();
        e2e::ServiceUnderTest *pair[2];
        // Both records are made before either start, which keeps the two starts close together.
        // The pointers stay usable only as long as growing services does not move its elements.
        for (e2e::ServiceUnderTest *&service : pair)
            service = &services.emplace_back();
        for (e2e::ServiceUnderTest *service : pair)
            ASSERT_TRUE(e2e::StartService(*service, NullSink()));
        int refused = -1;
        // A timeout of 0 only polls. If both services have ended, the higher index wins: refused
        // is 1 and survivor is pair[0], so a trial in which both refused fails on the checks of
        // survivor.
        ASSERT_TRUE(e2e::WaitUntil(
            [&] {
                for (int i = 0; i < 2; ++i)
                    if (e2e::WaitExit(*pair[i], 0) != e2e::kStillRunning)
                        refused = i;
                return refused >= 0;
            },
            kTimeoutMs))
            << "trial " << trial << ": both services kept running";
        std::vector<std::string> lines = e2e::ReadLinesUntilEof(*pair[refused], kTimeoutMs);
        EXPECT_EQ(e2e::WaitExit(*pair[refused], kTimeoutMs), kRefusedStatus) << "trial " << trial;
        EXPECT_TRUE(Contains(lines, "another KMXService runs on it")) << "trial " << trial;
        e2e::ServiceUnderTest &survivor = *pair[1 - refused];
        std::vector<std::string> started;
        EXPECT_TRUE(ReadUntilLine(survivor, e2e::kReadyLine, kTimeoutMs, started)) << "trial " << trial;
        EXPECT_EQ(StopTimed(survivor).status, 0) << "trial " << trial;
    }
}

struct UmaskCase {
    const char *name;
    mode_t umask;
};

class AreaMode : public ProcessRig, public testing::WithParamInterface<UmaskCase> {};

TEST_P(AreaMode, IsOwnerAndGroupReadWriteWhateverTheUmask)
{
    // The service inherits the umask of the test process, so it is changed only around the start.
    // Mode 0660 given at creation alone would come out as 0640 under 022 and as 0600 under 077,
    // which the mode check below would catch.
    const mode_t saved = umask(GetParam().umask);
    e2e::ServiceUnderTest &service = StartService(4);
    umask(saved);
    struct stat st;
    ASSERT_EQ(stat(kAreaPath, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0660u);
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ(StopTimed(service).status, 0);
}

INSTANTIATE_TEST_SUITE_P(Umasks, AreaMode,
                         testing::Values(UmaskCase{"Umask000", 0}, UmaskCase{"Umask022", 022},
                                         UmaskCase{"Umask077", 077}),
                         CaseName());

// Another user's object at the name before the service starts:
// squatters_test.cpp.

// Only the service's user and group reach the area.
TEST_F(ProcessRig, AnotherUserReachesTheAreaOnlyThroughTheServicesGroup)
{
    e2e::ServiceUnderTest &service = StartService(4);
    const std::string tool = KMX_TOOL_PATH;
    struct Who {
        const char *name;
        std::vector<std::string> setpriv;
        int status;
    };
    // The service is started by this process and so has its group, which the second case gets as a
    // supplementary group only. In the first case --clear-groups keeps inherited groups from
    // opening the area.
    const std::string group = std::to_string(getegid());
    const Who cases[] = {
        {"other user", {"--reuid=65534", "--regid=65534", "--clear-groups"}, 1},
        {"other user in the service's group", {"--reuid=65534", "--regid=65534", "--groups=" + group}, 0},
    };
    for (const Who &who : cases) {
        std::vector<std::string> args = who.setpriv;
        args.insert(args.end(), {tool, "info"});
        const ToolRun run = Finish([&]() -> e2e::ChildProcess & {
            e2e::ChildProcess &child = children.emplace_back();
            EXPECT_TRUE(e2e::Spawn(child, "/usr/bin/setpriv", args, {}));
            return child;
        }());
        // setpriv puts its name in its own error messages, so finding it means that the switch
        // failed and the tool never ran.
        if (run.err.find("setpriv") != std::string::npos)
            GTEST_SKIP() << "cannot switch users here: " << run.err;
        EXPECT_EQ(run.status, who.status) << who.name << ": " << run.out << run.err;
        // Status 1 has other causes too, such as no service running; the message ties it to the
        // object's permissions.
        if (who.status != 0) {
            EXPECT_NE(run.err.find("Permission denied"), std::string::npos) << who.name << ": " << run.err;
        }
    }
    EXPECT_EQ(StopTimed(service).status, 0);
}

} // namespace
} // namespace fault
