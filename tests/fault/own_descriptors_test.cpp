// The service's own descriptors as the target: started with 0-2 closed, with
// a stderr or stdout that nobody reads or that is full for good. The area
// stays the area, the audio plays, and SIGTERM ends the service at once.
#include "hostile_rig.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <ostream>

namespace fault {
namespace {

using e2e::kClosed;

std::string Target(pid_t pid, int fd)
{
    char link[PATH_MAX] = {};
    const std::string path = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
    const ssize_t length = readlink(path.c_str(), link, sizeof link - 1);
    return length > 0 ? std::string(link, static_cast<size_t>(length)) : "(none)";
}

// A pipe whose buffer is full: the next blocking write to it waits for good.
// Returns the write end (blocking again); `readEnd` stays open and unread.
int FullPipe(int &readEnd)
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return -1;
    readEnd = ends[0];
    fcntl(ends[1], F_SETFL, O_NONBLOCK);
    const std::string junk(4096, 'j');
    while (write(ends[1], junk.data(), junk.size()) > 0) {
    }
    while (write(ends[1], "j", 1) > 0) {
    }
    fcntl(ends[1], F_SETFL, 0); // the service shares this open file: it must block there
    return ends[1];
}

class OwnDescriptors : public ProcessRig {
protected:
    // A KMXService whose descriptors 0, 1 and 2 are exactly `in`, `out` and
    // `err` (kClosed: closed), started without the e2e pipes.
    e2e::ServiceUnderTest &StartBare(const std::vector<std::string> &env, int in, int out, int err,
                                     const std::vector<std::string> &args = {})
    {
        e2e::ServiceOptions options;
        options.env = env;
        options.args = args;
        options.descriptors = {in, out, err};
        return StartServiceWith(options);
    }
};

TEST_F(OwnDescriptors, StartedWithZeroToTwoClosedItMapsItsAreaAboveThemAndPlays)
{
    e2e::ServiceUnderTest &service =
        StartBare({"MI_AO_SINK=wav:" + Path("service-handed.wav"), "MI_AO_SPEED=4"}, kClosed, kClosed, kClosed);
    area = e2e::WaitForInitialisedArea(kTimeoutMs);
    ASSERT_NE(area, nullptr);
    for (int fd = 0; fd <= 2; ++fd)
        EXPECT_EQ(Target(service.pid, fd), "/dev/null") << "descriptor " << fd;
    // Give its start-up lines time to be written: over the header, before.
    usleep(300 * 1000);
    EXPECT_EQ(LoadAreaSize(*area), kAreaSize) << "something was written over the header";
    EXPECT_EQ(area->header.sampleRate, kAreaSampleRate);
    PlayASongAndStop(service, 0, 41);
}

// The tool is started the same way: its lines go nowhere, the area is left
// as it was.
TEST_F(OwnDescriptors, TheToolStartedWithZeroToTwoClosedLeavesTheAreaAlone)
{
    e2e::ServiceUnderTest &service = StartService(4);
    ASSERT_NE(area, nullptr);
    const std::vector<unsigned char> before(reinterpret_cast<unsigned char *>(area),
                                            reinterpret_cast<unsigned char *>(area) + 40);
    e2e::ChildProcess tool;
    ASSERT_TRUE(e2e::StartTool(tool, {"info"}, {}, {kClosed, kClosed, kClosed}));
    EXPECT_EQ(e2e::WaitExit(tool, kTimeoutMs), 0);
    EXPECT_EQ(LoadAreaSize(*area), kAreaSize);
    EXPECT_EQ(std::memcmp(before.data(), area, 8), 0) << "the tool wrote into the header";
    EXPECT_EQ(StopTimed(service).status, 0);
}

struct StuckCase {
    const char *name;
    bool stderrFull;     // stderr a pipe that is full and never read (else: its reader is gone)
    bool sinkUnset;      // MI_AO_SINK unset: InitAO says on stderr which sink it took
    bool stdoutToo;      // stdout is such a pipe as well
};

using kmx_test::PrintTo;

class StuckStreams : public OwnDescriptors, public testing::WithParamInterface<StuckCase> {};

TEST_P(StuckStreams, TheAudioPlaysAndSigtermEndsTheServiceAtOnce)
{
    const StuckCase &c = GetParam();
    int errReader = -1;
    int errWriter = -1;
    if (c.stderrFull) {
        errWriter = FullPipe(errReader);
    } else {
        int ends[2];
        ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
        close(ends[0]);
        errWriter = ends[1];
    }
    ASSERT_GE(errWriter, 0);
    int outReader = -1;
    int outWriter = -1;
    if (c.stdoutToo) {
        outWriter = FullPipe(outReader);
    } else {
        outWriter = open("/dev/null", O_WRONLY | O_CLOEXEC);
    }
    std::vector<std::string> env = {"MI_AO_SPEED=4"};
    if (c.sinkUnset)
        env.push_back("MI_AO_SINK");
    else
        env.push_back("MI_AO_SINK=wav:" + Path("service-handed.wav"));
    // An argument it does not take: its line goes to the stuck stderr first.
    e2e::ServiceUnderTest &service = StartBare(env, kClosed, outWriter, errWriter, {"--stuck"});
    close(errWriter);
    close(outWriter);
    area = e2e::WaitForInitialisedArea(kTimeoutMs);
    ASSERT_NE(area, nullptr);
    // A channel that reads nonsense makes the mixer say so on every pass it
    // finds it, and the stand-in refuses nothing: the lines pile up.
    AtomicField<uint16_t>(Record(3).nSamples).store(5000);
    const std::vector<int16_t> song = Noise(11025, 42, 8000);
    const ToolRun played = RunTool({"playwav", "0", WavFile("song.wav", song)});
    EXPECT_EQ(played.status, 0) << played.out << played.err;
    EXPECT_EQ(ReadTotal(0), song.size()) << "the mixer stopped behind a stuck stream";

    const StopResult stopped = StopTimed(service);
    EXPECT_EQ(stopped.status, 0);
    EXPECT_LT(stopped.ms, 3000) << "SIGTERM took that long with a stuck stream";
    // The lock went with it: a new service starts on the name.
    e2e::ServiceUnderTest &next = StartService(4, "next");
    EXPECT_EQ(StopTimed(next).status, 0);
    if (errReader >= 0)
        close(errReader);
    if (outReader >= 0)
        close(outReader);
    // The channel the peer did not touch came out whole (the sink's capture
    // is what the device was handed, before its volume).
    if (!c.sinkUnset) {
        const e2e::WavCapture capture = Handed();
        ASSERT_TRUE(capture.ok) << capture.error;
        // Channel 3's nonsense count plays its (silent) buffer around it.
        EXPECT_GE(Find(capture.samples, song, song.size()), 0) << "the song did not come out whole";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, StuckStreams,
    testing::Values(StuckCase{"StderrFull", true, false, false}, StuckCase{"StderrFullSinkUnset", true, true, false},
                    StuckCase{"StderrReaderGone", false, false, false},
                    StuckCase{"StderrReaderGoneSinkUnset", false, true, false},
                    StuckCase{"BothFull", true, false, true}, StuckCase{"BothFullSinkUnset", true, true, true}),
    CaseName());

// stdout on /dev/full: every write fails; the lines are dropped and counted,
// nothing else changes.
TEST_F(OwnDescriptors, AStdoutThatIsAlwaysFullOnlyCostsTheLines)
{
    const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    const std::string errPath = Path("service.err");
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(err, 0);
    e2e::ServiceUnderTest &service =
        StartBare({"MI_AO_SINK=wav:" + Path("service-handed.wav"), "MI_AO_SPEED=4"}, kClosed, full, err);
    close(full);
    close(err);
    area = e2e::WaitForInitialisedArea(kTimeoutMs);
    ASSERT_NE(area, nullptr);
    PlayASongAndStop(service, 1, 43);
    std::string errors;
    if (FILE *f = std::fopen(errPath.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
            errors.append(buffer, n);
        std::fclose(f);
    }
    EXPECT_NE(errors.find("lines dropped while stdout was full"), std::string::npos) << errors;
}

} // namespace
} // namespace fault
