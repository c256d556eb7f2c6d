// Writes the fuzzers' seed corpora into DIR/riff_walk, DIR/pcm_converter,
// DIR/mixer and DIR/racing: the shapes of the unit tests' fixtures (WAV files
// with odd, short, extensible and JUNK-first format chunks, LIST and
// odd-sized chunks, sizes past the end; every sample width and channel count;
// the mixer's paused, stopping, ducked and over-full channels; the races of
// a peer that stores while the mixer and a writer work).
//   fuzz_seed_corpus DIR
//
// The converter and mixer fuzzers read their parameters with
// FuzzedDataProvider, which takes integers from the end of the input and
// payload bytes from the front; a seed is payload + reversed parameters.
#include "riff_bytes.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

using namespace kmx_test;

Bytes Fmt(uint16_t tag, uint16_t nChannels, uint32_t rate, uint16_t bits)
{
    return Chunk("fmt ", FormatBody(tag, nChannels, rate, bits));
}

// Parameters in the order the fuzzer consumes them; appended reversed.
struct Tail {
    Bytes bytes;
    void Byte(uint32_t v) { bytes.push_back(static_cast<uint8_t>(v)); }
    // A value consumed as several bytes: the first byte consumed is the most significant.
    void Wide(uint32_t v, int nBytes)
    {
        for (int i = nBytes - 1; i >= 0; --i)
            bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    Bytes After(const Bytes &payload) const
    {
        Bytes out = payload;
        out.insert(out.end(), bytes.rbegin(), bytes.rend());
        return out;
    }
};

// A sine at a quarter of full scale in the given width, interleaved.
Bytes Sine(int bits, int nChannels, int frames)
{
    Bytes out;
    for (int i = 0; i < frames; ++i) {
        const double value = 0.25 * std::sin(2.0 * M_PI * 440.0 * i / 44100.0);
        for (int c = 0; c < nChannels; ++c) {
            const auto s32 = static_cast<int32_t>(value * 2147483647.0);
            const auto u = static_cast<uint32_t>(s32);
            if (bits == 8)
                out.push_back(static_cast<uint8_t>((u >> 24) + 128));
            for (int b = 4 - bits / 8; bits != 8 && b < 4; ++b)
                out.push_back(static_cast<uint8_t>(u >> (8 * b)));
        }
    }
    return out;
}

bool Write(const std::string &path, const Bytes &bytes)
{
    FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && ok;
}

std::vector<std::pair<std::string, Bytes>> RiffSeeds()
{
    const Bytes mono16 = Fmt(1, 1, 11025, 16);
    const Bytes pcm100 = Ramp(100);
    Bytes fourteen = FormatBody(1, 1, 11025, 16);
    fourteen.resize(14);
    return {
        {"rifx", Join({Text("RIFX"), Le32(100), Text("WAVE"), mono16, Chunk("data", pcm100)})},
        {"avi", Join({Text("RIFF"), Le32(100), Text("AVI "), mono16, Chunk("data", pcm100)})},
        {"format-cut-short", Join({Wave({}), Text("fmt "), Le32(16), Ramp(10)})},
        {"mono16-5000", Wave({mono16, Chunk("data", Ramp(5000))})},
        {"format18", Wave({Chunk("fmt ", FormatBody(1, 2, 22050, 16, Le16(0))), Chunk("data", pcm100)})},
        {"extensible24", Wave({Chunk("fmt ", ExtensibleBody(6, 48000, 24, 1, 0x3F)), Chunk("data", Ramp(3000))})},
        {"extensible-float", Wave({Chunk("fmt ", ExtensibleBody(2, 44100, 32, 3, 0x3F)), Chunk("data", Ramp(800))})},
        {"format14", Wave({Chunk("fmt ", fourteen), Join({{0x10, 0x00, 'x', 'x'}, Le32(0)}), Chunk("data", pcm100)})},
        {"list-skipped", Wave({mono16, Chunk("LIST", Ramp(26)), Chunk("data", pcm100)})},
        {"odd-unpadded", Wave({mono16, Chunk("bext", Ramp(3)), Chunk("data", pcm100)})},
        {"odd-padded", Wave({mono16, Chunk("bext", Ramp(3), {}, true), Chunk("data", pcm100)})},
        {"odd-format-padded", Wave({Chunk("fmt ", FormatBody(1, 1, 11025, 16, {0}), {}, true), Chunk("data", pcm100)})},
        {"size-past-end", Wave({mono16, Chunk("LIST", Ramp(4), 0xFFFFFFF8u), Chunk("data", pcm100)})},
        {"no-data", Wave({mono16, Chunk("LIST", Ramp(26))})},
        {"data-empty", Wave({mono16, Chunk("data", {})})},
        {"data-all-ones", Wave({mono16, Chunk("data", Ramp(3000), 0xFFFFFFFFu)})},
        {"data-top-bit", Wave({mono16, Chunk("data", pcm100, 0x80000000u)})},
        {"data-short", Wave({mono16, Chunk("data", Ramp(1000), 5000)})},
        {"two-data", Wave({mono16, Chunk("data", pcm100), Chunk("data", Ramp(50))})},
        {"riff-size-small", Join({Text("RIFF"), Le32(4), Text("WAVE"), mono16, Chunk("data", pcm100)})},
        {"junk-first", Wave({Chunk("JUNK", Ramp(28)), Fmt(1, 2, 44100, 16), Chunk("data", pcm100)})},
        {"junk-odd-first", Wave({Chunk("JUNK", Ramp(27), {}, true), Fmt(1, 2, 44100, 16), Chunk("data", pcm100)})},
        {"no-format", Wave({Chunk("JUNK", Ramp(20)), Chunk("data", pcm100)})},
        {"pcm8", Wave({Fmt(1, 1, 8000, 8), Chunk("data", pcm100)})},
        {"pcm32", Wave({Fmt(1, 2, 48000, 32), Chunk("data", pcm100)})},
        {"pcm24-six", Wave({Fmt(1, 6, 96000, 24), Chunk("data", pcm100)})},
        {"float32", Wave({Fmt(3, 1, 44100, 32), Chunk("data", Ramp(4003))})},
        {"float64", Wave({Fmt(3, 2, 22050, 64), Chunk("data", Ramp(2050))})},
        {"alaw", Wave({Fmt(6, 1, 8000, 8), Chunk("data", pcm100)})},
        {"pcm12", Wave({Fmt(1, 1, 8000, 12), Chunk("data", pcm100)})},
        {"ten-bytes", Ramp(10)},
    };
}

std::vector<std::pair<std::string, Bytes>> ConverterSeeds()
{
    struct Stream {
        const char *name;
        int code, bits, nChannels, rateIndex, areaChannels;
        bool areaAt11025;
    };
    // rate indexes into the fuzzer's table: 0 8000, 1 11025, 5 44100, 6 48000, 9 192000
    const Stream streams[] = {
        {"s16-mono-11025-passthrough", 0, 16, 1, 1, 1, true},
        {"s16-stereo-44100", 0, 16, 2, 5, 1, true},
        {"u8-mono-8000", 3, 8, 1, 0, 1, true},
        {"s24-six-48000", 2, 24, 6, 6, 1, true},
        {"s32-stereo-192000", 1, 32, 2, 9, 1, true},
        {"s16-eight-44100-stereo-area", 0, 16, 8, 5, 2, true},
        {"s16-stereo-48000-area-44100", 0, 16, 2, 6, 1, false},
    };
    std::vector<std::pair<std::string, Bytes>> seeds;
    for (const Stream &s : streams) {
        const Bytes payload = Sine(s.bits, s.nChannels, 700);
        Tail tail;
        tail.Byte(static_cast<uint32_t>(s.code + 1)); // format code from -1
        tail.Byte(static_cast<uint32_t>(s.nChannels));
        tail.Byte(2); // a rate from the table
        tail.Byte(static_cast<uint32_t>(s.rateIndex));
        tail.Byte(static_cast<uint32_t>(s.areaChannels - 1));
        tail.Byte(s.areaAt11025 ? 1 : 0);
        if (!s.areaAt11025)
            tail.Byte(5); // 44100
        tail.Byte(3);     // three block sizes: 1, 7 and 2047 bytes less one, as the unit tests split
        tail.Wide(0, 2);
        tail.Wide(6, 2);
        tail.Wide(2046, 2);
        tail.Wide(static_cast<uint32_t>(payload.size()), 2);
        seeds.emplace_back(s.name, tail.After(payload));
    }
    return seeds;
}

std::vector<std::pair<std::string, Bytes>> MixerSeeds()
{
    struct Channel {
        uint8_t status;
        int countIndex; // into the fuzzer's edge table: 0 0, 2 500, 4 1024, 6 1500, 8 2048, 9 2049, 11 65535
    };
    struct Case {
        const char *name;
        Channel channels[4];
    };
    const Case cases[] = {
        {"channel1-500", {{2, 0}, {2, 2}, {2, 0}, {2, 0}}},
        {"channel1-1500", {{0, 0}, {0, 6}, {0, 0}, {0, 0}}},
        {"ducking-0-and-3", {{2, 2}, {0, 0}, {0, 0}, {2, 4}}},
        {"channel0-paused-no-ducking", {{1, 6}, {0, 0}, {2, 4}, {2, 4}}},
        {"paused-full-and-short", {{1, 4}, {1, 2}, {0, 0}, {0, 0}}},
        {"stopping-300-and-empty", {{3, 2}, {3, 0}, {0, 0}, {0, 0}}},
        {"over-full-counts", {{2, 9}, {0, 11}, {1, 8}, {3, 9}}},
        {"all-full", {{2, 8}, {2, 8}, {2, 8}, {2, 8}}},
    };
    std::vector<std::pair<std::string, Bytes>> seeds;
    for (const Case &c : cases) {
        Tail tail;
        for (const Channel &channel : c.channels) {
            tail.Byte(channel.status);
            tail.Byte(0); // a count from the edge table
            tail.Byte(static_cast<uint32_t>(channel.countIndex));
            tail.Wide(0xFFFFFF00u, 4); // nReadTotal near the wrap
            tail.Wide(0xFFFFFF00u, 4); // nWriteTotal
            tail.Wide(0, 4);           // pid
            tail.Byte(0);              // lock free
            tail.Wide(0, 2);           // samples: all from the generator
        }
        tail.Byte(2); // passes: 3
        seeds.emplace_back(c.name, tail.After({}));
    }
    return seeds;
}

// The racing fuzzer's scripts: the peer's stores of the unit tests' races
// (nSamples flipped under the take and under the append, a huge spaceCount
// stored while a writer waits) and the controllers' operations.
std::vector<std::pair<std::string, Bytes>> RacingSeeds()
{
    // Word indexes as the fuzzer lists them: 8 header words, then 14 a record.
    auto recordWord = [](int channel, int field) { return static_cast<uint32_t>(8 + channel * 14 + field); };
    constexpr int kNSamples = 3;
    constexpr int kSpaceCount = 9;
    struct Step {
        uint32_t kind;
        uint32_t edgeIndex; // into the fuzzer's edge table: 0 0, 4 100, 9 2048, 13 65535, 15 INT_MAX
    };
    struct Case {
        const char *name;
        int writerChannel;
        int passes; // 0: no mixer
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"flip-count-under-the-take", 0, 7, {{recordWord(1, kNSamples), 4}, {recordWord(1, kNSamples), 0}}},
        {"flip-count-under-the-append", 2, 0, {{recordWord(2, kNSamples), 0}, {recordWord(2, kNSamples), 13}}},
        {"huge-space-count", 1, 0, {{recordWord(1, kNSamples), 9}, {recordWord(1, kSpaceCount), 15}}},
        {"pause-and-resume", 3, 7, {{232, 3}, {233, 3}}},
        {"no-peer", 0, 7, {}},
    };
    std::vector<std::pair<std::string, Bytes>> seeds;
    for (const Case &c : cases) {
        Tail tail;
        tail.Byte(static_cast<uint32_t>(c.writerChannel));
        tail.Byte(0);         // frames of 1 sample
        tail.Wide(3000, 2);   // samples to write
        tail.Byte(static_cast<uint32_t>(c.passes == 0 ? 16 : c.passes - 1)); // 1 to 16 passes, or 17: none
        for (const Step &step : c.steps) {
            tail.Byte(step.kind);
            tail.Byte(1); // a value from the edge table
            tail.Byte(step.edgeIndex);
        }
        seeds.emplace_back(c.name, tail.After({}));
    }
    return seeds;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seed_corpus DIR\n");
        return 2;
    }
    const std::string root = argv[1];
    const std::pair<const char *, std::vector<std::pair<std::string, Bytes>>> sets[] = {
        {"riff_walk", RiffSeeds()}, {"pcm_converter", ConverterSeeds()}, {"mixer", MixerSeeds()},
        {"racing", RacingSeeds()}};
    mkdir(root.c_str(), 0755);
    for (const auto &[dir, seeds] : sets) {
        const std::string path = root + "/" + dir;
        mkdir(path.c_str(), 0755);
        for (const auto &[name, bytes] : seeds)
            if (!Write(path + "/" + name, bytes)) {
                std::fprintf(stderr, "fuzz_seed_corpus: cannot write %s/%s\n", path.c_str(), name.c_str());
                return 1;
            }
    }
    return 0;
}
