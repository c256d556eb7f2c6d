// The stand-in's captures hold samples back while the device plays: every
// end the service goes through in order must still leave both files whole,
// every frame handed to the device in them and their sizes right.
#include "case_name.h"
#include "service_fixture.h"

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>

namespace {

constexpr int kAreaLostStatus = 2;

struct CaptureEnd {
    const char *name;
    int signal; // 0: the area's name is removed instead
    int status;
};

// The frames the device was handed, from its closing line on stderr.
long FramesPlayed(const std::string &stderrText)
{
    const std::string marker = "mi_ao: device 0 closed: ";
    const size_t at = stderrText.find(marker);
    if (at == std::string::npos)
        return -1;
    return std::strtol(stderrText.c_str() + at + marker.size(), nullptr, 10);
}

class CaptureAtTheEnd : public ServiceTest, public ::testing::WithParamInterface<CaptureEnd> {};

TEST_P(CaptureAtTheEnd, HoldsEveryFrameHandedToTheDeviceWithItsSizesRight)
{
    e2e::ServiceUnderTest service;
    StartService(service, 4);
    ExpectStartLines(service);
    area = e2e::WaitForInitialisedArea(kLineTimeoutMs);
    ASSERT_NE(area, nullptr);
    std::vector<int16_t> stream(4 * 11025);
    for (size_t i = 0; i < stream.size(); ++i)
        stream[i] = static_cast<int16_t>((i * 7919) % 60000 - 30000);
    std::atomic<size_t> written{0};
    std::thread writer([&] {
        for (size_t at = 0; at < stream.size(); at += 1000) {
            const size_t count = std::min<size_t>(1000, stream.size() - at);
            if (!e2e::WriteSamples(*area, 0, stream.data() + at, count, 1000))
                return;
            written += count;
        }
    });
    // Mid-stream, with samples held: the buffer and the hold time are not
    // reached this early at 4 times the speed.
    const bool playing = e2e::WaitUntil([&] { return area->channel[0].nReadTotal >= 8000; }, kLineTimeoutMs);
    if (GetParam().signal != 0)
        e2e::SendSignal(service, GetParam().signal);
    else
        e2e::RemoveArea();
    (void)e2e::ReadLinesUntilEof(service, kExitTimeoutMs);
    const int status = e2e::WaitExit(service, kExitTimeoutMs);
    writer.join();
    ASSERT_TRUE(playing) << "the stream did not start";
    EXPECT_EQ(status, GetParam().status);
    EXPECT_LT(written.load(), stream.size()) << "the stream ended before the service did";

    const long frames = FramesPlayed(e2e::ReadStderr(service));
    ASSERT_GE(frames, 8000) << e2e::ReadStderr(service);
    const e2e::WavCapture handed = e2e::ReadWav(CapturePath());
    ASSERT_TRUE(handed.ok) << handed.error;
    EXPECT_EQ(handed.fileSize, 44u + handed.samples.size() * 2);
    ASSERT_EQ(handed.samples.size(), static_cast<size_t>(frames));
    EXPECT_TRUE(std::equal(handed.samples.begin(), handed.samples.end(), stream.begin()))
        << "the capture is not the stream's start";
    const e2e::WavCapture played = e2e::ReadWav(PlayedPath());
    ASSERT_TRUE(played.ok) << played.error;
    EXPECT_EQ(played.fileSize, 44u + played.samples.size() * 2);
    EXPECT_GE(played.samples.size(), handed.samples.size()); // underrun gaps come in as silence
}

INSTANTIATE_TEST_SUITE_P(Ends, CaptureAtTheEnd,
                         ::testing::Values(CaptureEnd{"SIGINT", SIGINT, 0}, CaptureEnd{"SIGTERM", SIGTERM, 0},
                                           CaptureEnd{"SIGHUP", SIGHUP, 0}, CaptureEnd{"SIGQUIT", SIGQUIT, 0},
                                           CaptureEnd{"AreaNameRemoved", 0, kAreaLostStatus}),
                         kmx_test::CaseName());

} // namespace
