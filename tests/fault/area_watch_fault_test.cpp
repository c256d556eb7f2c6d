// The area's watch against peers: an area zeroed or cut and grown again
// under the running service is noticed, and a peer that floods the
// shared-memory directory with events costs the service next to nothing.
#include "hostile_rig.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <ostream>
#include <thread>

namespace fault {
namespace {

constexpr int kAreaLostStatus = 2;
// The watch sees a change of the object's size at once; a write through a
// mapping raises no event and waits for the backstop look every 2 s.
constexpr int kWatchNoticeMs = 1000;
constexpr int kBackstopNoticeMs = 2000 + 1000;

struct ZeroCase {
    const char *name;
    std::function<void(AudioArea &)> spoil;
    int noticeMs;
    const char *says; // in the service's last line
};

using kmx_test::PrintTo;

class ZeroedArea : public ProcessRig, public testing::WithParamInterface<ZeroCase> {};

TEST_P(ZeroedArea, IsNoticedTheServiceEndsWithTwoAndARestartPlays)
{
    const ZeroCase &c = GetParam();
    e2e::ServiceUnderTest &service = StartService(2, "first");
    ASSERT_NE(area, nullptr);
    const std::vector<int16_t> song = Noise(20 * 11025, 61, 8000);
    e2e::ChildProcess &player = Tool({"playwav", "1", WavFile("long.wav", song)});
    ASSERT_TRUE(e2e::WaitUntil([&] { return ReadTotal(1) >= 4096; }, kTimeoutMs));
    c.spoil(*area);
    const int64_t spoiltMs = NowMs();

    std::vector<std::string> lines = e2e::ReadLinesUntilEof(service, kTimeoutMs);
    EXPECT_EQ(e2e::WaitExit(service, kTimeoutMs), kAreaLostStatus) << e2e::ReadStderr(service);
    EXPECT_LT(NowMs() - spoiltMs, c.noticeMs);
    EXPECT_TRUE(Contains(lines, c.says)) << "no line says why it ended";
    EXPECT_TRUE(Contains(lines, "vemo KMXService exited"));
    const ToolRun run = Finish(player);
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    // What was played before is the song's beginning, bit for bit.
    const e2e::WavCapture capture = Handed("first");
    ASSERT_TRUE(capture.ok) << capture.error;
    ASSERT_GE(capture.samples.size(), 4096u);
    const size_t played = std::min(capture.samples.size(), song.size());
    size_t first = 0;
    while (first < capture.samples.size() && capture.samples[first] == 0)
        ++first;
    ASSERT_LT(first, played);
    EXPECT_TRUE(std::equal(capture.samples.begin() + static_cast<long>(first), capture.samples.begin() +
                           static_cast<long>(std::min(played, first + 4096)), song.begin()))
        << "the part played before the fault is not the song's beginning";

    e2e::UnmapArea(area);
    area = nullptr;
    e2e::ServiceUnderTest &second = StartService(4, "second");
    const std::vector<int16_t> next = Noise(11025, 62, 8000);
    const ToolRun again = RunTool({"playwav", "0", WavFile("next.wav", next)});
    EXPECT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_EQ(StopTimed(second).status, 0);
    const e2e::WavCapture after = Handed("second");
    ASSERT_TRUE(after.ok) << after.error;
    EXPECT_EQ(after.samples, next);
}

void CutAndGrow(AudioArea &)
{
    const int fd = shm_open(kAudioAreaName, O_RDWR, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 0), 0);
    ASSERT_EQ(ftruncate(fd, kAreaSize), 0);
    close(fd);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, ZeroedArea,
    // The cut may also be caught as such, by a SIGBUS of the mixer inside it.
    testing::Values(ZeroCase{"CutToZeroAndGrownBack", CutAndGrow, kWatchNoticeMs, "by another process"},
                    ZeroCase{"ZeroedThroughAMapping",
                             [](AudioArea &a) { std::memset(static_cast<void *>(&a), 0, kAreaSize); },
                             kBackstopNoticeMs, "was zeroed or re-made by another process"},
                    ZeroCase{"HeaderMarkerCleared",
                             [](AudioArea &a) { AtomicField<uint32_t>(a.header.areaSize).store(0); },
                             kBackstopNoticeMs, "was zeroed or re-made by another process"}),
    CaseName());

struct FloodCase {
    const char *name;
    std::function<void(int serial)> step; // one step of the peer's loop
};

class Flood : public ProcessRig, public testing::WithParamInterface<FloodCase> {};

// The service's main thread over a quiet second, and over seconds of a peer
// that makes events as fast as it can.
TEST_P(Flood, CostsTheMainThreadLittleAndChangesNothing)
{
    const FloodCase &c = GetParam();
    e2e::ServiceUnderTest &service = StartService(4);
    ASSERT_NE(area, nullptr);
    constexpr int kSpanMs = 3000;
    const int64_t quietCpu = CpuMs(service.pid, service.pid);
    const int64_t quietFrom = NowMs();
    usleep(kSpanMs * 1000);
    const int64_t quietMs = CpuMs(service.pid, service.pid) - quietCpu;
    const int64_t quietWall = NowMs() - quietFrom;

    std::atomic<bool> stop{false};
    long steps = 0;
    std::thread peer([&] {
        while (!stop.load())
            c.step(static_cast<int>(steps++));
    });
    const int64_t floodCpu = CpuMs(service.pid, service.pid);
    const int64_t floodFrom = NowMs();
    const std::vector<int16_t> song = Noise(11025, 63, 8000);
    const ToolRun played = RunTool({"playwav", "3", WavFile("song.wav", song)});
    while (NowMs() - floodFrom < kSpanMs)
        usleep(10 * 1000);
    const int64_t floodMs = CpuMs(service.pid, service.pid) - floodCpu;
    const int64_t floodWall = NowMs() - floodFrom;
    stop.store(true);
    peer.join();
    std::printf("main thread: %lld ms CPU in %lld ms quiet, %lld ms CPU in %lld ms under %ld steps of %s\n",
                static_cast<long long>(quietMs), static_cast<long long>(quietWall), static_cast<long long>(floodMs),
                static_cast<long long>(floodWall), steps, c.name);
    EXPECT_EQ(played.status, 0) << played.out << played.err;
    // Before the rate limit it took 75 % to 99 % of a core; the goal is
    // under 1 %. The bound here leaves room for a loaded machine.
    EXPECT_LT(floodMs * 20, floodWall) << "the main thread used " << floodMs << " ms in " << floodWall << " ms";
    const StopResult stop2 = StopTimed(service);
    EXPECT_EQ(stop2.status, 0) << "the service took the flood for a lost area";
    const e2e::WavCapture capture = Handed();
    ASSERT_TRUE(capture.ok) << capture.error;
    EXPECT_EQ(capture.samples, song);
}

INSTANTIATE_TEST_SUITE_P(
    Peers, Flood,
    testing::Values(FloodCase{"OtherNamesCreatedAndRemoved",
                              [](int serial) {
                                  const std::string name = "kmx-flood-" + std::to_string(serial % 8);
                                  const int fd = shm_open(name.c_str(), O_RDWR | O_CREAT, 0600);
                                  if (fd >= 0)
                                      close(fd);
                                  shm_unlink(name.c_str());
                              }},
                    FloodCase{"WritesToTheObjectsUnusedTail",
                              [](int) {
                                  static const int fd = shm_open(kAudioAreaName, O_RDWR, 0);
                                  static const char zeros[64] = {};
                                  ssize_t ignored = pwrite(fd, zeros, sizeof zeros, kAreaLayoutSize);
                                  (void)ignored;
                              }}),
    CaseName());

} // namespace
} // namespace fault
