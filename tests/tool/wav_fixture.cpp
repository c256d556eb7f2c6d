#include "wav_fixture.h"
#include "output_capture.h"

#include "wav_player.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>

Bytes Le16(uint16_t value) { return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)}; }

Bytes Le32(uint32_t value)
{
    return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
            static_cast<uint8_t>(value >> 24)};
}

Bytes Text(const char *text) { return Bytes(text, text + std::strlen(text)); }

Bytes Join(std::initializer_list<Bytes> parts)
{
    Bytes joined;
    for (const Bytes &part : parts)
        joined.insert(joined.end(), part.begin(), part.end());
    return joined;
}

Bytes Ramp(size_t count, uint8_t start)
{
    Bytes bytes(count);
    for (size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<uint8_t>((start + i) % 251);
    return bytes;
}

Bytes Chunk(const char *id, const Bytes &body, std::optional<uint32_t> sizeField, bool pad)
{
    Bytes chunk = Join({Bytes(id, id + 4), Le32(sizeField.value_or(static_cast<uint32_t>(body.size()))), body});
    if (pad && body.size() % 2 == 1)
        chunk.push_back(0);
    return chunk;
}

Bytes FormatBody(uint16_t tag, uint16_t nChannels, uint32_t rate, uint16_t bits, const Bytes &extra)
{
    auto blockAlign = static_cast<uint16_t>(nChannels * bits / 8);
    return Join({Le16(tag), Le16(nChannels), Le32(rate), Le32(rate * blockAlign), Le16(blockAlign), Le16(bits),
                 extra});
}

Bytes ExtensibleBody(uint16_t nChannels, uint32_t rate, uint16_t bits, uint16_t subTag)
{
    const Bytes guidTail = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    Bytes extra = Join({Le16(22), Le16(bits), Le32(3), Le32(subTag), guidTail});
    return FormatBody(0xFFFE, nChannels, rate, bits, extra);
}

Bytes Wave(std::initializer_list<Bytes> chunks)
{
    Bytes body = Text("WAVE");
    for (const Bytes &chunk : chunks)
        body.insert(body.end(), chunk.begin(), chunk.end());
    return Join({Text("RIFF"), Le32(static_cast<uint32_t>(body.size())), body});
}

std::string WriteTempFile(const Bytes &bytes)
{
    std::string path = testing::TempDir() + "kmx_tool_XXXXXX";
    int fd = mkstemp(path.data());
    EXPECT_GE(fd, 0);
    if (fd >= 0) {
        EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        close(fd);
    }
    return path;
}

PlayOutcome PlayPath(const std::string &path, int channel)
{
    kmx_test::CaptureStdout();
    int result = PlayWav(channel, path.c_str());
    fflush(stdout);
    return {result, kmx_test::CapturedStdout()};
}

PlayOutcome PlayBytes(const Bytes &bytes, int channel)
{
    std::string path = WriteTempFile(bytes);
    PlayOutcome outcome = PlayPath(path, channel);
    unlink(path.c_str());
    return outcome;
}
