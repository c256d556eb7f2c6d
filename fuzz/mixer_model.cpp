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
    return value >= 0 ? value / 4 : -((-value + 3) / 4);
}

int ModelMixChannel(ChannelRecord &record, int16_t *mix, bool attenuate, bool held, int number, ModelPosts &posts)
{
    posts.space[number] += 1;
    if (held)
        return 0;
    // A count above the buffer is taken, and stored, as a full buffer.
    int waiting = record.nSamples > kChannelCapacity ? kChannelCapacity : record.nSamples;
    record.nSamples = static_cast<uint16_t>(waiting);
    int taken = 0;
    if (waiting < kFrameSamples)
        taken = waiting;
    else if (record.status != Paused)
        taken = kFrameSamples;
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
    if (record.status == Stopping && record.nSamples == 0) {
        record.status = Idle;
        posts.stopped[number] += 1;
    }
    return taken;
}

} // namespace

ModelFrame ModelMixPass(AudioArea &area, const bool lockHeld[kChannelCount], ModelPosts &posts)
{
    ModelFrame frame{};
    std::memset(frame.mix, 0, sizeof frame.mix);
    const ChannelRecord &first = area.channel[0];
    const bool ducking = first.nSamples != 0 && first.status != Paused;
    const struct {
        int number;
        bool attenuate;
    } order[] = {{3, ducking}, {2, ducking}, {0, false}, {1, false}};
    for (const auto &step : order) {
        const int taken = ModelMixChannel(area.channel[step.number], frame.mix, step.attenuate, lockHeld[step.number],
                                          step.number, posts);
        if (taken > frame.n)
            frame.n = taken;
    }
    return frame;
}
