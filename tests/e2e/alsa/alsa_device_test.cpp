// MI_AO with the alsa sink, called in this process as the service calls it,
// on the test configuration's paced PCM: a device with a real-time clock and
// a buffer of 4096 frames (four periods of 1024). A low rate makes that
// buffer long (512 ms), so that a test thread held up by a busy machine does
// not empty it.
#include "case_name.h"
#include "mi_ao.h"
#include "mi_ao_host.h"
#include "output_capture.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kRate = 8000;
constexpr uint32_t kChannels = 2;
constexpr uint32_t kBufferFrames = 4096;
constexpr int kOverBufferMs = 1200; // well over the buffer's 512 ms
constexpr uint32_t kChunkFrames = 512;

class AlsaDeviceTest : public ::testing::Test {
protected:
    std::string controlName = "kmx-alsa-device-control-" + std::to_string(getpid());
    std::vector<int16_t> chunk = std::vector<int16_t>(kChunkFrames * kChannels, 1000);
    const char *sink = "alsa:kmxpaced";
    bool open = false;

    void SetUp() override
    {
        setenv("ALSA_CONFIG_PATH", KMX_TEST_ALSA_CONFIG, 1);
        setenv("MI_AO_CONTROL", controlName.c_str(), 1);
        setenv("MI_AO_SINK", sink, 1);
        unsetenv("MI_AO_PLAYED");
        unsetenv("MI_AO_SPEED");
        ASSERT_EQ(MI_AO_InitDev(nullptr), 0);
        AoPubAttr attr;
        std::memset(&attr, 0, sizeof attr);
        attr.sampleRate = kRate;
        attr.soundMode = 1;
        attr.frameCount = 4;
        attr.samplesPerFrame = 1024;
        attr.channelCount = kChannels;
        ASSERT_EQ(MI_AO_SetPubAttr(0, &attr), 0);
        open = true;
        Enable();
    }

    void TearDown() override
    {
        if (open) {
            MI_AO_DisableChn(0, 0);
            MI_AO_Disable(0);
            MI_AO_DeInitDev();
        }
        shm_unlink(controlName.c_str());
    }

    static void Enable()
    {
        ASSERT_EQ(MI_AO_Enable(0), 0);
        ASSERT_EQ(MI_AO_EnableChn(0, 0), 0);
    }

    int32_t Send(int32_t timeoutMs)
    {
        AoFrame frame;
        std::memset(&frame, 0, sizeof frame);
        frame.data = chunk.data();
        frame.length = static_cast<uint32_t>(chunk.size() * sizeof(int16_t));
        return MI_AO_SendFrame(0, 0, &frame, timeoutMs);
    }

    // Blocking sends of at least `frames` in whole chunks; the frames sent.
    uint32_t Play(uint32_t frames)
    {
        uint32_t sent = 0;
        for (; sent < frames; sent += kChunkFrames)
            EXPECT_EQ(Send(-1), 0);
        return sent;
    }

    static MiAoHostStats Stats()
    {
        MiAoHostStats stats{};
        EXPECT_EQ(MI_AO_HostGetStats(&stats), 0);
        return stats;
    }
};

TEST_F(AlsaDeviceTest, AFullBufferAnswersBusyAtOnceAndTakesMoreWithinAPeriodsTime)
{
    uint32_t accepted = 0;
    int32_t result = 0;
    while ((result = Send(0)) == 0 && accepted < 4 * kBufferFrames)
        accepted += kChunkFrames;
    EXPECT_EQ(static_cast<uint32_t>(result), MI_AO_ERR_BUSY);
    // The buffer, give or take what played while the loop ran.
    EXPECT_GE(accepted, kBufferFrames - kChunkFrames);
    EXPECT_LE(accepted, kBufferFrames + 2 * kChunkFrames);
    // A period (128 ms) plays well within the timeout and makes room.
    EXPECT_EQ(Send(500), 0);
    EXPECT_EQ(Stats().framesSent, accepted + kChunkFrames);
}

struct GapCase {
    const char *name;
    int gapMs;
    bool disabledDuringGap;
    uint64_t underruns;
};

// Names the case in test listings instead of dumping its bytes.
using kmx_test::PrintTo;

class AlsaGapTest : public AlsaDeviceTest, public ::testing::WithParamInterface<GapCase> {};

TEST_P(AlsaGapTest, UnderrunsCountOnlyWhileEnabled)
{
    const GapCase &gap = GetParam();
    uint32_t sent = Play(kRate / 2);
    if (gap.disabledDuringGap) {
        ASSERT_EQ(MI_AO_DisableChn(0, 0), 0);
        ASSERT_EQ(MI_AO_Disable(0), 0); // drains: what was sent has played
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(gap.gapMs));
    if (gap.disabledDuringGap)
        Enable();
    sent += Play(kRate / 4);
    const MiAoHostStats stats = Stats();
    EXPECT_EQ(stats.underruns, gap.underruns);
    EXPECT_EQ(stats.framesSent, sent);
    EXPECT_EQ(stats.refusedSends, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Gaps, AlsaGapTest,
    ::testing::Values(
        GapCase{.name = "NoGap", .gapMs = 0, .disabledDuringGap = false, .underruns = 0},
        GapCase{.name = "GapWhileEnabled", .gapMs = kOverBufferMs, .disabledDuringGap = false, .underruns = 1},
        GapCase{.name = "GapWhileDisabled", .gapMs = kOverBufferMs, .disabledDuringGap = true, .underruns = 0}),
    kmx_test::CaseName());

TEST_F(AlsaDeviceTest, SendsAfterUnderrunsStillPlayEveryFrame)
{
    // Two chunks play for 128 ms; the pause after them is over twice that.
    uint32_t sent = 0;
    for (int round = 0; round < 3; ++round) {
        sent += Play(2 * kChunkFrames);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    sent += Play(kChunkFrames);
    const MiAoHostStats stats = Stats();
    EXPECT_EQ(stats.underruns, 3u);
    EXPECT_EQ(stats.framesSent, sent);
}

// The test configuration's kmxunplugged is gone once 4096 frames were written.
class AlsaUnpluggedTest : public AlsaDeviceTest {
protected:
    AlsaUnpluggedTest() { sink = "alsa:kmxunplugged"; }
};

TEST_F(AlsaUnpluggedTest, AfterTheDeviceIsGoneTheEmulatedClockPacesTheSends)
{
    kmx_test::CaptureStderr();
    uint32_t sent = Play(2 * kBufferFrames);
    // The emulated device's FIFO holds two frames of 1024: a full one answers
    // busy at once, where the lost PCM would have taken anything.
    int32_t result = 0;
    uint32_t accepted = 0;
    while ((result = Send(0)) == 0 && accepted < 4 * kBufferFrames)
        accepted += kChunkFrames;
    const std::string errors = kmx_test::CapturedStderr();
    EXPECT_EQ(static_cast<uint32_t>(result), MI_AO_ERR_BUSY);
    EXPECT_LE(accepted, 2048u + kChunkFrames);
    EXPECT_EQ(Stats().framesSent, sent + accepted);
    EXPECT_NE(errors.find("writing to the ALSA PCM \"kmxunplugged\" failed"), std::string::npos) << errors;
    EXPECT_EQ(Stats().underruns, 1u) << errors; // the stall, counted once
}

} // namespace
