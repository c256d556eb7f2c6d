// The mixer's passes over an area whose fields are random: nSamples (up to
// 65535), status (any byte), both totals, pid, samples, a lock some other
// process holds, and writers and controllers acting between passes. The area
// lives in a heap block of exactly its size, so ASan sees any access outside
// it. After every pass the frame, every byte of the area and every semaphore
// count must be what the model (mixer_model.h) says.
#include "audio_service.h"
#include "mixer.h"
#include "mixer_model.h"
#include "channel_protocol.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

void Require(bool condition, const char *what)
{
    if (!condition) {
        std::fprintf(stderr, "mixer fuzzer: %s\n", what);
        std::abort();
    }
}

// Marks the channel's lock as held by someone else, whom the mixer must wait
// out (5 ms a visit) without touching the channel.
constexpr uint8_t kLockHeldMark = 0xA5;

uint16_t PickCount(FuzzedDataProvider &input)
{
    constexpr uint16_t kEdges[] = {0, 1, 500, 1023, 1024, 1025, 1500, 2047, 2048, 2049, 4096, 65535};
    switch (input.ConsumeIntegralInRange<int>(0, 2)) {
    case 0:
        return input.PickValueInArray(kEdges);
    case 1:
        return input.ConsumeIntegralInRange<uint16_t>(0, kChannelCapacity);
    default:
        return input.ConsumeIntegral<uint16_t>();
    }
}

uint8_t PickStatus(FuzzedDataProvider &input)
{
    const uint8_t status = input.ConsumeIntegral<uint8_t>();
    return status < 200 ? static_cast<uint8_t>(status % 4) : status;
}

void FillSamples(FuzzedDataProvider &input, int16_t *samples, size_t count, uint32_t seed)
{
    const size_t given = input.ConsumeIntegralInRange<size_t>(0, count);
    const std::vector<uint8_t> bytes = input.ConsumeBytes<uint8_t>(given * 2);
    if (!bytes.empty())
        std::memcpy(samples, bytes.data(), bytes.size());
    // The rest: extremes and pseudo-random values, so clamping gets exercised.
    uint32_t state = seed * 2654435761u + 1u;
    for (size_t i = bytes.size() / 2; i < count; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        const uint32_t pick = state % 8;
        samples[i] = pick == 0 ? int16_t{32767} : pick == 1 ? int16_t{-32768} : static_cast<int16_t>(state >> 16);
    }
}

// What may differ between the service's area and the model's: the semaphore
// bytes, checked by their counts instead.
void ClearSemaphores(AudioArea &area)
{
    std::memset(&area.header.areaSem, 0, sizeof(AreaSemaphore));
    std::memset(&area.header.wakeSem, 0, sizeof(AreaSemaphore));
    for (ChannelRecord &record : area.channel) {
        std::memset(&record.lockSem, 0, sizeof(AreaSemaphore));
        std::memset(&record.spaceSem, 0, sizeof(AreaSemaphore));
        std::memset(&record.stoppedSem, 0, sizeof(AreaSemaphore));
    }
}

struct AreaBlock {
    AudioArea *area = static_cast<AudioArea *>(std::malloc(sizeof(AudioArea)));
    ~AreaBlock() { std::free(area); }
};

// A writer's append between passes, as the area's rules allow it: behind
// the waiting samples, never past the buffer.
void AppendBetweenPasses(FuzzedDataProvider &input, ChannelRecord &live, ChannelRecord &model, uint32_t seed)
{
    if (live.nSamples >= kChannelCapacity)
        return;
    const size_t room = kChannelCapacity - live.nSamples;
    const size_t count = input.ConsumeIntegralInRange<size_t>(0, room);
    FillSamples(input, live.samples + live.nSamples, count, seed);
    if (count != 0)
        std::memcpy(model.samples + model.nSamples, live.samples + live.nSamples, count * sizeof(int16_t));
    live.nSamples = static_cast<uint16_t>(live.nSamples + count);
    live.nWriteTotal += static_cast<uint32_t>(count);
    model.nSamples = live.nSamples;
    model.nWriteTotal = live.nWriteTotal;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The mixer's warning lines would drown the fuzzer's own.
    (void)freopen("/dev/null", "w", stdout);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider input(data, size);
    AreaBlock block;
    AudioArea &area = *block.area;
    InitialiseArea(&area, sizeof(AudioArea));

    bool lockHeld[kChannelCount] = {};
    for (int i = 0; i < kChannelCount; ++i) {
        ChannelRecord &record = area.channel[i];
        record.status = PickStatus(input);
        record.nSamples = PickCount(input);
        record.nReadTotal = input.ConsumeIntegral<uint32_t>();
        record.nWriteTotal = input.ConsumeIntegral<uint32_t>();
        record.pid = input.ConsumeIntegral<int32_t>();
        lockHeld[i] = input.ConsumeIntegral<uint8_t>() == kLockHeldMark;
        FillSamples(input, record.samples, kChannelCapacity, static_cast<uint32_t>(i) + record.nSamples);
        if (lockHeld[i])
            Require(TryWaitAreaSemaphore(&record.lockSem) == 0, "a fresh lock could not be taken");
    }

    auto model = std::make_unique<AudioArea>();
    std::memcpy(model.get(), &area, sizeof(AudioArea));
    ModelPosts posts{};
    ModelHistory history{};

    AudioService service(&area);
    ChannelWatch watches[kChannelCount] = {};
    for (int i = 0; i < kChannelCount; ++i)
        watches[i].number = i;
    int16_t mix[kFrameSamples];

    const int passes = input.ConsumeIntegralInRange<int>(1, 4);
    for (int pass = 0; pass < passes; ++pass) {
        const int leastLength = input.ConsumeBool() ? input.ConsumeIntegralInRange<int>(0, kFrameSamples) : 0;
        const int n = MixPass(*service.shared.area, mix, watches, leastLength);
        const ModelFrame expected = ModelMixPass(*model, lockHeld, posts, history, leastLength);
        Require(n == expected.n, "the frame length differs from the model's");
        Require(std::memcmp(mix, expected.mix, sizeof mix) == 0, "the mix buffer differs from the model's");

        Require(GetAreaSemaphoreValue(&area.header.wakeSem) == 0, "wakeSem was posted by the mixer");
        Require(GetAreaSemaphoreValue(&area.header.areaSem) == 1, "areaSem changed");
        for (int i = 0; i < kChannelCount; ++i) {
            ChannelRecord &record = area.channel[i];
            Require(GetAreaSemaphoreValue(&record.lockSem) == (lockHeld[i] ? 0 : 1), "a lock left in the wrong state");
            Require(GetAreaSemaphoreValue(&record.spaceSem) == 1 + posts.space[i], "spaceSem posts differ");
            Require(GetAreaSemaphoreValue(&record.stoppedSem) == posts.stopped[i], "stoppedSem posts differ");
            Require(lockHeld[i] || record.nSamples <= kChannelCapacity, "nSamples left above the buffer");
        }
        auto live = std::make_unique<AudioArea>();
        auto want = std::make_unique<AudioArea>();
        std::memcpy(live.get(), &area, sizeof(AudioArea));
        std::memcpy(want.get(), model.get(), sizeof(AudioArea));
        ClearSemaphores(*live);
        ClearSemaphores(*want);
        Require(std::memcmp(live.get(), want.get(), sizeof(AudioArea)) == 0, "the area differs from the model's");

        // Between passes: a controller stores a status, a writer appends.
        if (input.ConsumeBool()) {
            const int number = input.ConsumeIntegralInRange<int>(0, kChannelCount - 1);
            area.channel[number].status = model->channel[number].status = PickStatus(input);
        }
        if (input.ConsumeBool()) {
            const int number = input.ConsumeIntegralInRange<int>(0, kChannelCount - 1);
            if (!lockHeld[number])
                AppendBetweenPasses(input, area.channel[number], model->channel[number],
                                    static_cast<uint32_t>(pass * 4 + number));
        }
    }
    service.shared.area = nullptr; // the block is not a mapping: CloseArea must not unmap it
    return 0;
}
