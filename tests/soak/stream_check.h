// Finds, in a capture of the mixer's output, the stretches where one channel
// played alone, and checks that each channel's samples appear there in the
// order it wrote them, none twice, and none missing between two stretches of
// the same channel that follow each other without anything in between.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace soak {

// streams[channel]: what each channel was given, stream after stream, in the
// order it was written (a stream cut short by a stop counts whole: only a
// prefix of it is then in the capture).
using ChannelStreams = std::array<std::vector<std::vector<int16_t>>, 4>;

struct StreamCheck {
    std::array<size_t, 4> samplesChecked{}; // capture samples found as one channel playing alone
    std::array<size_t, 4> stretches{};      // how many separate stretches
    std::string error;                      // empty when every stretch is in order
};

// `exact`: each stream holds exactly what was written of it, so a stretch that
// goes straight on into the next stream must have reached the end of the last.
// `window`: the samples a stretch needs at least to count (pseudo-random
// samples make a shorter chance match practically impossible).
StreamCheck CheckAloneStretches(const std::vector<int16_t> &capture, const ChannelStreams &streams, bool exact,
                                size_t window = 16);

// Pseudo-random samples in [-amplitude, amplitude] without 0.
std::vector<int16_t> NoiseStream(size_t count, uint32_t seed, int32_t amplitude = 32767);

} // namespace soak
