// Another process flips a channel's nSamples as fast as it can while the
// real KMXService mixes it or a real KMXTool writes to it: the mixer and the
// writer each work from the one count they loaded, so neither process dies,
// and the other channels come out bit for bit.
#include "process_rig.h"

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <memory>
#include <ostream>
#include <thread>

namespace fault {
namespace {

constexpr int kFlippedChannel = 2;
constexpr int kPlayingChannel = 1;
constexpr int kFlipMs = 2000;

struct FlipCase {
    const char *name;
    uint16_t low;
    uint16_t high;
    bool writer; // a playwav of silence writes into the flipped channel meanwhile
};

using kmx_test::PrintTo;

class FlippedCount : public ProcessRig, public testing::WithParamInterface<FlipCase> {};

// Without a service (killed, its area left initialised) a writer still
// makes its first appends while the count flips under it. The mixer's own
// fault would otherwise kill the service first and keep the writer from
// ever meeting its own.
TEST_F(ProcessRig, AFlippedCountUnderAWriterWithoutAServiceKillsNeitherWriterNorOtherChannels)
{
    e2e::ServiceUnderTest &service = StartService(1);
    ASSERT_NE(area, nullptr);
    e2e::SendSignal(service, SIGKILL);
    ASSERT_EQ(e2e::WaitExit(service, kTimeoutMs), -SIGKILL);
    const auto before = std::make_unique<AudioArea>(*area);

    std::atomic<bool> stop{false};
    std::thread flipper([&] {
        ChannelRecord &record = Record(kFlippedChannel);
        while (!stop.load(std::memory_order_relaxed)) {
            StoreSampleCount(record, 0);
            StoreSampleCount(record, 65535);
        }
    });
    // A few writers, each racing the flips from its first look at the count
    // (and giving up after 3 s without a mixer).
    for (int i = 0; i < 3; ++i) {
        const ToolRun wrote = RunTool({"playwav", std::to_string(kFlippedChannel),
                                       WavFile("silence.wav", std::vector<int16_t>(11025, 0))});
        EXPECT_TRUE(wrote.status == 0 || wrote.status == 1) << wrote.status << wrote.out << wrote.err;
    }
    stop.store(true);
    flipper.join();
    // Nothing outside the flipped record changed but the writers' posts of
    // wakeSem, which no mixer took.
    EXPECT_EQ(std::memcmp(&before->header, &area->header, offsetof(AudioAreaHeader, wakeSem)), 0);
    for (int channel = 0; channel < kChannelCount; ++channel) {
        if (channel != kFlippedChannel) {
            EXPECT_EQ(std::memcmp(&before->channel[channel], &area->channel[channel], sizeof(ChannelRecord)), 0)
                << "channel " << channel;
        }
    }
}

TEST_P(FlippedCount, KillsNeitherTheServiceNorTheWriterAndLeavesTheOtherStreamWhole)
{
    const FlipCase &c = GetParam();
    e2e::ServiceUnderTest &service = StartService(1);
    ASSERT_NE(area, nullptr);
    const std::vector<int16_t> music = Noise(4 * 11025, 21, 12000);
    e2e::ChildProcess &player = Tool({"playwav", std::to_string(kPlayingChannel), WavFile("music.wav", music)});
    ASSERT_TRUE(e2e::WaitUntil([&] { return ReadTotal(kPlayingChannel) > 0; }, kTimeoutMs));
    // The flipped channel holds only silence, whoever fills it: what it adds
    // to the frames is 0.
    e2e::ChildProcess *writer = nullptr;
    if (c.writer)
        writer = &Tool({"playwav", std::to_string(kFlippedChannel),
                        WavFile("silence.wav", std::vector<int16_t>(2 * 11025, 0))});

    std::atomic<bool> stop{false};
    long flips = 0;
    std::thread flipper([&] {
        ChannelRecord &record = Record(kFlippedChannel);
        while (!stop.load(std::memory_order_relaxed)) {
            StoreSampleCount(record, c.low);
            StoreSampleCount(record, c.high);
            ++flips;
        }
        StoreSampleCount(record, 0);
    });
    usleep(kFlipMs * 1000);
    stop.store(true);
    flipper.join();
    EXPECT_GT(flips, 1000);

    EXPECT_EQ(kill(service.pid, 0), 0) << "the service died while the count was flipped";
    if (writer != nullptr) {
        const ToolRun wrote = Finish(*writer);
        // Given up or finished, but not killed by a signal.
        EXPECT_TRUE(wrote.status == 0 || wrote.status == 1) << wrote.status << wrote.out << wrote.err;
    }
    const ToolRun played = Finish(player);
    EXPECT_EQ(played.status, 0) << played.out << played.err;
    int serviceStatus = 0;
    StopService(service, &serviceStatus);
    EXPECT_EQ(serviceStatus, 0);

    // The frames handed to the device, silence taken out: channel 1's stream
    // exactly (its noise holds no 0).
    const e2e::WavCapture capture = Handed();
    ASSERT_TRUE(capture.ok) << capture.error;
    std::vector<int16_t> sounded;
    std::copy_if(capture.samples.begin(), capture.samples.end(), std::back_inserter(sounded),
                 [](int16_t s) { return s != 0; });
    EXPECT_TRUE(sounded == music) << "channel 1's stream did not come out whole and alone: " << sounded.size()
                                  << " samples sounded, " << music.size() << " written";
}

INSTANTIATE_TEST_SUITE_P(Counts, FlippedCount,
                         testing::Values(
                             // The mixer's take: a count planned at 100 that reads 0 at the end.
                             FlipCase{.name = "HundredAndZeroUnderTheMixer", .low = 0, .high = 100, .writer = false},
                             // The writer's append: room found at 0, the copy placed at 65535.
                             FlipCase{.name = "ZeroAndFullUnderAWriter", .low = 0, .high = 65535, .writer = true}),
                         CaseName());

} // namespace
} // namespace fault
