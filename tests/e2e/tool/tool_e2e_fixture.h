// KMXTool against the real KMXService on the host MI_AO stand-in: the
// fixture and helpers that the tests of each command share.
#pragma once

#include "area_client.h"
#include "area_test.h"
#include "child_process.h"
#include "riff_bytes.h"
#include "service_under_test.h"
#include "tool_run.h"
#include "wav_reader.h"

#include "audio_area.h"
#include "channel_protocol.h"

#include <gtest/gtest.h>

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace tool_e2e {

using e2e::kTimeoutMs;
using e2e::ToolRun;
inline const std::string kUsage = "Usage:\n\t./KMXTool playwav 0 filename\n\t./KMXTool info\n\t./KMXTool stop 0\n"
                                  "\t./KMXTool pause 0\n\t./KMXTool resume 0\n\t./KMXTool setvol vol(0~100)\n\n";
inline const std::string kFail = "vemo playwav end(fail)\n";
inline const std::string kMono11025Line = "vemo playwav format[bits:16, chn:1, rate:11025]\n";

std::string ZeroInfoLine(int channel);
inline const std::string kZeroInfo = ZeroInfoLine(0) + ZeroInfoLine(1) + ZeroInfoLine(2) + ZeroInfoLine(3);

// Size of the "audio-manager" object, -1 when there is none.
long AreaObjectSize();
void SleepMs(int ms);
// The bytes of a 16-bit PCM WAV file of interleaved samples, with format tag `tag`.
std::string Wav16Bytes(uint32_t rate, uint16_t nChannels, const std::vector<int16_t> &samples, uint16_t tag = 1,
                       uint16_t bits = 16);
void WriteBytes(const std::string &path, const std::string &bytes);
using kmx_test::WriteBytes;
void WriteWav16(const std::string &path, uint32_t rate, uint16_t nChannels, const std::vector<int16_t> &samples,
                uint16_t tag = 1, uint16_t bits = 16);

// A pseudo-random 16-bit signal that starts with a sample other than 0, so
// that its start can be found in a capture.
std::vector<int16_t> NoiseSamples(size_t count);
std::vector<int16_t> Sine(double hz, double amplitude, uint32_t rate, double seconds, int nChannels);
// RMS level in dBFS of samples [from, from + count).
double RmsDb(const std::vector<int16_t> &samples, size_t from, size_t count);
// Where `expected` starts in `captured`: at its first sample other than 0.
// True when it is there whole, followed by nothing but zeros.
::testing::AssertionResult ComesOutExactly(const std::vector<int16_t> &captured, const std::vector<int16_t> &expected);

// "KMXTool arg arg...", for failure messages.
std::string Shown(const std::vector<std::string> &args);

// Everything read from `fd` until its last writer has gone (read fails or
// ends), then closes it: what a terminal showed a tool that has ended.
std::string ReadUntilClosed(int fd);

class ToolE2e : public e2e::AreaTest {
protected:
    ToolE2e() : AreaTest("kmx-tool-e2e") {}
    void TearDown() override
    {
        children_.clear(); // kills what still runs
        service_.reset();
        AreaTest::TearDown();
    }

    std::string CapturePath() const { return dir + "/handed.wav"; }
    std::string PlayedPath() const { return dir + "/played.wav"; }

    // Starts the service on the wav sink, `speed` times faster than real time,
    // and maps the area once it is initialised.
    void StartService(int speed);
    // SIGTERM; the captures are complete once it has ended.
    int StopService();

    e2e::ChildProcess &ToolInBackground(const std::vector<std::string> &args);
    // Starts KMXTool with stderr on `stderrFd` (a terminal, say) and stdout into `outPath`.
    e2e::ChildProcess &ToolWithStderr(const std::vector<std::string> &args, int stderrFd, const std::string &outPath);
    // Runs `command` with /bin/sh -c, KMX_TOOL naming the tool: for pipelines.
    e2e::ChildProcess &ShellInBackground(const std::string &command);
    ToolRun Finish(e2e::ChildProcess &child, int timeoutMs = kTimeoutMs) { return e2e::FinishTool(child, timeoutMs); }
    static ToolRun Tool(const std::vector<std::string> &args, int timeoutMs = kTimeoutMs)
    {
        return e2e::RunTool(args, timeoutMs);
    }

    std::string WriteFile(const std::string &name, uint32_t rate, uint16_t nChannels,
                          const std::vector<int16_t> &samples);

    ChannelRecord &Record(int channel) { return area->channel[channel]; }
    uint8_t Status(int channel) { return LoadStatus(Record(channel)); }
    uint32_t ReadTotal(int channel) { return LoadReadTotal(Record(channel)); }
    uint32_t WriteTotal(int channel) { return LoadWriteTotal(Record(channel)); }
    bool WaitUntilRead(int channel, uint32_t samples)
    {
        return e2e::WaitUntil([&] { return ReadTotal(channel) >= samples; }, kTimeoutMs);
    }

    std::deque<e2e::ChildProcess> children_;
    std::optional<e2e::ServiceUnderTest> service_;
};

} // namespace tool_e2e
