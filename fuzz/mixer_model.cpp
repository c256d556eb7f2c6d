/*
 * Works out in plain loops what one mixer pass leaves behind. A first walk over the channels only
 * reads, settling the length of the pass; a second visits them in mixing order, adds their samples
 * to the frame, shifts out what was taken and turns drained Stopping channels Idle. Area and posts
 * must be carried from pass to pass, since the space posts add up.
 */
#include "mixer_model.h"

#include <cstring>

namespace {

int16_t Saturate(int32_t value)
{
    if (value > 32767)
        return 32767;
    if (value < -32768)
        return -32768;
    return static_cast<int16_t>(value);
}

// A quarter rounded towards minus infinity: floor(sample / 4).
int32_t Quarter(int16_t sample)
{
    int32_t value = sample;
    // Plain division rounds towards zero: -5 / 4 is -1, while this gives -((5 + 3) / 4) = -2.
    return value >= 0 ? value / 4 : -((-value + 3) / 4);
}

// The samples a visit that may take `max` takes.
int ModelTake(int waiting, uint8_t status, int max)
{
    // A Paused channel gives only a remainder shorter than `max`; with exactly `max` waiting it
    // gives nothing.
    if (waiting < max)
        return waiting;
    return status == Paused ? 0 : max;
}

int ModelMixChannel(ChannelRecord &record, int16_t *mix, bool attenuate, bool lockHeld, int max, int number,
                    ModelPosts &posts)
{
    posts.space[number] += 1;
    if (lockHeld)
        return 0;
    // A count above the buffer is taken, and stored, as a full buffer.
    int waiting = record.nSamples > kChannelCapacity ? kChannelCapacity : record.nSamples;
    record.nSamples = static_cast<uint16_t>(waiting);
    const int taken = ModelTake(waiting, record.status, max);
    for (int j = 0; j < taken; ++j) {
        const int32_t sample = attenuate ? Quarter(record.samples[j]) : record.samples[j];
        mix[j] = Saturate(mix[j] + sample);
    }
    if (taken > 0) {
        record.nReadTotal = static_cast<uint32_t>(record.nReadTotal + static_cast<uint32_t>(taken));
        const int remaining = waiting - taken;
        for (int j = 0; j < remaining; ++j)
            record.samples[j] = record.samples[j + taken];
        record.nSamples = static_cast<uint16_t>(remaining);
    }
    // A stop's post replaces any that nobody took: its waiters find one.
    if (record.status == Stopping && record.nSamples == 0) {
        // Reached even when nothing was taken, so a Stopping channel that was already empty goes
        // Idle too.
        record.status = Idle;
        posts.stopped[number] = 1;
    }
    return taken;
}

} // namespace

ModelFrame ModelMixPass(AudioArea &area, const bool lockHeld[kChannelCount], ModelPosts &posts,
                        ModelHistory &history, int leastLength)
{
    ModelFrame frame{};
    std::memset(frame.mix, 0, sizeof frame.mix);
    const ChannelRecord &first = area.channel[0];
    // A held lock on channel 0 does not prevent ducking, though the channel then gives nothing.
    const bool ducking = first.nSamples != 0 && first.status != Paused;
    // Saturating after each channel makes the order matter: 30000, 10000, -10000 ends at 22767,
    // but 30000, -10000, 10000 at 30000.
    const int order[] = {3, 2, 0, 1};

    // One above the largest possible offer, so it means that no channel set the length.
    int fewest = kFrameSamples + 1;
    int most = 0;
    for (int number = 0; number < kChannelCount; ++number) {
        const ChannelRecord &record = area.channel[number];
        const int offer = ModelTake(record.nSamples > kChannelCapacity ? kChannelCapacity : record.nSamples,
                                    record.status, kFrameSamples);
        if (offer > most)
            most = offer;
        if (offer > 0 && record.status != Stopping && record.status != Paused && offer < fewest)
            fewest = offer;
    }
    int length = kFrameSamples;
    // Offers of 30 and 90 with a leastLength of 50 give 50; with a leastLength of 100 they give
    // 90.
    if (fewest <= kFrameSamples)
        length = fewest >= leastLength ? fewest : (leastLength < most ? leastLength : most);
    else if (most > 0)
        length = most;
    for (int number : order) {
        const ChannelRecord &record = area.channel[number];
        const bool attenuate = (number == 2 || number == 3) && ducking;
        const int max = record.status == Paused ? kFrameSamples : length;
        const int taken = ModelMixChannel(area.channel[number], frame.mix, attenuate, lockHeld[number], max, number,
                                          posts);
        if (taken > frame.n)
            frame.n = taken;
        history.gaveLastPass[number] = taken > 0;
    }
    return frame;
}
