// playwav's claim rule over an area in ordinary memory: a channel is refused
// only while another live process's stream is under way in it.
#include "channel_claim.h"

#include "channel_protocol.h"
#include "wav_fixture.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace {

constexpr int kWatchMs = 300;

// A process id that names nobody: a child that has been reaped.
pid_t GonePid()
{
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    waitpid(child, nullptr, 0);
    return child;
}

struct ClaimCase {
    const char *name;
    uint8_t status;
    int writer; // 0: a live other process, 1: one that has gone, 2: this process, 3: no pid
    uint16_t waiting;
    bool writing; // a thread raises the write total every 50 ms
    bool inUse;
    bool leftOver;
};

const ClaimCase kCases[] = {
    {"LiveWriterWithSamplesWaiting", Playing, 0, 1024, false, true, false},
    {"PausedLiveWriterWithAFullChannel", Paused, 0, 2048, false, true, false},
    {"StoppingLiveWriterDraining", Stopping, 0, 300, false, true, false},
    {"LiveWriterWritingIntoAnEmptyChannel", Playing, 0, 0, true, true, false},
    // A pid alive but no stream: a reused pid, or an application that left its channel Playing.
    {"LiveProcessButNoStream", Playing, 0, 0, false, false, true},
    {"PausedLiveProcessButNoStream", Paused, 0, 0, false, false, true},
    {"WriterGoneWithSamplesWaiting", Playing, 1, 1024, false, false, true},
    {"NoPidRecorded", Playing, 3, 1024, false, false, true},
    {"OwnProcess", Playing, 2, 1024, false, false, false},
    {"IdleWithALiveWriter", Idle, 0, 1024, true, false, false},
    {"StatusNoStreamStores", 9, 0, 1024, false, false, false},
};

using kmx_test::PrintTo;

class ChannelClaimTest : public testing::TestWithParam<ClaimCase> {};

TEST_P(ChannelClaimTest, InUseOnlyWhileAStreamIsUnderWay)
{
    const ClaimCase &c = GetParam();
    auto area = std::make_unique<AudioArea>();
    ChannelRecord &record = area->channel[1];
    const pid_t pids[] = {getppid(), GonePid(), getpid(), 0};
    StoreStatus(record, c.status);
    StorePid(record, pids[c.writer]);
    StoreSampleCount(record, c.waiting);
    std::atomic<bool> done{false};
    std::thread writer;
    if (c.writing) {
        writer = std::thread([&] {
            while (!done.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                AtomicField<uint32_t>(record.nWriteTotal).store(LoadWriteTotal(record) + 512);
            }
        });
    }
    const ChannelClaim claim = FindChannelWriter(*area, 1, kWatchMs);
    done = true;
    if (writer.joinable())
        writer.join();
    EXPECT_EQ(claim.inUse, c.inUse);
    EXPECT_EQ(claim.leftOver, c.leftOver);
    if (c.inUse) {
        EXPECT_EQ(claim.pid, pids[c.writer]);
    }
}

INSTANTIATE_TEST_SUITE_P(Channels, ChannelClaimTest, testing::ValuesIn(kCases), CaseName());

TEST(ChannelClaimWords, SayWhatWasFound)
{
    char text[128];
    DescribeLeftOver({false, true, Playing, 1, true}, 1000, text, sizeof text);
    EXPECT_STREQ(text, "Playing, process 1 alive but nothing waiting and no write for 1000 ms");
    DescribeLeftOver({false, true, Paused, 4242, false}, 1000, text, sizeof text);
    EXPECT_STREQ(text, "Paused, its writer (process 4242) gone");
    DescribeLeftOver({false, true, Stopping, 0, false}, 1000, text, sizeof text);
    EXPECT_STREQ(text, "Stopping, no writer recorded");
}

} // namespace
