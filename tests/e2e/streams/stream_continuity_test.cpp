// Streams that start while others play must not get holes: four playbacks
// started one after another, each file carrying its own steady tone, and the
// service's played capture followed tone by tone in 5 ms windows.
#include "case_name.h"
#include "area_client.h"
#include "child_process.h"
#include "stream_fixture.h"
#include "pilot_tone.h"
#include "wav_reader.h"
#include "writer_watch.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <deque>
#include <optional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace streams;

constexpr double kSeconds = 1.5;

void WriteToneWav(const std::string &path, double frequency)
{
    const kmx_test::Bytes data = ToneData(frequency, kSeconds);
    kmx_test::WriteBytes(path, kmx_test::Join({ToneHeader(static_cast<uint32_t>(data.size())), data}));
}

struct SinkCase {
    const char *name;
    std::string sink; // MI_AO_SINK
    bool alsa;
};

using kmx_test::PrintTo;

class StaggeredStreams : public StreamTest, public testing::WithParamInterface<SinkCase> {
protected:
    StaggeredStreams() : StreamTest("kmx-stream-e2e") {}
    void SetUp() override { SetUpSink(GetParam().alsa); }

    void TearDown() override
    {
        watch_.Stop();
        StreamTest::TearDown();
    }

    e2e::ServiceUnderTest &StartService()
    {
        e2e::ServiceUnderTest &service = StreamTest::StartService(GetParam().sink);
        if (area != nullptr)
            watch_.Start(*area, service.pid);
        return service;
    }

    // How a stream's holes are judged: against the writer watch; all as the
    // mixer's (a writer whose own clock said it was in time); or, for one
    // whose own clock said that it was late, not at all.
    enum class Judge { ByWatch, Strict, WriterLate };

    // Stops the service and follows each channel's tone through what it played.
    void ExpectWholeStreams(e2e::ServiceUnderTest &service, const std::vector<double> &seconds,
                            const std::vector<Judge> &judges = {})
    {
        watch_.Stop();
        ASSERT_EQ(e2e::StopService(service, SIGTERM, kTimeoutMs).status, 0);
        const e2e::WavCapture capture = e2e::ReadWav(PlayedPath());
        ASSERT_TRUE(capture.ok) << capture.error;
        ASSERT_EQ(capture.sampleRate, 11025u);
        const std::vector<e2e::Underrun> underruns = e2e::ReadUnderruns(UnderrunLogPath(), watch_.Polls(), 11025);
        for (size_t channel = 0; channel < seconds.size(); ++channel) {
            if (seconds[channel] == 0)
                continue;
            SCOPED_TRACE("channel " + std::to_string(channel) + ", " + std::to_string(kTones[channel]) + " Hz");
            const e2e::PilotTrack track = e2e::FollowPilot(capture.samples, 11025, kTones[channel], kWindow);
            ASSERT_TRUE(track.found);
            if (channel < judges.size() && judges[channel] == Judge::WriterLate) {
                if (!track.gaps.empty())
                    std::cout << "channel " << channel << ": the writer fell behind; its stream: " << track.events
                              << "\n";
                continue;
            }
            const auto total = static_cast<uint32_t>(seconds[channel] * 11025);
            std::vector<e2e::Behind> behind;
            if (channel >= judges.size() || judges[channel] == Judge::ByWatch)
                behind = e2e::FindBehind(watch_.Polls(), static_cast<int>(channel), total);
            const e2e::StreamVerdict verdict = e2e::JudgeStream(track, behind, underruns, kWindow, 11025);
            SayWhoseHoles(static_cast<int>(channel), verdict);
            EXPECT_EQ(verdict.mixerFaults, "") << "while the writer kept ahead (it was behind only at: "
                                               << verdict.behindAt << ")";
            if (track.gaps.empty()) {
                const double length =
                    static_cast<double>((track.lastWindow - track.firstWindow + 1) * kWindow) / 11025;
                EXPECT_NEAR(length, seconds[channel], 0.011);
            }
        }
    }

    e2e::WriterWatch watch_;
};

// Channel 0 starts on an idle output, the others 60 to 90 ms apart, so that
// each starts somewhere inside a frame that the earlier ones fill.
TEST_P(StaggeredStreams, EveryStreamPlaysWithoutAHoleOrASlip)
{
    e2e::ServiceUnderTest &service = StartService();
    std::vector<std::string> files;
    for (int channel = 0; channel < 4; ++channel) {
        files.push_back(dir + "/tone" + std::to_string(channel) + ".wav");
        WriteToneWav(files.back(), kTones[channel]);
    }
    const int gapsMs[4] = {0, 60, 75, 90};
    std::vector<e2e::ChildProcess *> started;
    for (int channel = 0; channel < 4; ++channel) {
        std::this_thread::sleep_for(std::chrono::milliseconds(gapsMs[channel]));
        e2e::ChildProcess &tool = Playwav(channel, files[channel]);
        ASSERT_GT(tool.pid, 0);
        started.push_back(&tool);
    }
    for (e2e::ChildProcess *tool : started) {
        e2e::ReadLinesUntilEof(*tool, kTimeoutMs);
        EXPECT_EQ(e2e::WaitExit(*tool, kTimeoutMs), 0) << e2e::ReadStderr(*tool);
    }
    ExpectWholeStreams(service, {kSeconds, kSeconds, kSeconds, kSeconds});
}

std::vector<int16_t> Tone(double frequency, double seconds, double phase = 0)
{
    std::vector<int16_t> samples(static_cast<size_t>(seconds * 11025));
    const double amplitude = 32768 * std::pow(10.0, -26.0 / 20);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(
            std::lround(amplitude * std::sin(2 * M_PI * frequency * static_cast<double>(i) / 11025 + phase)));
    return samples;
}

// The case the timing of real starts hits only now and then, made certain: a
// writer's first 200 samples arrive just after a pass, while channel 0
// fills every frame, and the rest only after the next pass.
TEST_P(StaggeredStreams, AStreamWhoseFirstSamplesComeAPassAheadOfTheRestPlaysWhole)
{
    e2e::ServiceUnderTest &service = StartService();
    ASSERT_NE(area, nullptr);
    const std::vector<int16_t> lead = Tone(kTones[0], 1.5);
    const std::vector<int16_t> late = Tone(kTones[2], 0.8);
    std::thread leadWriter([&] { EXPECT_TRUE(e2e::WriteSamples(*area, 0, lead.data(), lead.size(), kTimeoutMs)); });
    ChannelRecord &last = area->channel[1]; // the last channel of a pass; nobody takes its spaceSem
    auto awaitPass = [&] {
        const int seen = GetAreaSemaphoreValue(&last.spaceSem);
        return e2e::WaitUntil([&] { return GetAreaSemaphoreValue(&last.spaceSem) != seen; }, kTimeoutMs);
    };
    EXPECT_TRUE(e2e::WaitUntil([&] { return LoadReadTotal(area->channel[0]) >= 3072; }, kTimeoutMs));
    EXPECT_TRUE(awaitPass());
    EXPECT_TRUE(e2e::WriteSamples(*area, 2, late.data(), 200, kTimeoutMs));
    EXPECT_TRUE(awaitPass());
    // The rest must come while the device still plays what the pass sent
    // (it holds up to two frames, 186 ms); later, this writer fell behind.
    const auto passSeen = std::chrono::steady_clock::now();
    EXPECT_TRUE(e2e::WriteSamples(*area, 2, late.data() + 200, 1024, kTimeoutMs));
    const bool restLate = std::chrono::steady_clock::now() - passSeen > std::chrono::milliseconds(100);
    EXPECT_TRUE(e2e::WriteSamples(*area, 2, late.data() + 1224, late.size() - 1224, kTimeoutMs));
    leadWriter.join();
    EXPECT_TRUE(e2e::WaitUntil([&] { return LoadSampleCount(area->channel[0]) == 0 &&
                                            LoadSampleCount(area->channel[2]) == 0; }, kTimeoutMs));
    ExpectWholeStreams(service, {1.5, 0, 0.8, 0},
                       {Judge::ByWatch, Judge::ByWatch, restLate ? Judge::WriterLate : Judge::Strict, Judge::ByWatch});
}

// While the device fills, the mixer takes what a writer has as soon as it
// has it, so a stream that is appended a little at a time (as libKMX does,
// 128 samples per 2048-byte block of a 44.1 kHz stereo file) holds less
// than a frame at nearly every pass. A second stream that arrives with a
// whole frame then makes a frame the first one cannot fill.
TEST_P(StaggeredStreams, AStreamAppendedInSmallPiecesIsNotSplitByOneThatArrivesWithAFrame)
{
    e2e::ServiceUnderTest &service = StartService();
    ASSERT_NE(area, nullptr);
    const std::vector<int16_t> lead = Tone(kTones[0], 1.2);
    const std::vector<int16_t> late = Tone(kTones[3], 0.6);
    std::atomic<bool> leadFailed{false};
    std::thread leadWriter([&] {
        // About four times real time, in 128-sample appends.
        for (size_t done = 0; done < lead.size(); done += 128) {
            const size_t part = std::min<size_t>(128, lead.size() - done);
            if (!e2e::WriteSamples(*area, 0, lead.data() + done, part, kTimeoutMs))
                leadFailed = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    });
    EXPECT_TRUE(e2e::WaitUntil([&] { return LoadReadTotal(area->channel[0]) >= 256; }, kTimeoutMs));
    EXPECT_TRUE(e2e::WriteSamples(*area, 3, late.data(), late.size(), kTimeoutMs));
    leadWriter.join();
    EXPECT_FALSE(leadFailed);
    EXPECT_TRUE(e2e::WaitUntil([&] { return LoadSampleCount(area->channel[0]) == 0 &&
                                            LoadSampleCount(area->channel[3]) == 0; }, kTimeoutMs));
    ExpectWholeStreams(service, {1.2, 0, 0, 0.6});
}

// The analysis itself, on mixes made here: a stream delayed by a few samples
// is a slip, one that runs on is not, even where a louder tone 400 Hz away
// starts inside a window beside it (as channel 1 does beside a ducked 2).
TEST(PilotAnalysis, TellsASlipFromAnotherTonesStart)
{
    struct Case {
        const char *name;
        size_t gapSamples; // silence inserted into the quiet stream at 0.5 s
        int slips;
    };
    for (const Case &c : {Case{"RunsOn", 0, 0}, Case{"DelayedBy13Samples", 13, 1}}) {
        SCOPED_TRACE(c.name);
        const std::vector<int16_t> quiet = Tone(3800, 1.0);
        const std::vector<int16_t> loud = Tone(3400, 1.0, 3); // starting at a phase that spills much
        std::vector<int16_t> mix(quiet.size() + c.gapSamples, 0);
        const size_t gapAt = 5512;
        for (size_t i = 0; i < quiet.size(); ++i)
            mix[i < gapAt ? i : i + c.gapSamples] = static_cast<int16_t>(quiet[i] / 4);
        const size_t loudFrom = 2074; // late inside window 37
        for (size_t i = loudFrom; i < mix.size(); ++i)
            mix[i] = static_cast<int16_t>(mix[i] + loud[i - loudFrom]);
        const e2e::PilotTrack track = e2e::FollowPilot(mix, 11025, 3800, kWindow);
        ASSERT_TRUE(track.found);
        EXPECT_EQ(track.dropouts, 0) << track.events;
        EXPECT_EQ(track.slips, c.slips) << track.events;
    }
}

// Who a hole is put down to: the load only where the device ran dry there
// while the service waited for a CPU, the writer where it was behind, and
// the mixer otherwise, a device that ran dry on a quiet machine included.
TEST(PilotAnalysis, PutsAHoleDownToTheLoadTheWriterOrTheMixer)
{
    e2e::PilotTrack track;
    track.found = true;
    track.firstWindow = 10;
    track.lastWindow = 400;
    track.gaps = {{100, 4}}; // windows 100-103 of the capture: 90 windows into the stream
    const size_t at = 90 * kWindow;
    struct Case {
        const char *name;
        std::vector<e2e::Underrun> underruns;
        std::vector<e2e::Behind> behind;
        bool mixer, writer, load;
    };
    const Case cases[] = {
        {"NothingExplainsIt", {}, {}, true, false, false},
        {"DryWhileTheServiceWaited", {{100 * kWindow, 4 * kWindow, 0.006}}, {}, false, false, true},
        {"DryOnAQuietMachine", {{100 * kWindow, 4 * kWindow, 0.0001}}, {}, true, false, false},
        {"DryElsewhere", {{300 * kWindow, 4 * kWindow, 0.006}}, {}, true, false, false},
        {"WriterBehind", {}, {{static_cast<uint32_t>(at), static_cast<uint32_t>(at + 200), -0.004}}, false, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const e2e::StreamVerdict verdict = e2e::JudgeStream(track, c.behind, c.underruns, kWindow, 11025);
        EXPECT_EQ(!verdict.mixerFaults.empty(), c.mixer) << verdict.mixerFaults;
        EXPECT_EQ(!verdict.writerFaults.empty(), c.writer) << verdict.writerFaults;
        EXPECT_EQ(!verdict.loadFaults.empty(), c.load) << verdict.loadFaults;
    }
}

INSTANTIATE_TEST_SUITE_P(Sinks, StaggeredStreams,
                         testing::Values(SinkCase{"NullSink", "null", false},
                                         SinkCase{"AlsaPacedDevice", "alsa:kmxpaced", true}),
                         kmx_test::CaseName());

} // namespace
