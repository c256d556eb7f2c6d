// The growing WAV file: valid after every append.
#include "child_process.h"
#include "sink.h"
#include "volume_control.h"
#include "wav_file.h"
#include "wav_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

TEST(WavFile, IsAValidWavAfterEveryAppend)
{
    const std::string dir = e2e::MakeTempDir("kmx-wav-test");
    const std::string path = dir + "/capture.wav";
    WavFile wav;
    ASSERT_TRUE(CreateWavFile(wav, path.c_str(), 11025, 2));
    std::vector<int16_t> all;
    for (int round = 0; round < 4; ++round) {
        const e2e::WavCapture capture = e2e::ReadWav(path);
        ASSERT_TRUE(capture.ok) << capture.error << " after " << round << " appends";
        EXPECT_EQ(capture.sampleRate, 11025u);
        EXPECT_EQ(capture.channels, 2u);
        EXPECT_EQ(capture.bitsPerSample, 16u);
        EXPECT_EQ(capture.samples, all);
        EXPECT_EQ(capture.fileSize, 44u + all.size() * 2);
        std::vector<int16_t> block(static_cast<size_t>(round * 37 + 2));
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<int16_t>(round * 1000 - static_cast<int>(i) * 311);
        ASSERT_TRUE(AppendWavSamples(wav, block.data(), block.size()));
        all.insert(all.end(), block.begin(), block.end());
    }
    CloseWavFile(wav);
    EXPECT_EQ(e2e::ReadWav(path).samples, all);
    e2e::RemoveTree(dir);
}

TEST(WavFile, ReportsAPathItCannotWrite)
{
    WavFile wav;
    EXPECT_FALSE(CreateWavFile(wav, "/nonexistent-dir/x.wav", 11025, 1));
    CloseWavFile(wav);
}

TEST(SinkRegistry, FindsSinksByTheWordBeforeTheColon)
{
    struct Case {
        const char *sinkChoice;
        const AoSinkType *type;
        const char *argument;
    };
    const Case cases[] = {
        {"wav:/tmp/a.wav", &kWavSinkType, "/tmp/a.wav"},
        {"wav:a:b", &kWavSinkType, "a:b"},
        {"wav", &kWavSinkType, ""},
        {"null", &kNullSinkType, ""},
        {"null:", &kNullSinkType, ""},
        {"wa:/x", nullptr, nullptr},
        {"wavx:/x", nullptr, nullptr},
        {"alsa:default", &kAlsaSinkType, "default"},
        {"alsa", &kAlsaSinkType, ""},
        {"alsa:hw:1,0", &kAlsaSinkType, "hw:1,0"},
        {"", nullptr, nullptr},
    };
    for (const Case &c : cases) {
        const char *argument = nullptr;
        EXPECT_EQ(FindSinkType(c.sinkChoice, &argument), c.type) << c.sinkChoice;
        if (c.type != nullptr) {
            EXPECT_STREQ(argument, c.argument) << c.sinkChoice;
        }
    }
}

TEST(Gain, ZeroDbIsExactAndOtherGainsRoundAndSaturate)
{
    std::vector<int16_t> in(65536), out(65536);
    for (int i = 0; i < 65536; ++i)
        in[static_cast<size_t>(i)] = static_cast<int16_t>(i - 32768);
    ApplyGain(in.data(), out.data(), 65536, GainQ16ForDb(0));
    EXPECT_EQ(out, in);
    ApplyGain(in.data(), out.data(), 65536, GainQ16ForDb(-60));
    EXPECT_EQ(out, std::vector<int16_t>(65536, 0)); // the lowest step mutes
    for (int db : {-59, -10, -6, 6, 30}) {
        const double factor = std::pow(10.0, db / 20.0);
        ApplyGain(in.data(), out.data(), 65536, GainQ16ForDb(db));
        for (size_t i = 0; i < in.size(); i += 97) {
            const double expected = std::clamp(in[i] * factor, -32768.0, 32767.0);
            ASSERT_NEAR(out[i], expected, 1.0) << db << " dB, sample " << in[i];
        }
    }
}

} // namespace
