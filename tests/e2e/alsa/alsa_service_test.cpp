// KMXService playing through the alsa sink, with ALSA's configuration routing
// the PCMs into files: what arrives there is compared with the wav sink's
// captures of the same input, and the stderr lines of the sink choice read.
#include "case_name.h"
#include "area_client.h"
#include "area_test.h"
#include "child_process.h"
#include "service_under_test.h"
#include "wav_reader.h"

#include "mi_ao.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kLineTimeoutMs = 5000;
constexpr int kExitTimeoutMs = 10000;
constexpr size_t kBlock = 512;

std::vector<int16_t> Pattern(size_t count, uint32_t seed)
{
    std::vector<int16_t> samples(count);
    uint32_t state = seed;
    for (int16_t &sample : samples) {
        state = state * 1664525u + 1013904223u;
        sample = static_cast<int16_t>(state >> 16);
    }
    samples[0] = 32767; // the extremes, where the gain saturates or rounds
    samples[1] = -32768;
    return samples;
}

std::vector<int16_t> ReadRaw(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

int CountLinesWith(const std::string &text, const std::string &part)
{
    std::istringstream lines(text);
    int count = 0;
    for (std::string line; std::getline(lines, line);)
        count += line.find(part) != std::string::npos ? 1 : 0;
    return count;
}

struct Playback {
    std::string stderrText;
    int exitStatus = -1;
};

class AlsaServiceTest : public e2e::AreaTest {
protected:
    AlsaServiceTest() : AreaTest("kmx-alsa-e2e") {}

    // ALSA's test configuration, plus a "default" PCM writing into `file`
    // when one is given.
    std::string AlsaConfig(const std::string &defaultFile = "") const
    {
        if (defaultFile.empty())
            return KMX_TEST_ALSA_CONFIG;
        const std::string extra = dir + "/default.conf";
        std::ofstream(extra) << "pcm.default { type file; slave.pcm { type null }; file \"" << defaultFile
                             << "\"; format raw }\n";
        return std::string(KMX_TEST_ALSA_CONFIG) + ":" + extra;
    }

    // Runs the service with `env`, writes `samples` into channel 0 (with a
    // pause of `gapMs` after the first half has been mixed), waits until the
    // mixer has taken everything and stops the service.
    Playback Play(std::vector<std::string> env, const std::vector<int16_t> &samples,
                  std::optional<int32_t> volumeDb = std::nullopt, int gapMs = 0)
    {
        Playback result;
        env.push_back("MI_AO_CONTROL=" + controlName);
        e2e::ServiceOptions options;
        options.env = env;
        e2e::ServiceUnderTest service;
        EXPECT_TRUE(e2e::StartService(service, options));
        EXPECT_EQ(e2e::ReadLines(service, e2e::kStartLines.size(), kLineTimeoutMs), e2e::kStartLines);
        AudioArea *mapped = e2e::WaitForInitialisedArea(kLineTimeoutMs);
        EXPECT_NE(mapped, nullptr);
        if (mapped == nullptr)
            return result;
        // After InitAO, which sets the service's own starting volume.
        if (volumeDb) {
            EXPECT_EQ(MI_AO_SetVolume(0, 0, *volumeDb, 0), 0);
        }
        const auto drained = [&] { return mapped->channel[0].nSamples == 0; };
        for (size_t at = 0; at < samples.size(); at += kBlock) {
            if (gapMs > 0 && at == samples.size() / 2 / kBlock * kBlock) {
                EXPECT_TRUE(e2e::WaitUntil(drained, 5000));
                std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
            }
            EXPECT_TRUE(e2e::WriteSamples(*mapped, 0, samples.data() + at, std::min(kBlock, samples.size() - at), 5000));
        }
        EXPECT_TRUE(e2e::WaitUntil(drained, 5000));
        e2e::UnmapArea(mapped);
        result.exitStatus = e2e::StopService(service, SIGINT, kExitTimeoutMs).status;
        result.stderrText = e2e::ReadStderr(service);
        return result;
    }
};

struct MatchCase {
    const char *name;
    std::optional<int32_t> volumeDb; // none: the service's own -10 dB
    const char *pcm;                 // the test configuration's PCM, given FILE
};

// Names the case in test listings instead of dumping its bytes.
using kmx_test::PrintTo;

class AlsaMatchTest : public AlsaServiceTest, public ::testing::WithParamInterface<MatchCase> {};

// The wav sink keeps what the service hands over (before the volume) and
// MI_AO_PLAYED what the device plays (after it); ALSA gets the latter.
TEST_P(AlsaMatchTest, WhatAlsaGetsIsWhatTheDevicePlaysBitForBit)
{
    const MatchCase &match = GetParam();
    const std::vector<int16_t> input = Pattern(6000, 7);
    const std::string handedPath = dir + "/handed.wav";
    const std::string playedPath = dir + "/played.wav";
    const std::string rawPath = dir + "/alsa.raw";

    const Playback wav = Play({"MI_AO_SINK=wav:" + handedPath, "MI_AO_PLAYED=" + playedPath, "MI_AO_SPEED=4"},
                              input, match.volumeDb);
    ASSERT_EQ(wav.exitStatus, 0) << wav.stderrText;
    const Playback alsa = Play({"MI_AO_SINK=alsa:" + std::string(match.pcm) + ":FILE=" + rawPath,
                                "ALSA_CONFIG_PATH=" + AlsaConfig()},
                               input, match.volumeDb);
    ASSERT_EQ(alsa.exitStatus, 0) << alsa.stderrText;
    // Underruns are left uncounted here: a busy machine may cause one on the
    // paced route, and the file gets every frame all the same.
    EXPECT_NE(alsa.stderrText.find("6000 frames played"), std::string::npos) << alsa.stderrText;

    const e2e::WavCapture handed = e2e::ReadWav(handedPath);
    const e2e::WavCapture played = e2e::ReadWav(playedPath);
    ASSERT_TRUE(handed.ok) << handed.error;
    ASSERT_TRUE(played.ok) << played.error;
    ASSERT_EQ(handed.samples, input);
    const std::vector<int16_t> raw = ReadRaw(rawPath);
    EXPECT_EQ(raw, played.samples);
    if (match.volumeDb == 0) {
        EXPECT_EQ(raw, handed.samples);
    } else {
        EXPECT_NE(raw, handed.samples);
    }
}

INSTANTIATE_TEST_SUITE_P(Routes, AlsaMatchTest,
                         ::testing::Values(MatchCase{"ServiceVolumeIntoFile", std::nullopt, "kmxfile"},
                                           MatchCase{"ZeroDbIntoFile", 0, "kmxfile"},
                                           MatchCase{"Minus25DbThroughPacedDevice", -25, "kmxpacedfile"}),
                         kmx_test::CaseName());

struct ChoiceCase {
    const char *name;
    const char *sink;         // MI_AO_SINK, null: unset; "@FILE" stands for the output file
    bool defaultPcm;          // the configuration has a "default" PCM
    const char *speed;        // MI_AO_SPEED, null: unset
    const char *expectedLine; // a part of one stderr line; null: none but the closing line
    int lines;                // stderr lines of the stand-in, the closing one included
    bool intoFile;            // the samples arrive in the file
};

// Names the case in test listings instead of dumping its bytes.

class AlsaChoiceTest : public AlsaServiceTest, public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(AlsaChoiceTest, OneLineSaysWhichSinkPlays)
{
    const ChoiceCase &choice = GetParam();
    const std::string file = dir + "/out.raw";
    std::vector<std::string> env = {"ALSA_CONFIG_PATH=" + AlsaConfig(choice.defaultPcm ? file : ""),
                                    "MI_AO_PLAYED"};
    if (choice.sink == nullptr) {
        env.emplace_back("MI_AO_SINK");
    } else {
        std::string sink = choice.sink;
        if (const size_t at = sink.find("@FILE"); at != std::string::npos)
            sink.replace(at, 5, file);
        env.push_back("MI_AO_SINK=" + sink);
    }
    env.push_back(choice.speed != nullptr ? std::string("MI_AO_SPEED=") + choice.speed : "MI_AO_SPEED");
    const std::vector<int16_t> input = Pattern(3000, 3);

    const Playback run = Play(env, input, 0);
    ASSERT_EQ(run.exitStatus, 0) << run.stderrText;
    if (choice.expectedLine != nullptr) {
        EXPECT_EQ(CountLinesWith(run.stderrText, choice.expectedLine), 1) << run.stderrText;
    }
    // libasound's own diagnostics are folded into the stand-in's lines.
    EXPECT_EQ(CountLinesWith(run.stderrText, "ALSA lib"), 0) << run.stderrText;
    EXPECT_EQ(CountLinesWith(run.stderrText, "mi_ao: "), choice.lines) << run.stderrText;
    EXPECT_NE(run.stderrText.find("3000 frames played"), std::string::npos) << run.stderrText;
    if (choice.intoFile) {
        EXPECT_EQ(ReadRaw(file), input);
    } else {
        EXPECT_EQ(access(file.c_str(), F_OK), -1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sinks, AlsaChoiceTest,
    ::testing::Values(
        ChoiceCase{.name = "UnsetWithoutDefaultPcm",
                   .sink = nullptr,
                   .defaultPcm = false,
                   .speed = nullptr,
                   .expectedLine = "MI_AO_SINK is not set and the ALSA PCM \"default\" did not open",
                   .lines = 2,
                   .intoFile = false},
        ChoiceCase{
            .name = "UnsetWithDefaultPcm",
            .sink = nullptr,
            .defaultPcm = true,
            .speed = nullptr,
            .expectedLine =
                "MI_AO_SINK is not set: playing through the ALSA PCM \"default\" (MI_AO_SINK=alsa:PCM, wav:PATH or "
                "null chooses another sink)",
            .lines = 2,
            .intoFile = true},
        ChoiceCase{.name = "BareAlsaMeansDefault",
                   .sink = "alsa",
                   .defaultPcm = true,
                   .speed = nullptr,
                   .expectedLine = nullptr,
                   .lines = 1,
                   .intoFile = true},
        // The sink's reason, then the fallback.
        ChoiceCase{.name = "UnknownPcm",
                   .sink = "alsa:nosuch",
                   .defaultPcm = true,
                   .speed = nullptr,
                   .expectedLine = "the ALSA PCM \"nosuch\" did not open",
                   .lines = 3,
                   .intoFile = false},
        ChoiceCase{.name = "SpeedIgnored",
                   .sink = "alsa:kmxfile:FILE=@FILE",
                   .defaultPcm = false,
                   .speed = "3",
                   .expectedLine = "MI_AO_SPEED=3 is ignored: the alsa sink plays at its device's own pace",
                   .lines = 2,
                   .intoFile = true}),
    kmx_test::CaseName());

// The service disables the output after a second without samples: the PCM is
// drained then and prepared again, so the silence is no underrun.
TEST_F(AlsaServiceTest, ASilenceLongerThanTheIdleSecondCountsNoUnderrun)
{
    const std::string rawPath = dir + "/paced.raw";
    const std::vector<int16_t> input = Pattern(8000, 5);
    const Playback run = Play({"MI_AO_SINK=alsa:kmxpacedfile:FILE=" + rawPath, "ALSA_CONFIG_PATH=" + AlsaConfig()},
                              input, 0, 2000);
    ASSERT_EQ(run.exitStatus, 0) << run.stderrText;
    EXPECT_NE(run.stderrText.find("8000 frames played, 0 underruns"), std::string::npos) << run.stderrText;
    EXPECT_EQ(ReadRaw(rawPath), input);
}

} // namespace
