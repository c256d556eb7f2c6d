// What comes out of the device when raw writers feed the running service.
#include "service_fixture.h"

#include "mi_ao.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

int16_t Clamp(int32_t v) { return static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }

// The mix the service must produce from channels that all hold their samples
// before its first pass: per pass as many samples from each channel as the
// shortest that still holds some (at most 1024), in the order 3, 2, 0, 1,
// channels 3 and 2 at a quarter while channel 0 has samples, clamped after
// every channel.
std::vector<int16_t> ExpectedMix(std::vector<std::vector<int16_t>> channels)
{
    std::vector<int16_t> out;
    for (;;) {
        const bool ducking = !channels[0].empty();
        size_t length = 1024;
        for (const std::vector<int16_t> &queue : channels)
            if (!queue.empty())
                length = std::min(length, queue.size());
        int32_t mix[1024] = {};
        size_t n = 0;
        for (int number : {3, 2, 0, 1}) {
            std::vector<int16_t> &queue = channels[static_cast<size_t>(number)];
            const size_t k = std::min(queue.size(), length);
            for (size_t j = 0; j < k; ++j) {
                const int32_t sample = (ducking && number >= 2) ? (queue[j] >> 2) : queue[j];
                mix[j] = Clamp(mix[j] + sample);
            }
            queue.erase(queue.begin(), queue.begin() + static_cast<long>(k));
            n = k > n ? k : n;
        }
        if (n == 0)
            return out;
        out.insert(out.end(), mix, mix + n);
    }
}

std::vector<int16_t> Pattern(size_t count, uint32_t seed, int32_t amplitude)
{
    std::vector<int16_t> samples(count);
    uint32_t state = seed;
    for (size_t i = 0; i < count; ++i) {
        state = state * 1664525u + 1013904223u;
        const int32_t value = static_cast<int32_t>(state >> 16) % (2 * amplitude + 1) - amplitude;
        samples[i] = static_cast<int16_t>(value);
    }
    samples[0] = static_cast<int16_t>(amplitude); // extremes at the edges
    samples[count - 1] = static_cast<int16_t>(-amplitude - 1 > -32768 ? -amplitude - 1 : -32768);
    return samples;
}

// Writes every channel's samples within one idle second of the mixer (right
// after an idle pass, which posts channel 1's spaceSem last) and then wakes
// it, so that its passes see all of them from the start.
void FillBetweenPasses(AudioArea &area, const std::vector<std::vector<int16_t>> &channels)
{
    const int seen = GetAreaSemaphoreValue(&area.channel[1].spaceSem);
    ASSERT_TRUE(e2e::WaitUntil([&] { return GetAreaSemaphoreValue(&area.channel[1].spaceSem) != seen; }, 3000));
    for (int number = 0; number < kChannelCount; ++number) {
        ChannelRecord &channel = area.channel[number];
        const std::vector<int16_t> &samples = channels[static_cast<size_t>(number)];
        ASSERT_LE(samples.size(), static_cast<size_t>(kChannelCapacity));
        ASSERT_EQ(WaitAreaSemaphoreFor(&channel.lockSem, 1000), 0);
        std::copy(samples.begin(), samples.end(), channel.samples);
        channel.nSamples = static_cast<uint16_t>(samples.size());
        channel.nWriteTotal += static_cast<uint32_t>(samples.size());
        PostAreaSemaphore(&channel.lockSem);
    }
    PostAreaSemaphore(&area.header.wakeSem);
}

bool AllPlayed(AudioArea &area)
{
    for (const ChannelRecord &channel : area.channel)
        if (channel.nSamples != 0)
            return false;
    return true;
}

TEST_F(ServiceTest, FourChannelsComeOutAsTheExpectedMixBitForBit)
{
    e2e::ServiceUnderTest service;
    StartService(service);
    ExpectStartLines(service);
    area = e2e::WaitForInitialisedArea(kLineTimeoutMs);
    ASSERT_NE(area, nullptr);
    // Loud enough that the order of the clamps shows.
    const std::vector<std::vector<int16_t>> channels = {
        Pattern(2048, 1, 30000), Pattern(1500, 2, 32767), Pattern(600, 3, 32767), Pattern(2048, 4, 20000)};
    FillBetweenPasses(*area, channels);
    ASSERT_TRUE(e2e::WaitUntil([&] { return AllPlayed(*area); }, 5000));
    EXPECT_EQ(area->channel[0].nReadTotal, 2048u);
    EXPECT_EQ(area->channel[1].nReadTotal, 1500u);
    StopService(service);

    const e2e::WavCapture capture = e2e::ReadWav(CapturePath());
    ASSERT_TRUE(capture.ok) << capture.error;
    EXPECT_EQ(capture.sampleRate, 11025u);
    EXPECT_EQ(capture.channels, 1u);
    EXPECT_EQ(capture.samples, ExpectedMix(channels));
}

TEST_F(ServiceTest, AStreamLongerThanTheBufferPlaysWhole)
{
    e2e::ServiceUnderTest service;
    StartService(service, 50);
    ExpectStartLines(service);
    area = e2e::WaitForInitialisedArea(kLineTimeoutMs);
    ASSERT_NE(area, nullptr);
    std::vector<int16_t> tone(11025);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<int16_t>(std::lround(12000.0 * std::sin(2.0 * M_PI * 440.0 * static_cast<double>(i) / 11025.0)));
    // Blocks of 300: the writer is paced by the device through spaceSem.
    for (size_t at = 0; at < tone.size(); at += 300)
        ASSERT_TRUE(e2e::WriteSamples(*area, 2, tone.data() + at, std::min<size_t>(300, tone.size() - at), 5000));
    ASSERT_TRUE(e2e::WaitUntil([&] { return AllPlayed(*area); }, 5000));
    StopService(service);
    const e2e::WavCapture capture = e2e::ReadWav(CapturePath());
    ASSERT_TRUE(capture.ok) << capture.error;
    EXPECT_EQ(capture.samples, tone);
}

TEST_F(ServiceTest, VolumeSetByAnotherProcessActsOnWhatIsPlayedOnly)
{
    e2e::ServiceUnderTest service;
    StartService(service);
    ExpectStartLines(service);
    area = e2e::WaitForInitialisedArea(kLineTimeoutMs);
    ASSERT_NE(area, nullptr);
    // This process never initialised the device: the volume is the device's,
    // shared with the service through the stand-in's control object.
    ASSERT_EQ(MI_AO_SetVolume(0, 0, -6, 0), 0);
    int32_t volume = 0;
    ASSERT_EQ(MI_AO_GetVolume(0, 0, &volume), 0);
    EXPECT_EQ(volume, -6);

    const std::vector<int16_t> samples = Pattern(2000, 9, 32767);
    FillBetweenPasses(*area, {{}, samples, {}, {}});
    ASSERT_TRUE(e2e::WaitUntil([&] { return AllPlayed(*area); }, 5000));
    StopService(service);

    const e2e::WavCapture handed = e2e::ReadWav(CapturePath());
    ASSERT_TRUE(handed.ok) << handed.error;
    EXPECT_EQ(handed.samples, samples);
    const e2e::WavCapture played = e2e::ReadWav(PlayedPath());
    ASSERT_TRUE(played.ok) << played.error;
    ASSERT_EQ(played.samples.size(), samples.size());
    const double gain = std::pow(10.0, -6.0 / 20.0);
    for (size_t i = 0; i < samples.size(); ++i)
        ASSERT_NEAR(played.samples[i], samples[i] * gain, 1.0) << "sample " << i;
}

} // namespace
