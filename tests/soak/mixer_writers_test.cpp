// The mixer thread against four writer threads and a controller thread, all
// in one process over an area in ordinary memory: the real MixerLoop (with
// the recording MI_AO fake), libKMX's writer and status waits, KMXTool's
// pause and resume. Nothing may deadlock, every written sample is mixed once,
// and where a channel played alone its samples come out in order. Built with
// the tsan preset this is the ThreadSanitizer run over the area's protocol.
#include "stream_check.h"

#include "audio_service.h"
#include "channel_writer.h"
#include "commands.h"
#include "mi_ao_fake.h"
#include "channel_protocol.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <random>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kRunTime = std::chrono::milliseconds(1500);
constexpr size_t kMostPerWriter = 150000; // bounds the capture and the check's index
constexpr size_t kBlock = 1024;           // samples per append: playwav's 2048-byte block

struct WriterResult {
    std::vector<std::vector<int16_t>> streams; // exactly what was appended, stream by stream
    size_t written = 0;
    std::string failure;
};

// A writer as playwav drives one: Playing, blocks with a status look after
// each, then Stopping, the wait for Idle, and Idle.
WriterResult RunWriter(AudioArea &area, int channel, Clock::time_point end, uint32_t seed)
{
    WriterResult result;
    std::mt19937 random(seed);
    MixerWatch watch{};
    const WaitLimits limits{};
    for (uint32_t k = 0; Clock::now() < end && result.written < kMostPerWriter; ++k) {
        const std::vector<int16_t> stream =
            soak::NoiseStream(std::uniform_int_distribution<size_t>(300, 9000)(random), seed * 1000 + k);
        StoreChannelStatus(area, channel, Playing);
        size_t done = 0;
        while (done < stream.size()) {
            const size_t count = std::min(kBlock, stream.size() - done);
            if (AppendSamples(area, channel, ConstView<int16_t>(stream.data() + done, count), 1, getpid(), watch, limits) != 0) {
                result.failure = "an append gave up";
                return result;
            }
            done += count;
            const uint8_t status = LoadStatus(area.channel[channel]);
            if (status == Stopping || status == Idle)
                break;
        }
        result.streams.emplace_back(stream.begin(), stream.begin() + static_cast<long>(done));
        result.written += done;
        StoreChannelStatus(area, channel, Stopping);
        if (WaitChannelStatus(area, channel, Idle, limits) != 0) {
            result.failure = "the end of a stream never came";
            return result;
        }
        StoreChannelStatus(area, channel, Idle);
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 3000)(random)));
    }
    return result;
}

// Random pauses (each resumed a little later) and stops, as KMXTool makes them.
std::string RunController(AudioArea &area, Clock::time_point end, uint32_t seed)
{
    std::mt19937 random(seed);
    const WaitLimits limits{};
    while (Clock::now() < end) {
        const int channel = std::uniform_int_distribution<int>(0, kChannelCount - 1)(random);
        if (std::uniform_int_distribution<int>(0, 2)(random) != 0) {
            PauseChannel(&area, channel);
            std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(100, 20000)(random)));
            ResumeChannel(&area, channel);
        } else {
            StoreChannelStatus(area, channel, Stopping);
            if (WaitChannelStatus(area, channel, Idle, limits) != 0)
                return "a stop never ended";
            StoreChannelStatus(area, channel, Idle);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 10000)(random)));
    }
    return {};
}

TEST(MixerAgainstWriters, NothingDeadlocksNothingIsLostAndEachChannelStaysInOrder)
{
    mi_ao_fake::Reset();
    void *memory = mmap(nullptr, kAreaSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(memory, MAP_FAILED);
    auto *area = static_cast<AudioArea *>(memory);
    InitialiseArea(area, kAreaSize);
    auto service = std::make_unique<AudioService>(area); // its CloseArea unmaps the memory
    service->output.enabled = true;                           // as InitAO leaves it
    service->StartThread();

    const Clock::time_point end = Clock::now() + kRunTime;
    std::vector<std::future<WriterResult>> writers;
    for (int channel = 0; channel < kChannelCount; ++channel)
        writers.push_back(std::async(std::launch::async, RunWriter, std::ref(*area), channel, end,
                                     static_cast<uint32_t>(channel + 1)));
    std::future<std::string> controller = std::async(std::launch::async, RunController, std::ref(*area), end, 99u);

    // A deadlock shows as a thread that does not finish; the process is then
    // ended by ctest's time limit, after this failure has been printed.
    const auto deadline = end + std::chrono::seconds(20);
    soak::ChannelStreams streams;
    std::array<size_t, kChannelCount> written{};
    for (int channel = 0; channel < kChannelCount; ++channel) {
        ASSERT_EQ(writers[channel].wait_until(deadline), std::future_status::ready) << "writer " << channel << " hangs";
        WriterResult result = writers[channel].get();
        EXPECT_EQ(result.failure, "") << "writer " << channel;
        written[channel] = result.written;
        streams[channel] = std::move(result.streams);
    }
    ASSERT_EQ(controller.wait_until(deadline), std::future_status::ready) << "the controller hangs";
    EXPECT_EQ(controller.get(), "");

    for (int channel = 0; channel < kChannelCount; ++channel) {
        ChannelRecord &record = area->channel[channel];
        EXPECT_EQ(LoadSampleCount(record), 0) << "channel " << channel;
        EXPECT_EQ(record.nWriteTotal, written[channel]) << "channel " << channel;
        EXPECT_EQ(record.nReadTotal, record.nWriteTotal) << "channel " << channel;
    }
    service->StopThread();
    service.reset();

    std::vector<int16_t> capture;
    for (const mi_ao_fake::CallRecord &call : mi_ao_fake::Calls())
        if (call.call == mi_ao_fake::Call::SendFrame)
            capture.insert(capture.end(), call.samples.begin(), call.samples.end());
    const soak::StreamCheck check = soak::CheckAloneStretches(capture, streams, true);
    EXPECT_EQ(check.error, "");
    size_t checked = 0;
    for (int channel = 0; channel < kChannelCount; ++channel) {
        checked += check.samplesChecked[channel];
        RecordProperty("checked_channel_" + std::to_string(channel), std::to_string(check.samplesChecked[channel]));
    }
    EXPECT_GT(checked, 0u) << "no channel ever played alone";
    std::printf("mixer against writers: %zu samples written, %zu mixed frames' samples, %zu checked where one "
                "channel played alone\n",
                written[0] + written[1] + written[2] + written[3], capture.size(), checked);
}

} // namespace
