// libKMX against the real KMXService on the host MI_AO stand-in: what a
// stream written through the library sounds like at the device, what the
// volume does to it, and how a writer behaves when the service stops
// passing and when a channel is paused.
#include "kmx.h"
#include "output_capture.h"
#include "service_fixture.h"
#include "signal_analysis.h"
#include "volume.h"

#include <csignal>
#include <chrono>
#include <fstream>
#include <future>
#include <iterator>

namespace {

using namespace signal_analysis;
using Clock = std::chrono::steady_clock;

constexpr double kLevel = 0.5; // -6 dBFS

class LibKmxService : public ServiceTest {
protected:
    void TearDown() override
    {
        KMX_Uninit();
        ServiceTest::TearDown();
    }

    void StartAndAttach(e2e::ServiceUnderTest &service, int speed = 20)
    {
        StartService(service, speed);
        ExpectStartLines(service);
        area = e2e::WaitForInitialisedArea(kLineTimeoutMs);
        ASSERT_NE(area, nullptr);
        ASSERT_EQ(KMX_Init(), 0);
    }

    // The playwav sequence over `bytes`: Playing, 2048-byte blocks, Stopping,
    // the wait for Idle, Idle.
    static void Play(int32_t channel, int32_t nChannels, int32_t code, int32_t rate, const std::vector<uint8_t> &bytes)
    {
        ASSERT_EQ(KMX_SetStatus(channel, Playing), 0);
        for (size_t at = 0; at < bytes.size(); at += 2048) {
            const auto n = static_cast<int32_t>(std::min<size_t>(2048, bytes.size() - at));
            ASSERT_EQ(KMX_WritePCM(channel, nChannels, code, rate, bytes.data() + at, n), 0);
        }
        ASSERT_EQ(KMX_SetStatus(channel, Stopping), 0);
        ASSERT_EQ(KMX_WaitStatus(channel, Idle), 0);
        ASSERT_EQ(KMX_SetStatus(channel, Idle), 0);
    }
};

// The samples from the first to the last that rise above `threshold`.
std::vector<int16_t> Sounding(const std::vector<int16_t> &samples, int threshold)
{
    size_t first = 0, last = samples.size();
    while (first < last && std::abs(samples[first]) <= threshold)
        ++first;
    while (last > first && std::abs(samples[last - 1]) <= threshold)
        --last;
    return {samples.begin() + static_cast<long>(first), samples.begin() + static_cast<long>(last)};
}

// The state letter of /proc/PID/stat ('T': stopped by a signal).
char ProcessState(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() ? text[close + 2] : '?';
}

// A 1 kHz sine in several input formats comes out of the device at 1 kHz,
// at its level, clean, and whole: the held-back tail is played too.
TEST_F(LibKmxService, ASineComesOutAtItsFrequencyAndLevel)
{
    struct Case {
        int32_t code, nChannels, rate;
    };
    for (const Case c : {Case{0, 2, 44100}, Case{2, 6, 48000}, Case{3, 1, 8000}}) {
        SCOPED_TRACE(testing::Message() << "code " << c.code << ", " << c.nChannels << " ch, " << c.rate << " Hz");
        e2e::ServiceUnderTest service;
        StartAndAttach(service);
        const size_t frames = static_cast<size_t>(c.rate); // 1 s
        Play(0, c.nChannels, c.code, c.rate, MakeSine(frames, c.nChannels, c.rate, 1000, kLevel, c.code));
        KMX_Uninit();
        StopService(service);

        const e2e::WavCapture capture = e2e::ReadWav(CapturePath());
        ASSERT_TRUE(capture.ok) << capture.error;
        EXPECT_EQ(capture.sampleRate, 11025u);
        EXPECT_EQ(capture.channels, 1u);
        const std::vector<int16_t> sounding = Sounding(capture.samples, 200);
        // 1 s at 11025 Hz; the sine's first and last quarter periods lie
        // below the threshold.
        EXPECT_NEAR(static_cast<double>(sounding.size()), 11025.0, 12.0);
        const SineFit fit = FitSine(sounding, 11025, 1000, 100);
        EXPECT_NEAR(ToDb(fit.amplitude / kLevel), 0.0, 0.1);
        EXPECT_LT(fit.thdnDb, c.code == 3 ? -40.0 : -80.0);
        e2e::RemoveArea();
    }
}

int PeakOf(const std::vector<int16_t> &samples)
{
    int peak = 0;
    for (int16_t s : samples)
        peak = std::max(peak, std::abs(int{s}));
    return peak;
}

// The volume acts on what the device plays by the dB the mapping gives, and
// 0 silences it:
// the played capture's peak against the handed one's (the peak, unlike a
// fit, does not mind the silence of an underrun on a slow machine).
TEST_F(LibKmxService, SetVolumeChangesThePlayedLevelByItsDecibels)
{
    const std::vector<uint8_t> sine = MakeSine(22050, 2, 44100, 1000, kLevel, 0);
    for (int32_t volume : {100, 75, 50, 20, 0, 150}) {
        SCOPED_TRACE(testing::Message() << "volume " << volume);
        e2e::ServiceUnderTest service;
        StartAndAttach(service);
        ASSERT_EQ(KMX_SetVolume(volume), 0);
        Play(0, 2, 0, 44100, sine);
        KMX_Uninit();
        StopService(service);

        const e2e::WavCapture handed = e2e::ReadWav(CapturePath());
        const e2e::WavCapture played = e2e::ReadWav(PlayedPath());
        ASSERT_TRUE(handed.ok) << handed.error;
        ASSERT_TRUE(played.ok) << played.error;
        const double handedPeak = PeakOf(handed.samples);
        EXPECT_NEAR(handedPeak, kLevel * kFullScale16, 20.0);
        if (volume == 0) // -60 dB: the device's lowest step, silence
            EXPECT_EQ(PeakOf(played.samples), 0);
        else
            EXPECT_NEAR(ToDb(PeakOf(played.samples) / handedPeak), VolumeToDb(volume), 0.1);
        e2e::RemoveArea();
    }
}

// A service that stops passing (SIGSTOP: the area stays initialised) makes
// a full channel's write give up after 3 s with a line, and the next ones at
// once; once the service passes again the writer goes on.
TEST_F(LibKmxService, AWriteGivesUpWhenTheServiceStopsPassing)
{
    e2e::ServiceUnderTest service;
    StartAndAttach(service, 1);
    e2e::SendSignal(service, SIGSTOP);
    ASSERT_TRUE(e2e::WaitUntil([&] { return ProcessState(service.pid) == 'T'; }, 5000));
    const std::vector<uint8_t> block(2048, 0x11);
    kmx_test::CaptureStderr();
    const Clock::time_point start = Clock::now();
    int32_t result = 0;
    for (int i = 0; i < 4 && result == 0; ++i) // 4096 samples: more than the buffer holds
        result = KMX_WritePCM(1, 1, 0, 11025, block.data(), 2048);
    const double waited = std::chrono::duration<double>(Clock::now() - start).count();
    const std::string lines = kmx_test::CapturedStderr();
    EXPECT_EQ(result, -1);
    EXPECT_GE(waited, 3.0);
    EXPECT_NE(lines.find("libKMX: channel 1: the mixer has made no pass"), std::string::npos) << lines;
    EXPECT_EQ(area->channel[1].nSamples, kChannelCapacity);

    // Until the writer sees a pass, its writes give up at once.
    EXPECT_EQ(KMX_WritePCM(1, 1, 0, 11025, block.data(), 2048), -1);
    const int seen = GetAreaSemaphoreValue(&area->channel[1].spaceSem);
    e2e::SendSignal(service, SIGCONT);
    ASSERT_TRUE(e2e::WaitUntil([&] { return GetAreaSemaphoreValue(&area->channel[1].spaceSem) != seen; }, 5000));
    EXPECT_EQ(KMX_WritePCM(1, 1, 0, 11025, block.data(), 2048), 0);
    EXPECT_EQ(KMX_SetStatus(1, Stopping), 0);
    EXPECT_EQ(KMX_WaitStatus(1, Idle), 0);
    StopService(service);
}

// A paused channel holds a full buffer for longer than the give-up time;
// the service's passes keep the writer waiting, and it finishes on resume.
TEST_F(LibKmxService, AWriteWaitsThroughAPauseLongerThanTheGiveUpTime)
{
    e2e::ServiceUnderTest service;
    StartAndAttach(service, 1);
    ASSERT_EQ(KMX_SetStatus(2, Paused), 0);
    const std::vector<uint8_t> block(2048, 0x22);
    std::future<int32_t> writer = std::async(std::launch::async, [&] {
        int32_t result = 0;
        for (int i = 0; i < 4 && result == 0; ++i)
            result = KMX_WritePCM(2, 1, 0, 11025, block.data(), 2048);
        return result;
    });
    EXPECT_EQ(writer.wait_for(std::chrono::milliseconds(4500)), std::future_status::timeout);
    EXPECT_EQ(KMX_GetStatus(2), Paused);
    // Resume as the tool does it.
    StoreStatus(area->channel[2], Playing);
    PostAreaSemaphore(&area->channel[2].spaceSem);
    PostAreaSemaphore(&area->header.wakeSem);
    EXPECT_EQ(writer.get(), 0);
    EXPECT_EQ(KMX_SetStatus(2, Stopping), 0);
    EXPECT_EQ(KMX_WaitStatus(2, Idle), 0);
    StopService(service);
}

} // namespace
