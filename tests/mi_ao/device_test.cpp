// The stand-in device through its MI_AO calls, in this process.
#include "child_process.h"
#include "mi_ao.h"
#include "mi_ao_host.h"
#include "output_capture.h"
#include "wav_reader.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>

namespace {

// Every test process gets a volume object of its own.
struct PrivateControl {
    std::string name = "kmx-mi-ao-test-" + std::to_string(getpid());
    // Being a global, it sets the name before the tests run and unlinks the shared memory object
    // at process exit.
    PrivateControl() { setenv("MI_AO_CONTROL", name.c_str(), 1); }
    ~PrivateControl() { shm_unlink(name.c_str()); }
} privateControl;

// Brings an unsigned error constant to int32_t, so that EXPECT_EQ does not compare values of
// different signedness.
int32_t Code(uint32_t code) { return static_cast<int32_t>(code); }

AoPubAttr Attr(uint32_t rate, uint32_t channels)
{
    AoPubAttr attr;
    // Clears padding as well as fields, since a test compares a whole attribute with memcmp;
    // fields not set below, such as bitWidth, stay 0.
    std::memset(&attr, 0, sizeof attr);
    attr.sampleRate = rate;
    attr.soundMode = channels == 1 ? 0 : 1;
    attr.frameCount = 4;
    attr.samplesPerFrame = 1024;
    attr.channelCount = channels;
    return attr;
}

// The frame only points into samples, so the vector must outlive it and must not be resized
// meanwhile. The length is in bytes: 400 samples give 800.
AoFrame Frame(const std::vector<int16_t> &samples)
{
    AoFrame frame;
    std::memset(&frame, 0, sizeof frame);
    frame.data = samples.data();
    frame.length = static_cast<uint32_t>(samples.size() * 2);
    return frame;
}

// Gives a test its own directory and a known environment. A test that needs other MI_AO_ settings
// changes them after SetUp and before it initialises the device.
class Device : public ::testing::Test {
protected:
    std::string dir;

    void SetUp() override
    {
        dir = e2e::MakeTempDir("kmx-mi-ao-test");
        // The emulated device's own clock; unset would play through ALSA
        // on a machine with a sound card.
        setenv("MI_AO_SINK", "null", 1);
        // The environment belongs to the process, so what an earlier test set, such as a speed of
        // 200, would otherwise carry over into this one.
        unsetenv("MI_AO_PLAYED");
        unsetenv("MI_AO_SPEED");
        unsetenv("MI_AO_UNDERRUNS");
    }

    void TearDown() override
    {
        // Shut the device down before its directory goes, because captures may still be open in
        // it. Some tests have already done so themselves, so this can be a second call.
        MI_AO_DeInitDev();
        e2e::RemoveTree(dir);
    }

    // InitDev, SetPubAttr, Enable, EnableChn with the environment given.
    void Open(uint32_t rate = 11025, uint32_t channels = 1)
    {
        // A failed ASSERT returns from Open only; the calling test's body would carry on.
        ASSERT_EQ(MI_AO_InitDev(nullptr), 0);
        const AoPubAttr attr = Attr(rate, channels);
        ASSERT_EQ(MI_AO_SetPubAttr(0, &attr), 0);
        ASSERT_EQ(MI_AO_Enable(0), 0);
        ASSERT_EQ(MI_AO_EnableChn(0, 0), 0);
    }
};

// Climbs the required order of InitDev, SetPubAttr, Enable and EnableChn, trying calls too early
// or with bad arguments at each stage. Moving a line changes which refusal is due, and may change
// the counts at the end.
TEST_F(Device, RefusesWhatHardwareWouldWithNonZeroCodes)
{
    std::vector<int16_t> samples(64, 1);
    AoFrame frame = Frame(samples);
    EXPECT_EQ(MI_AO_SendFrame(0, 0, &frame, -1), Code(MI_AO_ERR_NOT_ENABLED)); // before InitDev

    kmx_test::CaptureStderr();
    ASSERT_EQ(MI_AO_InitDev(nullptr), 0);
    EXPECT_EQ(MI_AO_Enable(0), Code(MI_AO_ERR_NOT_CONFIGURED));
    AoPubAttr bad = Attr(0, 1);
    EXPECT_EQ(MI_AO_SetPubAttr(0, &bad), Code(MI_AO_ERR_ILLEGAL_PARAM));
    bad = Attr(11025, 0);
    EXPECT_EQ(MI_AO_SetPubAttr(0, &bad), Code(MI_AO_ERR_ILLEGAL_PARAM));
    // Starts again from a valid attribute, so that bitWidth is the sole reason for the refusal.
    bad = Attr(11025, 1);
    bad.bitWidth = 2;
    EXPECT_EQ(MI_AO_SetPubAttr(0, &bad), Code(MI_AO_ERR_ILLEGAL_PARAM));
    EXPECT_EQ(MI_AO_SetPubAttr(0, nullptr), Code(MI_AO_ERR_NULL_POINTER));
    const AoPubAttr good = Attr(11025, 1);
    EXPECT_EQ(MI_AO_SetPubAttr(1, &good), Code(MI_AO_ERR_INVALID_DEVICE));
    ASSERT_EQ(MI_AO_SetPubAttr(0, &good), 0);
    AoPubAttr readBack;
    ASSERT_EQ(MI_AO_GetPubAttr(0, &readBack), 0);
    EXPECT_EQ(std::memcmp(&readBack, &good, sizeof good), 0);
    EXPECT_EQ(MI_AO_EnableChn(0, 0), Code(MI_AO_ERR_NOT_ENABLED)); // device first
    ASSERT_EQ(MI_AO_Enable(0), 0);
    // The same attribute was accepted before Enable; once the device is enabled even an unchanged
    // one is refused.
    EXPECT_EQ(MI_AO_SetPubAttr(0, &good), Code(MI_AO_ERR_NOT_PERMITTED));
    EXPECT_EQ(MI_AO_SendFrame(0, 0, &frame, -1), Code(MI_AO_ERR_NOT_ENABLED)); // channel still off
    ASSERT_EQ(MI_AO_EnableChn(0, 0), 0);
    EXPECT_EQ(MI_AO_SendFrame(0, 1, &frame, -1), Code(MI_AO_ERR_INVALID_DEVICE));
    EXPECT_EQ(MI_AO_SendFrame(0, 0, nullptr, -1), Code(MI_AO_ERR_NULL_POINTER));
    EXPECT_EQ(MI_AO_SendFrame(0, 0, &frame, -1), 0);
    ASSERT_EQ(MI_AO_DisableChn(0, 0), 0);
    EXPECT_EQ(MI_AO_SendFrame(0, 0, &frame, -1), Code(MI_AO_ERR_NOT_ENABLED));
    // The two values lie one step outside the settable range, -60 to 30 dB.
    EXPECT_EQ(MI_AO_SetVolume(0, 0, -61, 0), Code(MI_AO_ERR_ILLEGAL_PARAM));
    EXPECT_EQ(MI_AO_SetVolume(0, 0, 31, 0), Code(MI_AO_ERR_ILLEGAL_PARAM));
    const std::string errors = kmx_test::CapturedStderr();

    EXPECT_NE(errors.find("SetPubAttr refused: sample rate 0 Hz"), std::string::npos) << errors;
    EXPECT_NE(errors.find("SendFrame refused"), std::string::npos) << errors;
    MiAoHostStats stats;
    ASSERT_EQ(MI_AO_HostGetStats(&stats), 0);
    // One mono send of 64 samples got through, and a mono frame is one sample.
    EXPECT_EQ(stats.framesSent, 64u);
    // Five sends were refused above, but the one before InitDev is not counted: the four are
    // channel off, wrong channel, null frame and channel disabled again.
    EXPECT_EQ(stats.refusedSends, 4u);
}

TEST_F(Device, SendFrameWaitsForRoomInATwoFrameFifo)
{
    Open(2000); // a frame of 1024 plays for 512 ms: room enough for a loaded machine
    std::vector<int16_t> frameSamples(1024, 3);
    AoFrame frame = Frame(frameSamples);
    // Two frames fit at once, a third does not, unless the caller waits.
    ASSERT_EQ(MI_AO_SendFrame(0, 0, &frame, -1), 0);
    ASSERT_EQ(MI_AO_SendFrame(0, 0, &frame, -1), 0);
    // The last argument is how long the caller will wait: 0 not at all, 1 far less than the 512 ms
    // a queued frame needs to play out, -1 until there is room.
    EXPECT_EQ(MI_AO_SendFrame(0, 0, &frame, 0), Code(MI_AO_ERR_BUSY));
    EXPECT_EQ(MI_AO_SendFrame(0, 0, &frame, 1), Code(MI_AO_ERR_BUSY));
    EXPECT_EQ(MI_AO_SendFrame(0, 0, &frame, -1), 0);
    MiAoHostStats stats;
    ASSERT_EQ(MI_AO_HostGetStats(&stats), 0);
    // The two BUSY sends add nothing, so three accepted frames of 1024 remain.
    EXPECT_EQ(stats.framesSent, 3u * 1024);
    EXPECT_EQ(stats.underruns, 0u);
}

// Compares two recordings of one run: handed.wav holds the samples as sent, played.wav holds them
// after the volume and with the silence of an underrun in between. Both sinks and the speed are
// set before Open.
TEST_F(Device, CapturesTheHandedFramesExactlyAndWhatItPlaysAfterTheVolume)
{
    setenv("MI_AO_SINK", ("wav:" + dir + "/handed.wav").c_str(), 1);
    setenv("MI_AO_PLAYED", (dir + "/played.wav").c_str(), 1);
    setenv("MI_AO_SPEED", "200", 1);
    setenv("MI_AO_UNDERRUNS", (dir + "/underruns.log").c_str(), 1);
    Open(8000, 2);
    ASSERT_EQ(MI_AO_SetVolume(0, 0, -6, 0), 0);
    int32_t volume = 0;
    ASSERT_EQ(MI_AO_GetVolume(0, 0, &volume), 0);
    EXPECT_EQ(volume, -6);

    // Interleaved stereo, so these are 200 and 150 frames.
    std::vector<int16_t> first(400), second(300);
    for (size_t i = 0; i < first.size(); ++i)
        first[i] = static_cast<int16_t>(i * 150 - 30000);
    // The index is unsigned, so the difference wraps from i = 260 on; the cast to int16_t brings
    // back the negative value, here -20.
    for (size_t i = 0; i < second.size(); ++i)
        second[i] = static_cast<int16_t>(20000 - i * 77);
    AoFrame frame = Frame(first);
    ASSERT_EQ(MI_AO_SendFrame(0, 0, &frame, -1), 0);
    // 200 frames at 8000 Hz x 200 play in 0.125 ms: this wait makes an underrun.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    frame = Frame(second);
    // These two readings bracket the send that finds the device dry, so the time in the underrun
    // log must fall between them.
    timespec before{}, after{};
    clock_gettime(CLOCK_MONOTONIC, &before);
    ASSERT_EQ(MI_AO_SendFrame(0, 0, &frame, -1), 0);
    clock_gettime(CLOCK_MONOTONIC, &after);
    MiAoHostStats stats;
    ASSERT_EQ(MI_AO_HostGetStats(&stats), 0);
    EXPECT_EQ(stats.underruns, 1u);

    std::vector<int16_t> handedExpected = first;
    handedExpected.insert(handedExpected.end(), second.begin(), second.end());
    // While the device plays, the captures hold samples back, yet each is a
    // valid WAV of what it has written so far.
    for (const char *name : {"/handed.wav", "/played.wav"}) {
        const e2e::WavCapture open = e2e::ReadWav(dir + name);
        ASSERT_TRUE(open.ok) << name << ": " << open.error;
        EXPECT_EQ(open.fileSize, 44u + open.samples.size() * 2) << name;
    }
    const e2e::WavCapture early = e2e::ReadWav(dir + "/handed.wav");
    // How much has reached the file by now depends on timing, so only a matching prefix is
    // required, of whatever length.
    ASSERT_LE(early.samples.size(), handedExpected.size());
    EXPECT_TRUE(std::equal(early.samples.begin(), early.samples.end(), handedExpected.begin()));

    // Disabling the channel writes them.
    ASSERT_EQ(MI_AO_DisableChn(0, 0), 0);
    const e2e::WavCapture handed = e2e::ReadWav(dir + "/handed.wav");
    ASSERT_TRUE(handed.ok) << handed.error;
    EXPECT_EQ(handed.sampleRate, 8000u);
    EXPECT_EQ(handed.channels, 2u);
    EXPECT_EQ(handed.samples, handedExpected);

    const e2e::WavCapture played = e2e::ReadWav(dir + "/played.wav");
    ASSERT_TRUE(played.ok) << played.error;
    // first, then the gap as silence (whole stereo frames), then second; all at -6 dB.
    ASSERT_GT(played.samples.size(), handedExpected.size());
    // The length of the silence follows the real duration of the sleep, so it is worked out from
    // the file instead of being fixed in advance.
    const size_t gap = played.samples.size() - handedExpected.size();
    EXPECT_EQ(gap % 2, 0u);
    // About 0.501, so the first sample, -30000, is expected near -15036. The tolerance of 1 below
    // leaves room for rounding.
    const double gain = std::pow(10.0, -6.0 / 20.0);
    for (size_t i = 0; i < played.samples.size(); ++i) {
        double expected = 0;
        if (i < first.size())
            expected = first[i] * gain;
        else if (i >= first.size() + gap)
            expected = second[i - first.size() - gap] * gain;
        ASSERT_NEAR(played.samples[i], expected, 1.0) << "sample " << i;
    }
    // The underrun log says when the dry device was found, where its silence
    // starts in the played capture and how long it lasts, in frames.
    std::ifstream log(dir + "/underruns.log");
    long long atNs = 0, atFrame = 0, frames = 0;
    ASSERT_TRUE(log >> atNs >> atFrame >> frames);
    EXPECT_GE(atNs, before.tv_sec * 1000000000LL + before.tv_nsec);
    EXPECT_LE(atNs, after.tv_sec * 1000000000LL + after.tv_nsec);
    // The log counts frames, the vectors count samples: 400 / 2 puts the start of the silence at
    // frame 200.
    EXPECT_EQ(atFrame, static_cast<long long>(first.size() / 2));
    EXPECT_EQ(frames, static_cast<long long>(gap / 2));
    EXPECT_FALSE(log >> atNs) << "one underrun, one line";

    // A device disabled in between starts afresh: no underrun, no silence.
    ASSERT_EQ(MI_AO_Disable(0), 0);
    // At 1.6 million frames a second this is 16000 frames, far more than the 150 queued, so a
    // clock left running would count a second underrun.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(MI_AO_Enable(0), 0);
    ASSERT_EQ(MI_AO_EnableChn(0, 0), 0);
    // frame still points at second, so this adds 300 samples. The size check at the end allows for
    // exactly those, leaving no room for silence.
    ASSERT_EQ(MI_AO_SendFrame(0, 0, &frame, -1), 0);
    ASSERT_EQ(MI_AO_HostGetStats(&stats), 0);
    EXPECT_EQ(stats.underruns, 1u);
    // Disabling the device writes what is held too.
    ASSERT_EQ(MI_AO_Disable(0), 0);
    EXPECT_EQ(e2e::ReadWav(dir + "/played.wav").samples.size(), played.samples.size() + second.size());
}

// A bad sink choice must not stop the program that plays: opening and sending still succeed, and
// the only sign is the line on stderr.
TEST_F(Device, AnUnknownSinkOrAnUnwritableCaptureFallsBackToNullWithALine)
{
    struct Case {
        const char *sink;
        const char *line;
    };
    const Case cases[] = {
        {"speaker", "MI_AO_SINK=speaker names no sink"},
        {"wav:/nonexistent-dir/x.wav", "cannot write the capture /nonexistent-dir/x.wav"},
        {"wav", "the wav sink needs a path"},
    };
    for (const Case &c : cases) {
        setenv("MI_AO_SINK", c.sink, 1);
        kmx_test::CaptureStderr();
        Open();
        std::vector<int16_t> samples(10, 1);
        AoFrame frame = Frame(samples);
        EXPECT_EQ(MI_AO_SendFrame(0, 0, &frame, -1), 0) << c.sink;
        // Shut down within the loop, so that the next round initialises afresh with its own
        // MI_AO_SINK, and before the captured text is read.
        MI_AO_DeInitDev();
        const std::string errors = kmx_test::CapturedStderr();
        EXPECT_NE(errors.find(c.line), std::string::npos) << errors;
    }
}

TEST_F(Device, ASpeedThatIsNotAPositiveNumberPlaysAtNormalSpeedWithALine)
{
    // "3x" shows that the whole text has to be a number, not just its start. InitDev succeeds in
    // every case.
    for (const char *speed : {"0", "-2", "fast", "3x"}) {
        setenv("MI_AO_SPEED", speed, 1);
        kmx_test::CaptureStderr();
        ASSERT_EQ(MI_AO_InitDev(nullptr), 0);
        MI_AO_DeInitDev();
        EXPECT_NE(kmx_test::CapturedStderr().find("is not a positive number"), std::string::npos) << speed;
    }
}

} // namespace
