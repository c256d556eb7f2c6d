// What can be at the area's name when the service starts: another user's
// object, an object of its own user locked by something that is not a
// KMXService, a link, a directory, a FIFO; and what the service does to the
// mode of an object it attaches to or initialises.
#include "hostile_rig.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <ostream>

namespace fault {
namespace {

constexpr int kRefusedStatus = 1;
constexpr uid_t kSquatter = kOtherUser;
constexpr uid_t kServiceUser = 65533;  // the service run as a user without root's rights
const char kAreaPath[] = "/dev/shm/audio-manager";

bool Squat(mode_t mode)
{
    return AsUser(kSquatter, [mode] {
        int fd = shm_open(kAudioAreaName, O_RDWR | O_CREAT | O_EXCL, mode);
        if (fd < 0 || fchmod(fd, mode) != 0 || ftruncate(fd, kAreaSize) != 0)
            return 1;
        return 0;
    });
}

class Squatters : public ProcessRig {
protected:
    // KMXService on the null sink, as root or as kServiceUser.
    e2e::ServiceUnderTest &Service(bool asRoot)
    {
        e2e::ServiceOptions options;
        options.sink = "null";
        if (!asRoot) {
            const std::string id = std::to_string(kServiceUser);
            options.launcher = {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups"};
        }
        return StartServiceWith(options);
    }
};

struct SquatCase {
    const char *name;
    mode_t mode;
    bool serviceIsRoot;
};

using kmx_test::PrintTo;

class AnotherUsersObject : public Squatters, public testing::WithParamInterface<SquatCase> {};

// Root may remove another user's object from the sticky directory, and
// does; a service without that right says whose it is and how to remove it.
TEST_P(AnotherUsersObject, IsReplacedWhereTheServiceMayElseNamedWithItsOwner)
{
    const SquatCase &c = GetParam();
    if (geteuid() != 0 || !Squat(c.mode))
        GTEST_SKIP() << "cannot run a process as uid " << kSquatter << " here";
    e2e::ServiceUnderTest &service = Service(c.serviceIsRoot);
    if (c.serviceIsRoot) {
        std::vector<std::string> lines;
        ASSERT_TRUE(ReadUntilLine(service, e2e::kReadyLine, kTimeoutMs, lines))
            << e2e::ReadStderr(service);
        char expected[128];
        std::snprintf(expected, sizeof expected, "removed \"audio-manager\" of uid %u (mode %04o) ", kSquatter,
                      static_cast<unsigned>(c.mode));
        EXPECT_TRUE(Contains(lines, expected)) << "no line names the owner it replaced";
        struct stat st;
        ASSERT_EQ(stat(kAreaPath, &st), 0);
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_mode & 07777, 0660u);
        area = e2e::WaitForInitialisedArea(kTimeoutMs);
        ASSERT_NE(area, nullptr);
        const std::vector<int16_t> song = Noise(5000, 51, 8000);
        const ToolRun played = RunTool({"playwav", "2", WavFile("song.wav", song)});
        EXPECT_EQ(played.status, 0) << played.out << played.err;
        EXPECT_EQ(ReadTotal(2), song.size());
        EXPECT_EQ(StopTimed(service).status, 0);
        return;
    }
    std::vector<std::string> lines = e2e::ReadLinesUntilEof(service, kTimeoutMs);
    const int status = e2e::WaitExit(service, kTimeoutMs);
    if (e2e::ReadStderr(service).find("setpriv") != std::string::npos)
        GTEST_SKIP() << e2e::ReadStderr(service);
    EXPECT_EQ(status, kRefusedStatus);
    char expected[200];
    std::snprintf(expected, sizeof expected,
                  "it belongs to uid %u (mode %04o), not to this service's uid %u; uid %u or root can remove it: rm "
                  "/dev/shm/audio-manager",
                  kSquatter, static_cast<unsigned>(c.mode), kServiceUser, kSquatter);
    EXPECT_TRUE(Contains(lines, expected)) << "no line says whose it is and how to remove it";
    struct stat st;
    ASSERT_EQ(stat(kAreaPath, &st), 0) << "a service without the right removed it";
    EXPECT_EQ(st.st_uid, kSquatter);
    int fd = shm_open(kAudioAreaName, O_RDONLY, 0);
    ASSERT_GE(fd, 0);
    uint32_t marker = 1;
    EXPECT_EQ(pread(fd, &marker, sizeof marker, 0), static_cast<ssize_t>(sizeof marker));
    EXPECT_EQ(marker, 0u) << "the refusing service wrote into the squatter's object";
    close(fd);
}

INSTANTIATE_TEST_SUITE_P(Owners, AnotherUsersObject,
                         testing::Values(SquatCase{"Private0600ServiceRoot", 0600, true},
                                         SquatCase{"Open0666ServiceRoot", 0666, true},
                                         SquatCase{"Private0600ServiceUser", 0600, false},
                                         SquatCase{"Open0666ServiceUser", 0666, false}),
                         CaseName());

// A child that holds an flock on the area's object until it is killed; not
// a KMXService.
pid_t HoldLock(int &ready)
{
    int ends[2];
    if (pipe(ends) != 0)
        return -1;
    const pid_t child = fork();
    if (child == 0) {
        close(ends[0]);
        const int fd = open(kAreaPath, O_RDWR);
        const char ok = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
        ssize_t ignored = write(ends[1], &ok, 1);
        (void)ignored;
        pause();
        _exit(0);
    }
    close(ends[1]);
    char ok = 'n';
    ready = read(ends[0], &ok, 1) == 1 && ok == 'y';
    close(ends[0]);
    return child;
}

// The service was killed; a member of the group flocked its object. The
// restart replaces the object, says whose lock it saw, and plays.
TEST_F(Squatters, AStaleObjectLockedByAnotherProgramIsReplaced)
{
    e2e::ServiceUnderTest &killed = StartService(4, "killed");
    e2e::SendSignal(killed, SIGKILL);
    ASSERT_EQ(e2e::WaitExit(killed, kTimeoutMs), -SIGKILL);
    int ready = 0;
    const pid_t holder = HoldLock(ready);
    ASSERT_TRUE(ready);
    e2e::UnmapArea(area);
    area = nullptr;

    e2e::ServiceOptions options;
    options.sink = "wav:" + Path("service-handed.wav");
    options.speed = 4;
    e2e::ServiceUnderTest &service = StartServiceWith(options);
    std::vector<std::string> lines;
    const bool started = ReadUntilLine(service, e2e::kReadyLine, kTimeoutMs, lines);
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    ASSERT_TRUE(started) << e2e::ReadStderr(service);
    EXPECT_FALSE(Contains(lines, "another KMXService runs on it")) << "the line blames a KMXService";
    const std::string shown = e2e::Shown(service);
    EXPECT_TRUE(Contains(lines, "was locked by process " + std::to_string(holder) + " (")) << shown;
    EXPECT_TRUE(Contains(lines, "), not a KMXService: removed it to make its own")) << shown;
    area = e2e::WaitForInitialisedArea(kTimeoutMs);
    ASSERT_NE(area, nullptr);
    PlayASongAndStop(service, 0, 52);
}

// A running KMXService's lock is never taken for a stale one, and the line
// names its pid.
TEST_F(Squatters, ARunningServicesLockIsNamedAsSuch)
{
    e2e::ServiceUnderTest &first = StartService(4, "first");
    e2e::ServiceUnderTest &second = Service(true);
    std::vector<std::string> lines = e2e::ReadLinesUntilEof(second, kTimeoutMs);
    EXPECT_EQ(e2e::WaitExit(second, kTimeoutMs), kRefusedStatus);
    EXPECT_TRUE(Contains(lines, "another KMXService runs on it (pid " + std::to_string(first.pid) + ")"));
    EXPECT_EQ(StopTimed(first).status, 0);
}

struct ThingCase {
    const char *name;
    std::function<void()> make;
    const char *says;
};

class NotAnObject : public Squatters, public testing::WithParamInterface<ThingCase> {};

TEST_P(NotAnObject, TheLineSaysWhatIsAtTheName)
{
    const ThingCase &c = GetParam();
    c.make();
    e2e::ServiceUnderTest &service = Service(true);
    std::vector<std::string> lines = e2e::ReadLinesUntilEof(service, kTimeoutMs);
    EXPECT_EQ(e2e::WaitExit(service, kTimeoutMs), kRefusedStatus);
    EXPECT_TRUE(Contains(lines, c.says)) << "no line says what is there";
    EXPECT_FALSE(Contains(lines, "Too many levels of symbolic links"));
    EXPECT_FALSE(Contains(lines, "Invalid argument"));
    struct stat st;
    EXPECT_EQ(lstat(kAreaPath, &st), 0) << "the service removed it";
    unlink(kAreaPath);
    rmdir(kAreaPath);
}

INSTANTIATE_TEST_SUITE_P(
    Things, NotAnObject,
    testing::Values(ThingCase{"Symlink", [] { ASSERT_EQ(symlink("/etc/passwd", kAreaPath), 0); },
                              "/dev/shm/audio-manager is a symbolic link (to /etc/passwd), not a shared-memory object"},
                    ThingCase{"DanglingSymlink", [] { ASSERT_EQ(symlink("nowhere", kAreaPath), 0); },
                              "is a symbolic link (to nowhere)"},
                    ThingCase{"Directory", [] { ASSERT_EQ(mkdir(kAreaPath, 0700), 0); },
                              "/dev/shm/audio-manager is a directory, not a shared-memory object; uid 0 or root can "
                              "remove it: rmdir /dev/shm/audio-manager"},
                    ThingCase{"Fifo", [] { ASSERT_EQ(mkfifo(kAreaPath, 0600), 0); }, "is a FIFO"}),
    CaseName());

struct ModeCase {
    const char *name;
    mode_t mode;
    bool initialised; // the object holds an initialised area
    mode_t after;
};

class ObjectMode : public Squatters, public testing::WithParamInterface<ModeCase> {};

// The mode is set only on an object the service creates or initialises;
// attaching changes no byte of the area and not its mode either.
TEST_P(ObjectMode, ChangesOnlyWhenTheServiceInitialisesTheObject)
{
    const ModeCase &c = GetParam();
    {
        e2e::ServiceUnderTest &maker = StartService(4, "maker");
        e2e::SendSignal(maker, SIGKILL);
        ASSERT_EQ(e2e::WaitExit(maker, kTimeoutMs), -SIGKILL);
    }
    ASSERT_EQ(chmod(kAreaPath, c.mode), 0);
    if (!c.initialised)
        AtomicField<uint32_t>(area->header.areaSize).store(0);
    e2e::ServiceUnderTest &service = StartService(4);
    struct stat st;
    ASSERT_EQ(stat(kAreaPath, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.after);
    EXPECT_EQ(StopTimed(service).status, 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, ObjectMode,
                         testing::Values(ModeCase{"Attached0600StaysSo", 0600, true, 0600},
                                         ModeCase{"Attached0664StaysSo", 0664, true, 0664},
                                         ModeCase{"Initialised0600Becomes0660", 0600, false, 0660},
                                         ModeCase{"Initialised0666Becomes0660", 0666, false, 0660}),
                         CaseName());

} // namespace
} // namespace fault
