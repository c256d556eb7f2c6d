// Byte fixtures of RIFF/WAVE files, built in the tests.
#pragma once

#include "case_name.h"
#include "riff_bytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using kmx_test::Bytes;
using kmx_test::Chunk;
using kmx_test::ExtensibleBody;
using kmx_test::FormatBody;
using kmx_test::Join;
using kmx_test::Le16;
using kmx_test::Le32;
using kmx_test::Ramp;
using kmx_test::Text;
using kmx_test::Wave;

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

using kmx_test::CaseName;
