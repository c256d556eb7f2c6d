// The bytes of RIFF/WAVE files, built in the tests and the fuzzers' seeds:
// chunks, format bodies and the file around them, little-endian throughout.
//   Wave({Chunk("fmt ", FormatBody(1, 2, 44100, 16)), Chunk("data", Samples16(pcm))})
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace kmx_test {

using Bytes = std::vector<uint8_t>;

inline Bytes Le16(uint16_t value) { return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)}; }

inline Bytes Le32(uint32_t value)
{
    return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
            static_cast<uint8_t>(value >> 24)};
}

// The characters, without the terminating zero.
inline Bytes Text(const char *text) { return Bytes(text, text + std::strlen(text)); }

inline Bytes Join(std::initializer_list<Bytes> parts)
{
    Bytes joined;
    for (const Bytes &part : parts)
        joined.insert(joined.end(), part.begin(), part.end());
    return joined;
}

// `count` bytes start, start + 1, ... (mod 251, so that blocks differ).
inline Bytes Ramp(size_t count, uint8_t start = 0)
{
    Bytes bytes(count);
    for (size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<uint8_t>((start + i) % 251);
    return bytes;
}

// 16-bit samples as the data chunk holds them.
inline Bytes Samples16(const std::vector<int16_t> &samples)
{
    Bytes bytes;
    bytes.reserve(samples.size() * 2);
    for (const int16_t sample : samples) {
        const Bytes two = Le16(static_cast<uint16_t>(sample));
        bytes.insert(bytes.end(), two.begin(), two.end());
    }
    return bytes;
}

// A chunk: identifier, size field (the body's size unless given), body, and
// the padding byte of an odd-sized body when `pad` is true.
inline Bytes Chunk(const char *id, const Bytes &body, std::optional<uint32_t> sizeField = {}, bool pad = false)
{
    Bytes chunk = Join({Bytes(id, id + 4), Le32(sizeField.value_or(static_cast<uint32_t>(body.size()))), body});
    if (pad && body.size() % 2 == 1)
        chunk.push_back(0);
    return chunk;
}

// The 16 bytes of a format chunk body, followed by `extra` (cbSize and beyond);
// each sample takes whole bytes in the block.
inline Bytes FormatBody(uint16_t tag, uint16_t nChannels, uint32_t rate, uint16_t bits, const Bytes &extra = {})
{
    auto blockAlign = static_cast<uint16_t>(nChannels * ((bits + 7) / 8));
    return Join({Le16(tag), Le16(nChannels), Le32(rate), Le32(rate * blockAlign), Le16(blockAlign), Le16(bits),
                 extra});
}

// The 40-byte body of an extensible format chunk with the WAVE sub-format
// `subTag`, every bit valid.
inline Bytes ExtensibleBody(uint16_t nChannels, uint32_t rate, uint16_t bits, uint16_t subTag,
                            uint32_t channelMask = 3)
{
    const Bytes guidTail = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    const Bytes extra = Join({Le16(22), Le16(bits), Le32(channelMask), Le32(subTag), guidTail});
    return FormatBody(0xFFFE, nChannels, rate, bits, extra);
}

// "RIFF", the size of the rest, "WAVE", then the chunks.
inline Bytes Wave(std::initializer_list<Bytes> chunks)
{
    Bytes body = Text("WAVE");
    for (const Bytes &chunk : chunks)
        body.insert(body.end(), chunk.begin(), chunk.end());
    return Join({Text("RIFF"), Le32(static_cast<uint32_t>(body.size())), body});
}

// A canonical 44-byte-header PCM file of 16-bit samples.
inline Bytes PcmWave16(uint32_t rate, uint16_t nChannels, const std::vector<int16_t> &samples)
{
    return Wave({Chunk("fmt ", FormatBody(1, nChannels, rate, 16)), Chunk("data", Samples16(samples))});
}

inline std::string AsString(const Bytes &bytes) { return std::string(bytes.begin(), bytes.end()); }

inline void WriteBytes(const std::string &path, const Bytes &bytes)
{
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

} // namespace kmx_test
