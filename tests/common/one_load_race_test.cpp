// A peer that ignores the lock and keeps storing counts into nSamples while
// the real take and the real append run: both work from the one value they
// loaded, so nothing outside the area is read or written (the area ends at
// inaccessible pages) and the counts they leave follow from that value.
#include "channel_protocol.h"
#include "guarded_area.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

void InitialiseRecords(AudioArea &area)
{
    area.header.areaSize = kAreaSize;
    InitAreaSemaphore(&area.header.wakeSem, 0);
    for (ChannelRecord &record : area.channel) {
        InitAreaSemaphore(&record.lockSem, 1);
        InitAreaSemaphore(&record.spaceSem, 1);
        InitAreaSemaphore(&record.stoppedSem, 0);
    }
}

// Stores `a` and `b` into nSamples by turns until it is stopped.
class CountFlipper {
public:
    CountFlipper(ChannelRecord &record, uint16_t a, uint16_t b)
        : thread_([this, &record, a, b] {
              while (!stop_.load(std::memory_order_relaxed)) {
                  StoreSampleCount(record, a);
                  StoreSampleCount(record, b);
                  flips_.fetch_add(1, std::memory_order_relaxed);
              }
          })
    {
        // Under way before the first step of the test runs.
        while (flips_.load() == 0)
            std::this_thread::yield();
    }
    ~CountFlipper()
    {
        stop_.store(true);
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::atomic<long> flips_{0};
    std::thread thread_;
};

// Enough steps for the flips to land between the loads of a step many times
// over (the old code failed within a few thousand), bounded in time for the
// slow sanitizer builds.
constexpr int kSteps = 200000;
constexpr auto kMostTime = std::chrono::milliseconds(500);

// The record nearest to the guard after the area, so that a copy that runs
// past its buffer faults at once.
constexpr int kChannel = kChannelCount - 1;

TEST(OneLoadRace, TheMixersTakeMovesOnlyWhatItPlannedWhileAPeerFlipsTheCount)
{
    GuardedArea area;
    InitialiseRecords(*area);
    ChannelRecord &record = area->channel[kChannel];
    for (int i = 0; i < kChannelCapacity; ++i)
        record.samples[i] = static_cast<int16_t>(i);
    const auto end = std::chrono::steady_clock::now() + kMostTime;
    {
        const CountFlipper flipper(record, 100, 0);
        for (int step = 0; step < kSteps && std::chrono::steady_clock::now() < end; ++step) {
            const MixerTake take = PlanTake(record, kFrameSamples);
            ASSERT_LE(take.waiting, static_cast<uint32_t>(kChannelCapacity));
            ASSERT_LE(static_cast<uint32_t>(take.count), take.waiting);
            ASSERT_EQ(FinishTake(record, take), take.waiting - static_cast<uint32_t>(take.count));
        }
    }
    EXPECT_TRUE(area.SlackIntact());
}

TEST(OneLoadRace, TheWritersAppendWritesOnlyWhereItFoundRoomWhileAPeerFlipsTheCount)
{
    GuardedArea area;
    InitialiseRecords(*area);
    ChannelRecord &record = area->channel[kChannel];
    const std::vector<int16_t> block(kChannelCapacity, 7);
    const auto end = std::chrono::steady_clock::now() + kMostTime;
    {
        const CountFlipper flipper(record, 0, 65535);
        for (int step = 0; step < kSteps && std::chrono::steady_clock::now() < end; ++step) {
            const ChannelRoom found = RoomInChannel(record, 1);
            ASSERT_LE(found.waiting + found.room, static_cast<size_t>(kChannelCapacity));
            const size_t appended = AppendUnderLock(record, found, block.data(), block.size());
            ASSERT_EQ(appended, found.room);
        }
    }
    EXPECT_TRUE(area.SlackIntact());
    // Nothing but the appends touched the other records.
    for (int other = 0; other < kChannel; ++other)
        EXPECT_EQ(LoadSampleCount(area->channel[other]), 0);
}

} // namespace
