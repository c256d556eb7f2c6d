// A peer that keeps writing while the others work. One thread runs the
// fuzzer's script of stores into the area, over and over: any field of the
// header or of a record (nSamples, status, both totals, pid, the format
// words), the words of any semaphore, and the controllers' own operations.
// Meanwhile the real mixer pass (MixPass) runs on a second thread and the
// real writer append (AppendSamples) on a third. The area ends where 1 MiB
// of inaccessible pages begin, and the build carries ASan and UBSan, so a
// read or write outside the area is caught at once; every pass and the
// append must end within their bounds.
//
// Input, read with FuzzedDataProvider from the end: the writer's channel,
// frame size and sample count, the number of passes (or none: no mixer), then
// (kind, value) entries until the input runs out.
#include "audio_service.h"
#include "channel_writer.h"
#include "guarded_area.h"
#include "mixer.h"
#include "channel_protocol.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

// libKMX's lines go to stderr, where the fuzzer's own report must stay
// readable: this stand-in takes the library's place at link time and counts
// them instead.
std::atomic<long> clientLines{0};
void ClientLine(const char *, ...) { clientLines.fetch_add(1, std::memory_order_relaxed); }

namespace {

void Require(bool condition, const char *what)
{
    if (!condition) {
        std::fprintf(stderr, "racing fuzzer: %s\n", what);
        std::abort();
    }
}

// Every word a peer can store into: its offset in the area and its width.
struct Word {
    uint32_t offset;
    uint8_t width;
};

constexpr uint32_t RecordAt(int channel) { return kAreaHeaderSize + static_cast<uint32_t>(channel) * kChannelRecordSize; }

std::vector<Word> Words()
{
    std::vector<Word> words = {
        {offsetof(AudioAreaHeader, areaSize), 4},
        {offsetof(AudioAreaHeader, sampleRate), 2},
        {offsetof(AudioAreaHeader, sampleFormat), 1},
        {offsetof(AudioAreaHeader, nChannels), 1},
        {offsetof(AudioAreaHeader, areaSem), 4},
        {offsetof(AudioAreaHeader, areaSem) + 4, 4},
        {offsetof(AudioAreaHeader, wakeSem), 4},
        {offsetof(AudioAreaHeader, wakeSem) + 4, 4},
    };
    for (int channel = 0; channel < kChannelCount; ++channel) {
        const uint32_t at = RecordAt(channel);
        for (const Word &word : {Word{offsetof(ChannelRecord, recordSize), 2}, Word{offsetof(ChannelRecord, status), 1},
                                 Word{offsetof(ChannelRecord, index), 1}, Word{offsetof(ChannelRecord, nSamples), 2},
                                 Word{offsetof(ChannelRecord, nWriteTotal), 4},
                                 Word{offsetof(ChannelRecord, nReadTotal), 4}, Word{offsetof(ChannelRecord, pid), 4},
                                 Word{offsetof(ChannelRecord, lockSem), 4}, Word{offsetof(ChannelRecord, lockSem) + 4, 4},
                                 Word{offsetof(ChannelRecord, spaceSem), 4},
                                 Word{offsetof(ChannelRecord, spaceSem) + 4, 4},
                                 Word{offsetof(ChannelRecord, stoppedSem), 4},
                                 Word{offsetof(ChannelRecord, stoppedSem) + 4, 4},
                                 Word{offsetof(ChannelRecord, samples), 4}})
            words.push_back({at + word.offset, word.width});
    }
    return words;
}

const std::vector<Word> &AllWords()
{
    static const std::vector<Word> words = Words();
    return words;
}

// What a step of the peer's script does beyond storing a word.
enum class Act : uint8_t { Store, Pause, Resume, SetStatus, Snapshot };

struct Step {
    Act act;
    uint16_t word; // for Store: an index into AllWords(); otherwise the channel
    uint32_t value;
};

uint32_t PickValue(FuzzedDataProvider &input)
{
    constexpr uint32_t kEdges[] = {0,    1,    2,    3,     100,   1023,  1024,       1025,      2047,
                                   2048, 2049, 4096, 32767, 65535, 17408, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
    if (input.ConsumeBool())
        return input.PickValueInArray(kEdges);
    return input.ConsumeIntegral<uint32_t>();
}

Step PickStep(FuzzedDataProvider &input)
{
    const uint8_t kind = input.ConsumeIntegral<uint8_t>();
    const uint32_t value = PickValue(input);
    // Mostly stores; a few controller operations and snapshots among them.
    if (kind < 232)
        return {Act::Store, static_cast<uint16_t>(kind % AllWords().size()), value};
    const auto channel = static_cast<uint16_t>(value % kChannelCount);
    switch (kind % 4) {
    case 0: return {Act::Pause, channel, value};
    case 1: return {Act::Resume, channel, value};
    case 2: return {Act::SetStatus, channel, value >> 8};
    default: return {Act::Snapshot, channel, value};
    }
}

void Store(AudioArea &area, const Word &word, uint32_t value)
{
    unsigned char *at = reinterpret_cast<unsigned char *>(&area) + word.offset;
    switch (word.width) {
    case 1: __atomic_store_n(at, static_cast<uint8_t>(value), __ATOMIC_RELAXED); break;
    case 2: __atomic_store_n(reinterpret_cast<uint16_t *>(at), static_cast<uint16_t>(value), __ATOMIC_RELAXED); break;
    default: __atomic_store_n(reinterpret_cast<uint32_t *>(at), value, __ATOMIC_RELAXED); break;
    }
}

void Run(AudioArea &area, const Step &step)
{
    switch (step.act) {
    case Act::Store: Store(area, AllWords()[step.word], step.value); break;
    case Act::Pause: PauseChannelRecord(area, step.word); break;
    case Act::Resume: ResumeChannelRecord(area, step.word); break;
    case Act::SetStatus: SetChannelStatus(area, step.word, static_cast<uint8_t>(step.value)); break;
    case Act::Snapshot: {
        const ChannelSnapshot snapshot = SnapshotChannel(area.channel[step.word]);
        Require(snapshot.spaceValue >= -1, "a snapshot read a count below -1");
        break;
    }
    }
}

// Rounds of its script that the peer runs at least, also with no mixer.
constexpr long kPeerRounds = 4000;

// A pass visits each channel at most twice (once more for a channel held
// back), each visit waiting at most kLockWaitMs for the lock; anything far
// beyond that (seconds more, for a loaded machine) is a hang. The same
// slack is given to a writer that must give up once the peer is quiet.
constexpr int64_t kSlackNs = 5000000000LL;
constexpr int64_t kPassBoundNs = 2 * kChannelCount * kLockWaitMs * 1000000LL + kSlackNs;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The mixer's lines would drown the fuzzer's own.
    (void)freopen("/dev/null", "w", stdout);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider input(data, size);
    const int writerChannel = input.ConsumeIntegralInRange<int>(0, kChannelCount - 1);
    const int32_t frameSamples = input.ConsumeIntegralInRange<int32_t>(1, 2);
    const size_t writerSamples = input.ConsumeIntegralInRange<size_t>(0, 3 * kChannelCapacity);
    // 17 stands for no mixer at all, as when no service runs (the writer
    // still races the peer); short inputs get a mixer.
    const int passPick = input.ConsumeIntegralInRange<int>(1, 17);
    const int passes = passPick == 17 ? 0 : passPick;
    std::vector<Step> script;
    while (input.remaining_bytes() > 0 && script.size() < 64)
        script.push_back(PickStep(input));

    GuardedArea guarded;
    AudioArea &area = *guarded;
    InitialiseArea(&area, sizeof(AudioArea));
    std::vector<int16_t> samples(writerSamples);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(i * 7919);

    std::atomic<bool> mixerDone{passes == 0};
    std::atomic<bool> writerDone{false};

    // The peer goes on while the mixer runs, and for kPeerRounds rounds of
    // its script at least, so that a writer without a mixer meets it too.
    std::thread peer([&] {
        if (script.empty())
            return;
        for (long round = 0;; ++round) {
            if (mixerDone.load(std::memory_order_relaxed) &&
                (round >= kPeerRounds || writerDone.load(std::memory_order_relaxed)))
                return;
            for (const Step &step : script)
                Run(area, step);
        }
    });

    std::thread mixer([&] {
        if (passes == 0)
            return;
        AudioService service(&area);
        ChannelWatch watches[kChannelCount] = {};
        for (int i = 0; i < kChannelCount; ++i)
            watches[i].number = i;
        alignas(64) int16_t mix[kFrameSamples];
        // The writer's room comes from these passes: keep going while it
        // writes, up to a bound.
        for (int pass = 0; pass < passes || (!writerDone.load() && pass < 64); ++pass) {
            const int64_t startNs = MonotonicNowNs();
            const int n = MixPass(*service.shared.area, mix, watches);
            Require(n >= 0 && n <= kFrameSamples, "a pass made a frame of an impossible length");
            Require(MonotonicNowNs() - startNs < kPassBoundNs, "a pass did not end within its bound");
        }
        service.shared.area = nullptr; // not a mapping: CloseArea must not unmap it
        mixerDone.store(true);
    });

    WaitLimits limits;
    limits.noPassMs = 100;
    limits.pollMs = 5;
    std::thread writer([&] {
        MixerWatch watch{};
        AppendSamples(area, writerChannel, {samples.data(), samples.size()}, frameSamples, 4242, watch, limits);
        writerDone.store(true);
    });

    mixer.join();
    // Once the peer is quiet the writer sees no more passes and gives up
    // within noPassMs.
    peer.join();
    const int64_t quietNs = MonotonicNowNs();
    writer.join();
    Require(MonotonicNowNs() - quietNs < limits.noPassMs * 1000000LL + kSlackNs,
            "the writer did not give up within its bound once the peer was quiet");
    Require(guarded.SlackIntact(), "something wrote in front of the area");
    return 0;
}
