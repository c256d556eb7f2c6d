// What the fault and soak tests share: a private capture directory, the real
// KMXService on the wav sink, KMXTool runs in the background, WAV files of
// known samples, and clean-up that kills whatever still runs and removes the
// shared objects, also when a test fails.
#pragma once

#include "area_client.h"
#include "area_test.h"
#include "child_process.h"
#include "wav_reader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace fault {

inline constexpr int kTimeoutMs = 10000;
// libKMX gives up a wait after this long without a mixer pass.
inline constexpr int kGiveUpMs = 3000;

struct ToolRun {
    int status;      // exit status, -signal, or e2e::kStillRunning
    std::string out; // stdout
    std::string err; // stderr
    int64_t elapsedMs;
};

// Pseudo-random samples in [-amplitude, amplitude], none of them 0, so that a
// stretch of them is found in a capture at exactly one place.
std::vector<int16_t> Noise(size_t count, uint32_t seed, int32_t amplitude = 32767);

// A 16-bit PCM mono WAV file at 11025 Hz: the area's own format, which libKMX
// passes through bit for bit.
void WriteMonoWav(const std::string &path, const std::vector<int16_t> &samples);

// Where `needle`'s first `window` samples occur in `haystack` at or after
// `from`; -1 when nowhere.
long Find(const std::vector<int16_t> &haystack, const std::vector<int16_t> &needle, size_t window, size_t from = 0);

int64_t NowMs();

// Names parameterised tests after their case's `name`.
struct CaseName {
    template <class Param>
    std::string operator()(const testing::TestParamInfo<Param> &info) const
    {
        return info.param.name;
    }
};

class ProcessRig : public e2e::AreaTest {
protected:
    ProcessRig() : AreaTest("kmx-fault") {}
    void TearDown() override;

    // Starts KMXService on the wav sink (captures `name`-handed.wav and
    // `name`-played.wav in the test's directory) and waits for its mixer.
    e2e::ChildProcess &StartService(int speed, const std::string &name = "service");
    // SIGTERM, then its lines until it exits; returns its stdout.
    std::vector<std::string> StopService(e2e::ChildProcess &service, int *status);

    e2e::ChildProcess &Tool(const std::vector<std::string> &args);
    // Reads the tool's output until it exits (at most `timeoutMs`).
    ToolRun Finish(e2e::ChildProcess &tool, int timeoutMs = kTimeoutMs);
    ToolRun RunTool(const std::vector<std::string> &args, int timeoutMs = kTimeoutMs);

    std::string WavFile(const std::string &name, const std::vector<int16_t> &samples);
    std::string Path(const std::string &name) const { return dir + "/" + name; }
    e2e::WavCapture Handed(const std::string &service = "service") const;
    e2e::WavCapture Played(const std::string &service = "service") const;

    ChannelRecord &Record(int channel) { return area->channel[channel]; }
    uint32_t ReadTotal(int channel);
    uint32_t WriteTotal(int channel);

    std::deque<e2e::ChildProcess> children;
    std::deque<int64_t> startedMs; // when each child was started
};

} // namespace fault
