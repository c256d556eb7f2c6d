// What the stream tests share: the test's own area, directory and volume
// object; the sink a case names (the alsa sink through the test's ALSA
// configuration); KMXService with its played capture and underrun log, and
// KMXTool playbacks; the tone that marks each channel's stream.
#pragma once

#include "area_client.h"
#include "area_test.h"
#include "riff_bytes.h"
#include "service_under_test.h"
#include "tool_run.h"
#include "writer_watch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <string>

namespace streams {

// Longer than the other e2e tests' waits: four converting clients at once.
inline constexpr int kTimeoutMs = e2e::kTimeoutMs * 3 / 2;
inline constexpr uint32_t kFileRate = 44100;
inline constexpr uint32_t kAreaRate = 11025;
inline constexpr size_t kWindow = 55; // 5 ms at 11025 Hz
inline constexpr double kTones[4] = {3000, 3400, 3800, 4200};

// `seconds` of 44.1 kHz stereo 16-bit data, the tone in both channels at -26 dBFS.
kmx_test::Bytes ToneData(double frequency, double seconds);
// The header of a 44.1 kHz stereo 16-bit WAV file of `dataBytes`.
kmx_test::Bytes ToneHeader(uint32_t dataBytes);

// Says on stdout which of a channel's holes were its writer's or the
// load's (the mixer's fail the test).
void SayWhoseHoles(int channel, const e2e::StreamVerdict &verdict);

class StreamTest : public e2e::AreaTest {
protected:
    explicit StreamTest(const char *name) : AreaTest(name) {}

    // Sets the test up for a case on the alsa sink (`alsa`) or another.
    void SetUpSink(bool alsa);
    void TearDown() override;

    std::string PlayedPath() const { return dir + "/played.wav"; }
    std::string UnderrunLogPath() const { return dir + "/underruns.log"; }

    // Starts KMXService on `sink` with the played capture and the underrun
    // log, waits for its mixer and maps the area.
    e2e::ServiceUnderTest &StartService(const std::string &sink);
    e2e::ChildProcess &Playwav(int channel, const std::string &file);

    std::deque<e2e::ServiceUnderTest> services;
    std::deque<e2e::ChildProcess> tools;
};

} // namespace streams
