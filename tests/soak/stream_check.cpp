#include "stream_check.h"

#include <unordered_map>

namespace soak {
namespace {

// Only every kIndexStride-th window of a stream is indexed, which keeps the
// index small for long runs; a stretch of window + kIndexStride samples or
// more always holds one, and is then extended both ways.
constexpr size_t kIndexStride = 16;

struct Where {
    int channel;
    size_t stream;
    size_t offset;
};

uint64_t HashWindow(const int16_t *samples, size_t window)
{
    uint64_t hash = 1469598103934665603ull;
    for (size_t i = 0; i < window; ++i) {
        hash ^= static_cast<uint16_t>(samples[i]);
        hash *= 1099511628211ull;
    }
    return hash;
}

// Whether position b comes at or after a, in a channel's order of streams.
bool AtOrAfter(size_t streamB, size_t offsetB, size_t streamA, size_t offsetA)
{
    return streamB > streamA || (streamB == streamA && offsetB >= offsetA);
}

} // namespace

std::vector<int16_t> NoiseStream(size_t count, uint32_t seed, int32_t amplitude)
{
    // Each sample a hash of (seed, position): two streams share no stretch,
    // as they would if they were windows of one generator's cycle.
    std::vector<int16_t> samples(count);
    for (size_t i = 0; i < count; ++i) {
        uint64_t x = (uint64_t{seed} << 32 | i) + 0x9E3779B97F4A7C15ull;
        x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
        x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
        x ^= x >> 31;
        const int32_t value = static_cast<int32_t>(x % static_cast<uint64_t>(2 * amplitude + 1)) - amplitude;
        samples[i] = static_cast<int16_t>(value == 0 ? 1 : value);
    }
    return samples;
}

StreamCheck CheckAloneStretches(const std::vector<int16_t> &capture, const ChannelStreams &streams, bool exact,
                                size_t window)
{
    StreamCheck check;
    // Every window of every stream, by its hash; a hash seen twice is dropped.
    std::unordered_map<uint64_t, Where> index;
    std::unordered_map<uint64_t, bool> ambiguous;
    for (int channel = 0; channel < 4; ++channel)
        for (size_t s = 0; s < streams[channel].size(); ++s) {
            const std::vector<int16_t> &stream = streams[channel][s];
            for (size_t at = 0; at + window <= stream.size(); at += kIndexStride) {
                const uint64_t hash = HashWindow(stream.data() + at, window);
                if (!index.emplace(hash, Where{channel, s, at}).second)
                    ambiguous[hash] = true;
            }
        }
    for (const auto &[hash, unused] : ambiguous)
        index.erase(hash);

    struct Last {
        bool seen = false;
        size_t stream = 0;
        size_t end = 0;        // offset just past the last stretch
        size_t captureEnd = 0; // capture position just past it
    };
    std::array<Last, 4> last{};
    int lastChannel = -1;
    size_t scanned = 0; // capture samples before this belong to an earlier stretch
    size_t i = 0;
    while (i + window <= capture.size()) {
        const auto found = index.find(HashWindow(capture.data() + i, window));
        if (found == index.end()) {
            ++i;
            continue;
        }
        Where where = found->second;
        const std::vector<int16_t> &stream = streams[where.channel][where.stream];
        // Back to where the stretch began, but not into the previous one.
        while (where.offset > 0 && i > scanned && capture[i - 1] == stream[where.offset - 1]) {
            --i;
            --where.offset;
        }
        size_t length = 0;
        while (i + length < capture.size() && where.offset + length < stream.size() &&
               capture[i + length] == stream[where.offset + length])
            ++length;
        if (length < window) {
            i += length + 1;
            continue;
        }
        Last &mine = last[where.channel];
        const std::string at = "channel " + std::to_string(where.channel) + ", stream " + std::to_string(where.stream) +
                               ", offset " + std::to_string(where.offset) + ", capture sample " + std::to_string(i);
        if (mine.seen && !AtOrAfter(where.stream, where.offset, mine.stream, mine.end) && check.error.empty())
            check.error = "out of order or doubled: " + at + " comes after stream " + std::to_string(mine.stream) +
                          " offset " + std::to_string(mine.end);
        // Nothing else played between the two stretches: the second must go
        // on where the first ended (or start the next stream after a whole one).
        if (mine.seen && lastChannel == where.channel && mine.captureEnd == i && check.error.empty()) {
            const bool continues = where.stream == mine.stream && where.offset == mine.end;
            const bool nextStream =
                where.offset == 0 && (exact ? where.stream == mine.stream + 1 &&
                                                  mine.end == streams[where.channel][mine.stream].size()
                                            : where.stream > mine.stream);
            if (!continues && !nextStream)
                check.error = "samples lost: " + at + " follows stream " + std::to_string(mine.stream) + " offset " +
                              std::to_string(mine.end) + " directly";
        }
        mine = {true, where.stream, where.offset + length, i + length};
        lastChannel = where.channel;
        check.samplesChecked[where.channel] += length;
        check.stretches[where.channel] += 1;
        i += length;
        scanned = i;
    }
    return check;
}

} // namespace soak
