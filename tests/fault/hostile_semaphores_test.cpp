// Another process writes counts that cannot be into the area's semaphores
// (or, on the board, words that no sem_init writes): no wait spins or outlives
// its bound, the mixer mends what it finds with a line, both streams play in
// full and SIGTERM ends the service in order.
#include "hostile_rig.h"

#include <climits>
#include <cstring>
#include <ostream>

namespace fault {
namespace {

enum class Where { LockSem, SpaceSem, StoppedSem, WakeSem };

enum class Value {
    Broken,       // our form: a count above INT_MAX; the board's: futex flags sem_init never writes
    AllOnes,      // every byte 0xFF
    LargestCount, // INT_MAX, a legal count that no party of the protocol ever makes
};

struct SemaphoreCase {
    const char *name;
    Where where;
    Value value;
    bool mendLine; // the service must say that it mended it
};

using kmx_test::PrintTo;

AreaSemaphore &Semaphore(AudioArea &area, Where where)
{
    switch (where) {
    case Where::LockSem:
        return area.channel[0].lockSem;
    case Where::SpaceSem:
        return area.channel[0].spaceSem;
    case Where::StoppedSem:
        return area.channel[0].stoppedSem;
    case Where::WakeSem:
        break;
    }
    return area.header.wakeSem;
}

// Writes the hostile words as another process would, in whichever form the
// semaphores have on this build.
void Spoil(AreaSemaphore &sem, Value value)
{
    uint32_t words[4];
    std::memcpy(words, &sem, sizeof words);
    switch (value) {
    case Value::Broken:
        if (kNativeAreaSemaphore)
            words[1] = 0x5A5A5A5A;
        else
            words[0] = 0x80000000u;
        break;
    case Value::AllOnes:
        for (uint32_t &word : words)
            word = 0xFFFFFFFFu;
        break;
    case Value::LargestCount:
        // glibc's 32-bit semaphore keeps the count shifted left by one.
        words[0] = kNativeAreaSemaphore ? static_cast<uint32_t>(INT_MAX) << 1 : static_cast<uint32_t>(INT_MAX);
        break;
    }
    std::memcpy(&sem, words, sizeof words);
}

class SpoiltSemaphore : public ProcessRig, public testing::WithParamInterface<SemaphoreCase> {};

TEST_P(SpoiltSemaphore, BothStreamsPlayInFullAndTheServiceStopsInOrder)
{
    const SemaphoreCase &c = GetParam();
    e2e::ServiceUnderTest &service = StartService(4);
    ASSERT_NE(area, nullptr);
    const int64_t startedCpu = CpuMs(service.pid);
    const int64_t beganMs = NowMs();
    Spoil(Semaphore(*area, c.where), c.value);

    const std::vector<int16_t> first = Noise(11025 * 3 / 2, 11, 8000);
    const std::vector<int16_t> second = Noise(11025 * 3 / 2, 12, 8000);
    e2e::ChildProcess &hit = Tool({"playwav", "0", WavFile("hit.wav", first)});
    e2e::ChildProcess &other = Tool({"playwav", "1", WavFile("other.wav", second)});
    const ToolRun hitRun = Finish(hit);
    const ToolRun otherRun = Finish(other);
    EXPECT_EQ(hitRun.status, 0) << hitRun.out << hitRun.err;
    EXPECT_EQ(otherRun.status, 0) << otherRun.out << otherRun.err;
    EXPECT_LT(hitRun.elapsedMs, kGiveUpMs) << "playwav on the spoilt channel took " << hitRun.elapsedMs << " ms";
    EXPECT_EQ(WriteTotal(0), first.size());
    EXPECT_EQ(ReadTotal(0), first.size());
    EXPECT_EQ(WriteTotal(1), second.size());
    EXPECT_EQ(ReadTotal(1), second.size());

    std::vector<std::string> lines;
    if (c.mendLine) {
        EXPECT_TRUE(ReadUntilLine(service, "the mixer set", 3000, lines)) << "no line about the mend";
    }
    // A mixer that spins takes a whole core; one that plays at 4x takes little.
    const int64_t cpuMs = CpuMs(service.pid) - startedCpu;
    const int64_t wallMs = NowMs() - beganMs;
    EXPECT_LT(cpuMs * 2, wallMs) << "the service used " << cpuMs << " ms of CPU in " << wallMs << " ms";

    const StopResult stop = StopTimed(service);
    EXPECT_EQ(stop.status, 0);
    EXPECT_LT(stop.ms, 2000) << "SIGTERM took " << stop.ms << " ms to end the service";
    EXPECT_TRUE(Contains(stop.lines, "vemo KMXService exited"));
}

INSTANTIATE_TEST_SUITE_P(
    Counts, SpoiltSemaphore,
    testing::Values(SemaphoreCase{"LockBroken", Where::LockSem, Value::Broken, true},
                    SemaphoreCase{"LockAllOnes", Where::LockSem, Value::AllOnes, true},
                    SemaphoreCase{"LockLargest", Where::LockSem, Value::LargestCount, true},
                    SemaphoreCase{"SpaceBroken", Where::SpaceSem, Value::Broken, true},
                    SemaphoreCase{"SpaceAllOnes", Where::SpaceSem, Value::AllOnes, false},
                    SemaphoreCase{"SpaceLargest", Where::SpaceSem, Value::LargestCount, false},
                    SemaphoreCase{"StoppedBroken", Where::StoppedSem, Value::Broken, true},
                    SemaphoreCase{"StoppedLargest", Where::StoppedSem, Value::LargestCount, true},
                    SemaphoreCase{"WakeBroken", Where::WakeSem, Value::Broken, false},
                    SemaphoreCase{"WakeLargest", Where::WakeSem, Value::LargestCount, false}),
    CaseName());

// An object left by an earlier run, marked initialised but otherwise random:
// the service attaches to it, mends what needs mending and plays.
TEST_F(ProcessRig, AStaleAreaOfRandomBytesIsAttachedAndPlays)
{
    area = e2e::MapArea();
    ASSERT_NE(area, nullptr);
    auto *bytes = reinterpret_cast<uint8_t *>(area);
    uint32_t state = 17408;
    for (uint32_t i = 0; i < kAreaSize; ++i) {
        state = state * 1664525u + 1013904223u;
        bytes[i] = static_cast<uint8_t>(state >> 24);
    }
    area->header.areaSize = kAreaSize;
    area->header.sampleRate = kAreaSampleRate; // a format the output takes
    area->header.nChannels = kAreaChannels;
    e2e::ServiceUnderTest &service = StartService(4);
    const int64_t startedCpu = CpuMs(service.pid);
    const int64_t beganMs = NowMs();

    const std::vector<int16_t> song = Noise(11025, 13, 8000);
    for (int channel : {0, 1}) {
        const uint32_t writtenBefore = WriteTotal(channel);
        const ToolRun run = RunTool({"playwav", std::to_string(channel), WavFile("song.wav", song)});
        EXPECT_EQ(run.status, 0) << "channel " << channel << ": " << run.out << run.err;
        EXPECT_EQ(WriteTotal(channel) - writtenBefore, song.size()) << "channel " << channel;
        EXPECT_EQ(Record(channel).nSamples, 0) << "channel " << channel;
    }
    const int64_t cpuMs = CpuMs(service.pid) - startedCpu;
    const int64_t wallMs = NowMs() - beganMs;
    EXPECT_LT(cpuMs * 2, wallMs) << "the service used " << cpuMs << " ms of CPU in " << wallMs << " ms";
    const StopResult stop = StopTimed(service);
    EXPECT_EQ(stop.status, 0);
    EXPECT_LT(stop.ms, 2000);
}

} // namespace
} // namespace fault
