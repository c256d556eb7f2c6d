// The C API over the real shared-memory object "audio-manager", which this
// test initialises itself and drains with a mixer thread of its own. Run in
// a private /dev/shm (scripts/test does); the tests hold the audio-manager
// resource lock.
#include "area_mapping.h"
#include "kmx.h"
#include "output_capture.h"
#include "channel_protocol.h"
#include "signal_analysis.h"
#include "test_mixer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <random>

namespace {

using namespace signal_analysis;
using Clock = std::chrono::steady_clock;

struct PcmFormat {
    int32_t formatCode, nChannels, sampleRate;
};

class KmxApi : public testing::Test {
protected:
    void SetUp() override
    {
        UnlinkAudioArea();
        area = MapAudioArea().area;
        ASSERT_NE(area, nullptr);
        InitialiseArea(area, kAreaSize);
    }
    void TearDown() override
    {
        KMX_Uninit();
        StopTestMixer(mixer);
        if (area != nullptr) {
            TeardownArea(area, kAreaSize);
            UnmapAudioArea(area);
        }
        UnlinkAudioArea();
    }
    // Writes `bytes` in blocks of `block` bytes, as a WAV player does.
    void WriteBlocks(int32_t channel, const PcmFormat &format, const std::vector<uint8_t> &bytes, size_t block = 2048)
    {
        for (size_t at = 0; at < bytes.size(); at += block) {
            const auto n = static_cast<int32_t>(std::min(block, bytes.size() - at));
            ASSERT_EQ(KMX_WritePCM(channel, format.nChannels, format.formatCode, format.sampleRate, bytes.data() + at, n), 0);
        }
    }

    AudioArea *area = nullptr;
    TestMixer mixer;
};

TEST_F(KmxApi, FailsAtOnceOnAnAreaNoServiceInitialised)
{
    TeardownArea(area, kAreaSize); // what a closed service leaves: zeros
    const uint8_t block[64] = {};
    kmx_test::CaptureStderr();
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(KMX_Init(), -1);
    EXPECT_EQ(KMX_WritePCM(0, 1, 0, 11025, block, sizeof block), -1);
    EXPECT_EQ(KMX_GetStatus(0), -1);
    EXPECT_EQ(KMX_SetStatus(0, Stopping), -1);
    EXPECT_EQ(KMX_WaitStatus(0, Idle), -1);
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    const std::string lines = kmx_test::CapturedStderr();
    EXPECT_LT(took, 1.0);
    EXPECT_NE(lines.find("libKMX: KMX_Init: the shared audio area \"audio-manager\" is not initialised"),
              std::string::npos) << lines;
    EXPECT_EQ(lines.find('\n'), lines.size() - 1) << "said once: " << lines;
    for (uint32_t i = 0; i < kAreaSize; ++i)
        ASSERT_EQ(reinterpret_cast<const uint8_t *>(area)[i], 0) << "byte " << i << " written";

    // A service that starts afterwards is found by the next KMX_Init.
    InitialiseArea(area, kAreaSize);
    EXPECT_EQ(KMX_Init(), 0);
    EXPECT_EQ(KMX_GetStatus(0), Idle);
}

// KMX_Init tried again and again while a service starts (as playwav does for
// 3 s) says each reason once: no object, then an object not yet initialised;
// once an area was found, a reason that comes back is said again.
TEST_F(KmxApi, InitFailureIsSaidOncePerCause)
{
    TeardownArea(area, kAreaSize);
    UnmapAudioArea(area);
    area = nullptr;
    UnlinkAudioArea();
    kmx_test::CaptureStderr();
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(KMX_Init(), -1);
    area = MapAudioArea().area;
    ASSERT_NE(area, nullptr);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(KMX_Init(), -1);
    InitialiseArea(area, kAreaSize);
    EXPECT_EQ(KMX_Init(), 0);
    TeardownArea(area, kAreaSize);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(KMX_Init(), -1);
    EXPECT_EQ(kmx_test::CapturedStderr(),
              "libKMX: KMX_Init: no KMXService runs (the shared audio area \"audio-manager\" does not exist)\n"
              "libKMX: KMX_Init: the shared audio area \"audio-manager\" is not initialised (is KMXService running?)\n"
              "libKMX: KMX_Init: the shared audio area \"audio-manager\" is not initialised (is KMXService running?)\n");
    InitialiseArea(area, kAreaSize); // what TearDown takes down
}

// An object of another size (a service that has not set it up yet, or a
// peer that cut it) is refused with its size named, once.
TEST_F(KmxApi, InitRefusesAnObjectOfAnotherSize)
{
    TeardownArea(area, kAreaSize);
    UnmapAudioArea(area);
    area = nullptr;
    const int fd = shm_open(kAudioAreaName, O_RDWR, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 4096), 0);
    close(fd);
    kmx_test::CaptureStderr();
    EXPECT_EQ(KMX_Init(), -1);
    EXPECT_EQ(KMX_Init(), -1);
    EXPECT_EQ(kmx_test::CapturedStderr(),
              "libKMX: KMX_Init: the shared audio area \"audio-manager\" is not usable: its size is not 17408 bytes "
              "(the service has not set it up, or another process cut it)\n");
}

TEST_F(KmxApi, RefusesBadInputAndWritesNothing)
{
    ASSERT_EQ(KMX_Init(), 0);
    const uint8_t block[2048] = {1, 2, 3};
    struct Case {
        int32_t channel, nChannels, code, rate;
        const void *data;
        int32_t size;
        const char *line;
    };
    const Case cases[] = {
        {-1, 1, 0, 11025, block, 2, "channel -1 is not 0 to 3"},
        {4, 1, 0, 11025, block, 2, "channel 4 is not 0 to 3"},
        {0, 0, 0, 11025, block, 2, "channel count 0"},
        {0, 9, 0, 11025, block, 2, "channel count 9"},
        {0, 1, 4, 11025, block, 2, "format code 4"},
        {0, 1, -1, 11025, block, 2, "format code -1"},
        {0, 1, 0, 7999, block, 2, "sample rate 7999"},
        {0, 1, 0, 192001, block, 2, "sample rate 192001"},
        {0, 1, 0, 11025, nullptr, 2, "no data"},
        {0, 1, 0, 11025, block, -5, "no data"},
    };
    std::vector<uint8_t> before(reinterpret_cast<uint8_t *>(area), reinterpret_cast<uint8_t *>(area) + kAreaSize);
    for (const Case &c : cases) {
        kmx_test::CaptureStderr();
        EXPECT_EQ(KMX_WritePCM(c.channel, c.nChannels, c.code, c.rate, c.data, c.size), -1);
        const std::string lines = kmx_test::CapturedStderr();
        EXPECT_NE(lines.find(std::string("libKMX: KMX_WritePCM: ") + c.line), std::string::npos) << lines;
    }
    kmx_test::CaptureStderr();
    EXPECT_EQ(KMX_GetStatus(7), -1);
    EXPECT_EQ(KMX_SetStatus(-1, Playing), -1);
    EXPECT_EQ(KMX_SetStatus(0, 4), -1);
    EXPECT_EQ(KMX_WaitStatus(0, -1), -1);
    EXPECT_EQ(KMX_WaitStatus(4, Idle), -1);
    const std::string lines = kmx_test::CapturedStderr();
    EXPECT_NE(lines.find("KMX_SetStatus: status 4 is not"), std::string::npos) << lines;
    EXPECT_EQ(std::memcmp(before.data(), area, kAreaSize), 0) << "bad input changed the area";
}

// The whole playwav sequence: the stream's last milliseconds are appended
// when the writer stores Stopping, the wait returns once the mixer has
// played them out, and the sine arrives at its level.
TEST_F(KmxApi, PlaysAStreamToItsEnd)
{
    StartTestMixer(mixer, area);
    ASSERT_EQ(KMX_Init(), 0);
    ASSERT_EQ(KMX_SetStatus(1, Playing), 0);
    const std::vector<uint8_t> sine = MakeSine(44100, 2, 44100, 1000, 0.5, 0);
    WriteBlocks(1, {0, 2, 44100}, sine);
    EXPECT_EQ(area->channel[1].pid, getpid());
    const uint32_t beforeStop = area->channel[1].nWriteTotal;
    EXPECT_LT(beforeStop, 11024u); // the resampler holds the tail back
    ASSERT_EQ(KMX_SetStatus(1, Stopping), 0);
    EXPECT_NEAR(area->channel[1].nWriteTotal, 11025.0, 1.0);
    ASSERT_EQ(KMX_WaitStatus(1, Idle), 0);
    ASSERT_EQ(KMX_SetStatus(1, Idle), 0);
    EXPECT_EQ(KMX_Uninit(), 0);

    const std::vector<int16_t> played = TakenSamples(mixer, 1);
    EXPECT_EQ(played.size(), area->channel[1].nWriteTotal);
    const SineFit fit = FitSine(played, 11025, 1000, 300);
    EXPECT_NEAR(ToDb(fit.amplitude / 0.5), 0.0, 0.1);
    EXPECT_LT(fit.thdnDb, -80.0);
}

// 16-bit mono at the area's rate arrives bit for bit, in blocks that cut
// samples in two; another format afterwards is a new stream, and the old
// one's held-back tail goes in before it.
TEST_F(KmxApi, PassesThroughAndStartsANewStreamOnAnotherFormat)
{
    StartTestMixer(mixer, area);
    ASSERT_EQ(KMX_Init(), 0);
    std::mt19937 random(3);
    std::vector<uint8_t> raw(10001);
    for (uint8_t &b : raw)
        b = static_cast<uint8_t>(random());
    WriteBlocks(0, {0, 1, 11025}, raw, 2047);
    EXPECT_EQ(area->channel[0].nWriteTotal, raw.size() / 2);

    const std::vector<uint8_t> sine = MakeSine(22050, 2, 44100, 440, 0.5, 0);
    WriteBlocks(0, {0, 2, 44100}, sine);
    const uint32_t beforeSwitch = area->channel[0].nWriteTotal;
    WriteBlocks(0, {0, 1, 11025}, std::vector<uint8_t>(200, 0));
    EXPECT_NEAR(area->channel[0].nWriteTotal, static_cast<double>(raw.size() / 2) + 5512.5 + 100, 1.0);
    EXPECT_GT(area->channel[0].nWriteTotal, beforeSwitch + 100);
    ASSERT_EQ(KMX_SetStatus(0, Stopping), 0);
    ASSERT_EQ(KMX_WaitStatus(0, Idle), 0);

    const std::vector<int16_t> played = TakenSamples(mixer, 0);
    ASSERT_GE(played.size() * 2, raw.size() - 1);
    EXPECT_EQ(std::memcmp(played.data(), raw.data(), raw.size() / 2 * 2), 0);
}

// The stop of a controller (no KMX_Init, as the tool's stop) and the wait of
// the writer for the same stop both return.
TEST_F(KmxApi, TwoWaitersOfOneStopBothReturn)
{
    StoreStatus(area->channel[2], Paused);
    std::vector<int16_t> waiting(2048, 5);
    std::memcpy(area->channel[2].samples, waiting.data(), 4096);
    area->channel[2].nSamples = 2048;
    StartTestMixer(mixer, area);
    std::future<int32_t> first = std::async(std::launch::async, [] { return KMX_WaitStatus(2, Idle); });
    std::future<int32_t> second = std::async(std::launch::async, [] { return KMX_WaitStatus(2, Idle); });
    EXPECT_EQ(first.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    EXPECT_EQ(KMX_GetStatus(2), Paused);
    EXPECT_EQ(KMX_SetStatus(2, Stopping), 0);
    EXPECT_EQ(first.get(), 0);
    EXPECT_EQ(second.get(), 0);
    EXPECT_EQ(KMX_GetStatus(2), Idle);
}

TEST_F(KmxApi, GetStatusReturnsTheByteAsStored)
{
    for (uint8_t value : {uint8_t{0}, uint8_t{1}, uint8_t{2}, uint8_t{3}, uint8_t{7}, uint8_t{255}}) {
        StoreStatus(area->channel[3], value);
        EXPECT_EQ(KMX_GetStatus(3), value);
    }
}

// A pause through the library leaves a stop under way alone, so that its
// waiter sees Idle; Playing is stored over it (it also starts a stream).
TEST_F(KmxApi, SetStatusPausedLeavesStoppingAndPlayingIsStoredAsGiven)
{
    StoreStatus(area->channel[0], KMX_STATUS_STOPPING);
    EXPECT_EQ(KMX_SetStatus(0, KMX_STATUS_PAUSED), 0);
    EXPECT_EQ(KMX_GetStatus(0), KMX_STATUS_STOPPING);
    const int spaceBefore = GetAreaSemaphoreValue(&area->channel[0].spaceSem);
    EXPECT_EQ(KMX_SetStatus(0, KMX_STATUS_PLAYING), 0);
    EXPECT_EQ(KMX_GetStatus(0), KMX_STATUS_PLAYING);
    EXPECT_EQ(GetAreaSemaphoreValue(&area->channel[0].spaceSem), spaceBefore + 1);
    EXPECT_EQ(KMX_SetStatus(0, KMX_STATUS_PAUSED), 0);
    EXPECT_EQ(KMX_GetStatus(0), KMX_STATUS_PAUSED);
}

TEST_F(KmxApi, SetVolumeClampsWithAWarning)
{
    ASSERT_EQ(KMX_Init(), 0);
    struct Case {
        int32_t volume;
        bool warns;
    };
    for (const Case c : {Case{0, false}, Case{100, false}, Case{42, false}, Case{101, true}, Case{-1, true}}) {
        kmx_test::CaptureStderr();
        EXPECT_EQ(KMX_SetVolume(c.volume), 0);
        const std::string lines = kmx_test::CapturedStderr();
        EXPECT_EQ(lines.find("[Warning]: volume " + std::to_string(c.volume)) != std::string::npos, c.warns)
            << lines;
    }
}

} // namespace
