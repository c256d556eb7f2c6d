// Byte fixtures of RIFF/WAVE files, built in the tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

Bytes Le16(uint16_t value);
Bytes Le32(uint32_t value);
Bytes Text(const char *text); // the characters, without the terminating zero
Bytes Join(std::initializer_list<Bytes> parts);
// count bytes 0, 1, 2, ... (mod 251, so that blocks differ)
Bytes Ramp(size_t count, uint8_t start = 0);

// A chunk: identifier, size field (the body's size unless given), body, and
// the padding byte of an odd-sized body when `pad` is true.
Bytes Chunk(const char *id, const Bytes &body, std::optional<uint32_t> sizeField = {}, bool pad = false);

// The 16 bytes of a format chunk body, followed by `extra` (cbSize and beyond).
Bytes FormatBody(uint16_t tag, uint16_t nChannels, uint32_t rate, uint16_t bits, const Bytes &extra = {});

// The 40-byte body of an extensible format chunk with the WAVE sub-format `subTag`.
Bytes ExtensibleBody(uint16_t nChannels, uint32_t rate, uint16_t bits, uint16_t subTag);

// "RIFF", the size of the rest, "WAVE", then the chunks.
Bytes Wave(std::initializer_list<Bytes> chunks);

// Writes the bytes to a new file in the test's temporary directory; returns its path.
std::string WriteTempFile(const Bytes &bytes);

// Runs PlayWav on the bytes (written to a file) and returns what it printed.
struct PlayOutcome {
    int result;
    std::string out;
    std::string err;
};
PlayOutcome PlayBytes(const Bytes &bytes, int channel = 0);
PlayOutcome PlayPath(const std::string &path, int channel = 0);
// The same, the bytes read from a pipe that another thread fills: a path of
// /dev/fd, or "-" with the pipe as standard input.
enum class PipeNaming { DevFd, Stdin };
PlayOutcome PlayThroughPipe(const Bytes &bytes, PipeNaming naming = PipeNaming::DevFd, int channel = 0);

// Names parameterised tests after their case's `name`.
struct CaseName {
    template <class Param>
    std::string operator()(const testing::TestParamInfo<Param> &info) const
    {
        return info.param.name;
    }
};
