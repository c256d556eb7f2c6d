// What the fault and soak tests share: a private capture directory, the real
// KMXService on the wav sink, KMXTool runs in the background, WAV files of
// known samples, and clean-up that kills whatever still runs and removes the
// shared objects, also when a test fails.
#pragma once

#include "area_client.h"
#include "area_test.h"
#include "case_name.h"
#include "child_process.h"
#include "service_under_test.h"
#include "tool_run.h"
#include "wav_reader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace fault {

using e2e::kTimeoutMs;
using e2e::ToolRun;
using kmx_test::CaseName;
// libKMX gives up a wait after this long without a mixer pass.
inline constexpr int kGiveUpMs = 3000;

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

// What a lock holder records as the channel's pid: kOwnPid for its own.
inline constexpr int32_t kOwnPid = -1;
// How long a lock holder holds the lock: kForGood, until it is killed.
inline constexpr int kForGood = -1;

// A child process that takes `channel`'s lockSem as a writer would, stores
// `recordedPid` beside it, posts it again after `holdMs` (unless kForGood)
// and then waits to be killed, alive all the while. Returns its pid once it
// holds the lock, -1 when it could not.
pid_t StartLockHolder(AudioArea &area, int channel, int32_t recordedPid = kOwnPid, int holdMs = kForGood);

// That `captured` holds `base` back to back (found by its first `window`
// samples) and, added on top of it, `other` whole, once and alone; `baseName`
// and `otherName` name the two streams in the failure messages.
::testing::AssertionResult PlaysOnTopOf(const std::vector<int16_t> &captured, const std::vector<int16_t> &base,
                                        size_t window, const std::vector<int16_t> &other, const std::string &baseName,
                                        const std::string &otherName);

class ProcessRig : public e2e::AreaTest {
protected:
    ProcessRig() : AreaTest("kmx-fault") {}
    void TearDown() override;

    // The options of a service on the wav sink that captures `name`-handed.wav
    // and `name`-played.wav in the test's directory.
    e2e::ServiceOptions WavSink(int speed, const std::string &name = "service") const;
    // The options of a service on the null sink.
    static e2e::ServiceOptions NullSink()
    {
        e2e::ServiceOptions options;
        options.sink = "null";
        return options;
    }
    // Starts KMXService with `options` and reads nothing yet.
    e2e::ServiceUnderTest &StartServiceWith(const e2e::ServiceOptions &options);
    // Starts KMXService on the wav sink and waits for its mixer.
    e2e::ServiceUnderTest &StartService(int speed, const std::string &name = "service");
    // SIGTERM, then its lines until it exits; returns its stdout.
    std::vector<std::string> StopService(e2e::ServiceUnderTest &service, int *status);

    e2e::ChildProcess &Tool(const std::vector<std::string> &args);
    // Reads the tool's output until it exits (at most `timeoutMs`).
    ToolRun Finish(e2e::ChildProcess &tool, int timeoutMs = kTimeoutMs) { return e2e::FinishTool(tool, timeoutMs); }
    static ToolRun RunTool(const std::vector<std::string> &args, int timeoutMs = kTimeoutMs)
    {
        return e2e::RunTool(args, timeoutMs);
    }

    std::string WavFile(const std::string &name, const std::vector<int16_t> &samples);
    // Plays a second of noise (from `seed`) through playwav on `channel`,
    // stops `service`, and expects what the device was handed to be exactly
    // that noise.
    void PlayASongAndStop(e2e::ServiceUnderTest &service, int channel, uint32_t seed);
    std::string Path(const std::string &name) const { return dir + "/" + name; }
    e2e::WavCapture Handed(const std::string &service = "service") const;
    e2e::WavCapture Played(const std::string &service = "service") const;

    ChannelRecord &Record(int channel) { return area->channel[channel]; }
    uint32_t ReadTotal(int channel);
    uint32_t WriteTotal(int channel);

    std::deque<e2e::ServiceUnderTest> services;
    std::deque<e2e::ChildProcess> children;
};

} // namespace fault
