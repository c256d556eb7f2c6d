// The growing WAV file: valid at every moment, holding samples back for at
// most the hold time, whole after a flush or the close.
#include "child_process.h"
#include "sink.h"
#include "volume_control.h"
#include "wav_file.h"
#include "wav_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// The steps of 311 wrap around in int16_t: with seed 0, index 106 gives -32966, stored as 32570.
// The seed shifts the whole pattern, so blocks with different seeds differ.
std::vector<int16_t> Block(size_t count, int seed)
{
    std::vector<int16_t> block(count);
    for (size_t i = 0; i < count; ++i)
        block[i] = static_cast<int16_t>(seed * 1000 - static_cast<int>(i) * 311);
    return block;
}

// The file is a valid WAV whose samples are the first `written` of `all`,
// and its sizes match its length.
void ExpectWritten(const std::string &path, const std::vector<int16_t> &all, size_t written, const char *when)
{
    // Adds the stage's name to a failure message, since one test calls this several times.
    SCOPED_TRACE(when);
    const e2e::WavCapture capture = e2e::ReadWav(path);
    ASSERT_TRUE(capture.ok) << capture.error;
    EXPECT_EQ(capture.sampleRate, 11025u);
    EXPECT_EQ(capture.channels, 2u);
    EXPECT_EQ(capture.bitsPerSample, 16u);
    EXPECT_EQ(capture.fileSize, 44u + capture.samples.size() * 2);
    // Must come before the range below, which would otherwise run past the end of all.
    ASSERT_LE(written, all.size());
    EXPECT_EQ(capture.samples, std::vector<int16_t>(all.begin(), all.begin() + static_cast<long>(written)));
}

struct WavFileTest : ::testing::Test {
    std::string dir = e2e::MakeTempDir("kmx-wav-test");
    // Built from dir, so it has to be declared after it: members are initialised in order of
    // declaration.
    std::string path = dir + "/capture.wav";
    WavFile wav{};
    std::vector<int16_t> all;

    void SetUp() override { ASSERT_TRUE(CreateWavFile(wav, path.c_str(), 11025, 2)); }
    void TearDown() override
    {
        // Also runs after a test that closed the file itself, so closing twice has to work.
        CloseWavFile(wav);
        e2e::RemoveTree(dir);
    }
    // Records in all whatever was handed over, whether written or still held, so a test can state
    // how long a prefix must be on disk.
    void Append(size_t count, int64_t nowNs)
    {
        const std::vector<int16_t> block = Block(count, static_cast<int>(all.size() % 7));
        ASSERT_TRUE(AppendWavSamples(wav, block.data(), block.size(), nowNs));
        all.insert(all.end(), block.begin(), block.end());
    }
};

// Time reaches the file only as the nowNs argument, so the test can stop one nanosecond short of
// the limit without sleeping.
TEST_F(WavFileTest, HoldsSamplesUntilTheyHaveWaitedTheHoldTime)
{
    ExpectWritten(path, all, 0, "created");
    Append(2048, 0);
    Append(2048, kWavHoldNs - 1);
    ExpectWritten(path, all, 0, "just under the hold time");
    Append(2, kWavHoldNs); // the oldest has waited long enough: all of it goes
    ExpectWritten(path, all, all.size(), "at the hold time");
    Append(100, kWavHoldNs + 1); // the clock starts again at the next held sample
    // This piece has been held since kWavHoldNs + 1, so its age is kWavHoldNs - 1 and it stays.
    // The 4098 samples on disk are the earlier 2048 + 2048 + 2.
    Append(100, 2 * kWavHoldNs);
    ExpectWritten(path, all, 4098, "a new piece held");
    Append(100, 2 * kWavHoldNs + 1);
    ExpectWritten(path, all, all.size(), "that piece's hold time");
}

// Every append happens at time 0, so the hold time plays no part and only the space in the buffer
// decides.
TEST_F(WavFileTest, AFullBufferIsWrittenAtOnceAndALargerAppendGoesStraightThrough)
{
    const size_t bufferSamples = kWavHeldBytes / 2;
    Append(bufferSamples - 10, 0);
    ExpectWritten(path, all, 0, "almost full");
    Append(10, 0);
    ExpectWritten(path, all, all.size(), "exactly full");
    Append(30, 0);
    // Together they would be 25 samples more than the buffer takes.
    Append(bufferSamples - 5, 0); // does not fit beside the 30: they go, and it is held
    ExpectWritten(path, all, all.size() - (bufferSamples - 5), "one that does not fit");
    // The held samples must go out ahead of this block, or the file would be out of order.
    Append(3 * bufferSamples + 1, 0);
    ExpectWritten(path, all, all.size(), "one larger than the buffer");
}

TEST_F(WavFileTest, FlushAndCloseWriteWhatIsHeld)
{
    Append(37, 0);
    Append(75, 0);
    ExpectWritten(path, all, 0, "held");
    ASSERT_TRUE(FlushWavFile(wav));
    ExpectWritten(path, all, all.size(), "flushed");
    ASSERT_TRUE(FlushWavFile(wav)); // nothing held: nothing written
    ExpectWritten(path, all, all.size(), "flushed again");
    Append(1001, 0);
    ASSERT_TRUE(CloseWavFile(wav));
    ExpectWritten(path, all, all.size(), "closed");
}

TEST(WavFile, ReportsAPathItCannotWrite)
{
    WavFile wav;
    EXPECT_FALSE(CreateWavFile(wav, "/nonexistent-dir/x.wav", 11025, 1));
    // A failed create has to leave wav in a state that can still be closed.
    CloseWavFile(wav);
}

TEST(SinkRegistry, FindsSinksByTheWordBeforeTheColon)
{
    struct Case {
        const char *sinkChoice;
        const AoSinkType *type;
        const char *argument;
    };
    // Only the first colon separates: "alsa:hw:1,0" keeps "hw:1,0" as its argument. The word must
    // match in full, so neither "wa" nor "wavx" finds the wav sink.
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
        // With no sink found, the argument is left unchecked.
        if (c.type != nullptr) {
            EXPECT_STREQ(argument, c.argument) << c.sinkChoice;
        }
    }
}

TEST(Gain, ZeroDbIsExactAndOtherGainsRoundAndSaturate)
{
    // Room for every int16_t value once, from -32768 to 32767.
    std::vector<int16_t> in(65536), out(65536);
    for (int i = 0; i < 65536; ++i)
        in[static_cast<size_t>(i)] = static_cast<int16_t>(i - 32768);
    ApplyGain(in.data(), out.data(), 65536, GainQ16ForDb(0));
    EXPECT_EQ(out, in);
    ApplyGain(in.data(), out.data(), 65536, GainQ16ForDb(-60));
    EXPECT_EQ(out, std::vector<int16_t>(65536, 0)); // the lowest step mutes
    // Outside the settable steps, as inside them.
    EXPECT_EQ(GainQ16ForDb(-61), 0);
    // Gains are fixed point with 65536 standing for 1.0. 31 dB, one above the highest settable
    // step, is still computed, about 35.5 times, and not held at 30.
    EXPECT_EQ(GainQ16ForDb(31), std::llround(65536.0 * std::pow(10.0, 31 / 20.0)));
    for (int db : {-59, -10, -6, 6, 30}) {
        const double factor = std::pow(10.0, db / 20.0);
        ApplyGain(in.data(), out.data(), 65536, GainQ16ForDb(db));
        // Steps of 97 still cover the whole range, with 676 samples for each gain.
        for (size_t i = 0; i < in.size(); i += 97) {
            // At 6 dB the factor is about 1.995, so 20000 would become 39905 and is held at 32767.
            const double expected = std::clamp(in[i] * factor, -32768.0, 32767.0);
            ASSERT_NEAR(out[i], expected, 1.0) << db << " dB, sample " << in[i];
        }
    }
}

} // namespace
