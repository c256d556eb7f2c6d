// Streams whose writers deliver at a finite rate (a decoder, a network
// stream, a pipe) must play whole as long as the writer keeps ahead of the
// device: four 44.1 kHz stereo streams in 2048-byte blocks on a schedule of
// 1.5, 2 or 3 times real time, started at moments that fall anywhere in a
// pass, channel 0 among them, written through a pipe into KMXTool playwav or
// through libKMX directly. Each channel's nWriteTotal is watched while the job
// runs, so that a hole where the writer itself fell behind the device is
// reported as such and not as the mixer's, and so is one where the device ran
// dry while the service waited for a CPU.
#include "case_name.h"
#include "area_client.h"
#include "child_process.h"
#include "stream_fixture.h"
#include "kmx.h"
#include "pilot_tone.h"
#include "wav_reader.h"
#include "writer_watch.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <iostream>
#include <deque>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

using namespace streams;

constexpr double kSeconds = 2.0;
constexpr size_t kBlockBytes = 2048;

enum class Writer { PipeIntoPlaywav, Library };

struct PacedCase {
    const char *name;
    const char *sink; // MI_AO_SINK
    bool alsa;
    double speed;     // blocks delivered at this many times real time
    Writer writer;
    std::array<int, 4> startMs; // per channel, from the first stream's start
};

using kmx_test::PrintTo;

// When block k is due: the schedule is absolute, so a writer that was held
// up catches up at once.
Clock::time_point BlockDue(Clock::time_point start, size_t block, double speed)
{
    const double seconds = static_cast<double>(block * kBlockBytes / 4) / kFileRate / speed;
    return start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

class PacedWriters : public StreamTest, public testing::WithParamInterface<PacedCase> {
protected:
    PacedWriters() : StreamTest("kmx-paced-e2e") {}
    void SetUp() override { SetUpSink(GetParam().alsa); }

    void TearDown() override
    {
        if (libraryOpen_)
            KMX_Uninit();
        StreamTest::TearDown();
    }

    // Writes the header at once and the data in blocks on the schedule into
    // a named pipe that playwav reads.
    bool WriteIntoPipe(const std::string &path, const kmx_test::Bytes &data, double speed)
    {
        int fd = -1;
        const Clock::time_point giveUp = Clock::now() + std::chrono::milliseconds(kTimeoutMs);
        while ((fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0) {
            if (errno != ENXIO || Clock::now() > giveUp)
                return false;
            std::this_thread::sleep_for(std::chrono::microseconds(200)); // playwav has not opened it yet
        }
        fcntl(fd, F_SETFL, 0);
        const kmx_test::Bytes header = ToneHeader(static_cast<uint32_t>(data.size()));
        bool ok = write(fd, header.data(), header.size()) == static_cast<ssize_t>(header.size());
        const Clock::time_point start = Clock::now();
        for (size_t block = 0, at = 0; ok && at < data.size(); ++block, at += kBlockBytes) {
            std::this_thread::sleep_until(BlockDue(start, block, speed));
            const size_t n = std::min(kBlockBytes, data.size() - at);
            ok = write(fd, data.data() + at, n) == static_cast<ssize_t>(n);
        }
        close(fd);
        return ok;
    }

    // Plays the data through libKMX as a client would: Playing, the blocks on
    // the schedule, Stopping, and the wait for Idle.
    static bool WriteThroughLibrary(int channel, const kmx_test::Bytes &data, double speed)
    {
        if (KMX_SetStatus(channel, KMX_STATUS_PLAYING) != 0)
            return false;
        const Clock::time_point start = Clock::now();
        bool ok = true;
        for (size_t block = 0, at = 0; ok && at < data.size(); ++block, at += kBlockBytes) {
            std::this_thread::sleep_until(BlockDue(start, block, speed));
            const size_t n = std::min(kBlockBytes, data.size() - at);
            ok = KMX_WritePCM(channel, 2, 0, kFileRate, data.data() + at, static_cast<int32_t>(n)) == 0;
        }
        ok = KMX_SetStatus(channel, KMX_STATUS_STOPPING) == 0 && ok;
        ok = KMX_WaitStatus(channel, KMX_STATUS_IDLE) == 0 && ok;
        KMX_SetStatus(channel, KMX_STATUS_IDLE);
        return ok;
    }

    bool libraryOpen_ = false;
};

TEST_P(PacedWriters, EveryStreamWhoseWriterKeepsAheadPlaysWhole)
{
    const PacedCase &c = GetParam();
    const std::string played = PlayedPath();
    const std::string underrunLog = UnderrunLogPath();
    e2e::ServiceUnderTest &service = StartService(c.sink);
    ASSERT_NE(area, nullptr);
    if (c.writer == Writer::Library) {
        ASSERT_EQ(KMX_Init(), 0);
        libraryOpen_ = true;
    }
    std::array<kmx_test::Bytes, 4> data;
    for (int ch = 0; ch < 4; ++ch)
        data[ch] = ToneData(kTones[ch], kSeconds);
    const auto total = static_cast<uint32_t>(kSeconds * kAreaRate);

    e2e::WriterWatch watch;
    watch.Start(*area, service.pid);
    std::array<std::atomic<bool>, 4> wrote{};
    std::vector<std::thread> writers;
    std::vector<e2e::ChildProcess *> started;
    std::array<int, 4> order = {0, 1, 2, 3};
    std::sort(order.begin(), order.end(), [&](int a, int b) { return c.startMs[a] < c.startMs[b]; });
    const Clock::time_point origin = Clock::now();
    for (const int ch : order) {
        std::this_thread::sleep_until(origin + std::chrono::milliseconds(c.startMs[ch]));
        if (c.writer == Writer::PipeIntoPlaywav) {
            const std::string pipe = dir + "/stream" + std::to_string(ch);
            ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
            e2e::ChildProcess &tool = Playwav(ch, pipe);
            ASSERT_GT(tool.pid, 0);
            started.push_back(&tool);
            writers.emplace_back([&, ch, pipe] { wrote[ch] = WriteIntoPipe(pipe, data[ch], c.speed); });
        } else {
            writers.emplace_back([&, ch] { wrote[ch] = WriteThroughLibrary(ch, data[ch], c.speed); });
        }
    }
    for (std::thread &writer : writers)
        writer.join();
    for (e2e::ChildProcess *tool : started) {
        e2e::ReadLinesUntilEof(*tool, kTimeoutMs);
        EXPECT_EQ(e2e::WaitExit(*tool, kTimeoutMs), 0) << e2e::ReadStderr(*tool);
    }
    EXPECT_TRUE(e2e::WaitUntil([&] {
        for (ChannelRecord &channel : area->channel)
            if (LoadSampleCount(channel) != 0)
                return false;
        return true;
    }, kTimeoutMs));
    watch.Stop();
    e2e::UnmapArea(area);
    area = nullptr;
    ASSERT_EQ(e2e::StopService(service, SIGTERM, kTimeoutMs).status, 0);
    const std::string serviceErr = e2e::ReadStderr(service);

    const e2e::WavCapture capture = e2e::ReadWav(played);
    ASSERT_TRUE(capture.ok) << capture.error;
    const std::vector<e2e::Underrun> underruns = e2e::ReadUnderruns(underrunLog, watch.Polls(), kAreaRate);
    for (int ch = 0; ch < 4; ++ch) {
        SCOPED_TRACE("channel " + std::to_string(ch) + ", " + std::to_string(kTones[ch]) + " Hz");
        EXPECT_TRUE(wrote[ch].load()) << "the writer could not deliver its stream";
        const e2e::PilotTrack track = e2e::FollowPilot(capture.samples, kAreaRate, kTones[ch], kWindow);
        ASSERT_TRUE(track.found);
        const e2e::StreamVerdict verdict =
            e2e::JudgeStream(track, e2e::FindBehind(watch.Polls(), ch, total), underruns, kWindow, kAreaRate);
        SayWhoseHoles(ch, verdict);
        EXPECT_EQ(verdict.mixerFaults, "") << "while the writer kept ahead (it was behind only at: "
                                           << verdict.behindAt << "); the service said: " << serviceErr;
        if (track.gaps.empty()) {
            const double length = static_cast<double>((track.lastWindow - track.firstWindow + 1) * kWindow) / kAreaRate;
            EXPECT_NEAR(length, kSeconds, 0.011);
        }
    }
}

std::vector<PacedCase> Cases()
{
    // The start of each channel's stream: channel 1 first, then 0 (ducking 2
    // and 3 from then on), 2 and 3; the moments differ from case to case so
    // that joins fall at different points of a pass.
    struct Speed {
        const char *name;
        double speed;
        std::array<int, 4> startMs;
    };
    const Speed speeds[] = {{"OneAndAHalf", 1.5, {150, 0, 300, 450}},
                            {"Twice", 2.0, {37, 0, 190, 333}},
                            {"ThreeTimes", 3.0, {95, 0, 101, 260}}};
    struct Sink {
        const char *name;
        const char *sink;
        bool alsa;
    };
    const Sink sinks[] = {{"NullSink", "null", false}, {"AlsaPacedDevice", "alsa:kmxpaced", true}};
    static std::deque<std::string> names; // the cases keep pointers to them
    std::vector<PacedCase> cases;
    for (const Sink &sink : sinks)
        for (const Speed &speed : speeds)
            for (const Writer writer : {Writer::PipeIntoPlaywav, Writer::Library}) {
                names.push_back(std::string(sink.name) + "_" + speed.name +
                                (writer == Writer::PipeIntoPlaywav ? "_PipeIntoPlaywav" : "_Library"));
                cases.push_back({names.back().c_str(), sink.sink, sink.alsa, speed.speed, writer, speed.startMs});
            }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Jobs, PacedWriters, testing::ValuesIn(Cases()),
                         kmx_test::CaseName());

} // namespace
