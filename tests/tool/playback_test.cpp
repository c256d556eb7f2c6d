// How playwav streams and ends: what other processes do to the channel's
// status, failing libKMX calls, and float data converted before it is written.
#include "fake_kmx.h"
#include "wav_fixture.h"

#include <gtest/gtest.h>

#include <bit>
#include <filesystem>
#include <cstring>
#include <unistd.h>
#include <string>

namespace {

const std::string kFormat = "vemo playwav format[bits:16, chn:1, rate:11025]\n";
const std::string kFail = "vemo playwav end(fail)\n";
// What one full block logs: the write, then a look at the status, which tells playwav whether to
// go on.
const std::string kBlock = "W(2,1,0,11025,2048) Get(2)";

// At 2 bytes a sample, a full block of 2048 bytes holds 1024 samples.
Bytes Mono16File(size_t dataBytes)
{
    return Wave({Chunk("fmt ", FormatBody(1, 1, 11025, 16)), Chunk("data", Ramp(dataBytes))});
}

class Playback : public testing::Test {
protected:
    void SetUp() override { ResetFake(); }
};

struct StreamCase {
    const char *name;
    void (*script)(FakeKmx &);
    // The whole expected log, so a row also fixes what must not be called after an early end.
    std::string calls;
    std::string out;
    int result;
};

using kmx_test::PrintTo;

// Channel 2, 10 blocks of 2048 bytes.
const StreamCase kStreamCases[] = {
    {"StopFromAnotherProcessEndsAfterTheBlock", [](FakeKmx &f) { f.externalStatusAfterWrite = 1; f.externalStatus = 3; },
     "Init Set(2,2) " + kBlock + " " + kBlock + " Set(2,3) Wait(2,0) Set(2,0) Uninit", kFormat, 0},
    {"ChannelAlreadyIdleEndsAfterTheBlock", [](FakeKmx &f) { f.externalStatusAfterWrite = 0; f.externalStatus = 0; },
     "Init Set(2,2) " + kBlock + " Set(2,3) Wait(2,0) Set(2,0) Uninit", kFormat, 0},
    {"PauseDoesNotEndTheStream", [](FakeKmx &f) { f.externalStatusAfterWrite = 0; f.externalStatus = 1; },
     "Init Set(2,2) " + kBlock + " " + kBlock + " " + kBlock + " Set(2,3) Wait(2,0) Set(2,0) Uninit", kFormat, 0},
    // The library refused the block or gave up: Idle goes back, nothing waits.
    {"FailingWriteEndsThePlayback", [](FakeKmx &f) { f.failWriteAt = 1; },
     "Init Set(2,2) " + kBlock + " W(2,1,0,11025,2048) Set(2,0) Uninit", kFormat + kFail, -1},
    {"WaitThatGivesUpFails", [](FakeKmx &f) { f.waitResult = -1; },
     "Init Set(2,2) " + kBlock + " " + kBlock + " " + kBlock + " Set(2,3) Wait(2,0) Set(2,0) Uninit",
     kFormat + kFail, -1},
    // A service still starting: Init is tried again, and the stream that then
    // plays in full is a success.
    {"InitThatFailsAtFirstIsTriedAgain", [](FakeKmx &f) { f.initFailures = 3; },
     "Init Init Init Init Set(2,2) " + kBlock + " " + kBlock + " " + kBlock + " Set(2,3) Wait(2,0) Set(2,0) Uninit",
     kFormat, 0},
};

class PlaybackStream : public testing::TestWithParam<StreamCase> {
protected:
    void SetUp() override { ResetFake(); }
};

TEST_P(PlaybackStream, CallsAndResult)
{
    const StreamCase &c = GetParam();
    c.script(Fake());
    // The data fills exactly three blocks, so a stream that runs to its end logs kBlock three
    // times, and indexes 0 to 2 name its writes.
    PlayOutcome outcome = PlayBytes(Mono16File(3 * 2048), 2);
    EXPECT_EQ(CallLog(), c.calls);
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_EQ(outcome.result, c.result);
}

INSTANTIATE_TEST_SUITE_P(Status, PlaybackStream, testing::ValuesIn(kStreamCases),
                         CaseName());

// Reading the directory opens a descriptor of its own, which is counted too. It adds the same
// amount to each call, so only differences between two counts mean anything.
int OpenDescriptors()
{
    int count = 0;
    for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

// The rows leave playback at different points: after the whole file, in the middle of the stream,
// and at a header that is incomplete, unsupported or not WAVE. 5000 bytes make blocks of 2048,
// 2048 and 904, so the write with index 1 exists and can fail.
TEST_F(Playback, EveryEndClosesTheFile)
{
    const struct {
        const char *name;
        Bytes file;
        int failWriteAt;
    } cases[] = {
        {"played", Mono16File(5000), -1},
        {"failing write", Mono16File(5000), 1},
        {"no data chunk", Wave({Chunk("fmt ", FormatBody(1, 1, 11025, 16))}), -1},
        {"unsupported format", Wave({Chunk("fmt ", FormatBody(6, 1, 8000, 8)), Chunk("data", Ramp(10))}), -1},
        {"not a WAVE file", Join({Text("RIFF"), Le32(4), Text("AVI ")}), -1},
    };
    for (const auto &c : cases) {
        // SetUp runs once for the whole test, not for each row.
        ResetFake();
        Fake().failWriteAt = c.failWriteAt;
        std::string path = WriteTempFile(c.file);
        // Counted after the temporary file is written, so the comparison covers PlayPath alone.
        int before = OpenDescriptors();
        PlayPath(path);
        EXPECT_EQ(OpenDescriptors(), before) << c.name;
        unlink(path.c_str());
    }
}

// A single short block whose first write fails. The fake's channel also starts at 0, so this check
// sees the final state only; the FailingWriteEndsThePlayback row shows by its log that 2 was
// stored in between.
TEST_F(Playback, FailingWriteStoresIdleBack)
{
    Fake().failWriteAt = 0;
    PlayOutcome outcome = PlayBytes(Mono16File(100));
    EXPECT_EQ(outcome.result, -1);
    EXPECT_EQ(Fake().status[0], 0);
}

// bit_cast keeps the bit pattern of the float, where a cast would convert its value; Le32 then
// puts it in the little-endian order of WAV data.
Bytes FloatBytes32(std::initializer_list<float> values)
{
    Bytes bytes;
    for (float v : values) {
        Bytes le = Le32(std::bit_cast<uint32_t>(v));
        bytes.insert(bytes.end(), le.begin(), le.end());
    }
    return bytes;
}

Bytes FloatBytes64(std::initializer_list<double> values)
{
    Bytes bytes;
    for (double v : values) {
        auto raw = std::bit_cast<uint64_t>(v);
        // The low half goes first, which makes the eight bytes little-endian as a whole.
        Bytes low = Le32(static_cast<uint32_t>(raw));
        Bytes high = Le32(static_cast<uint32_t>(raw >> 32));
        bytes.insert(bytes.end(), low.begin(), low.end());
        bytes.insert(bytes.end(), high.begin(), high.end());
    }
    return bytes;
}

Bytes S32Bytes(std::initializer_list<int32_t> values)
{
    Bytes bytes;
    for (int32_t v : values) {
        // The conversion to unsigned keeps the two's complement pattern of negative values.
        Bytes le = Le32(static_cast<uint32_t>(v));
        bytes.insert(bytes.end(), le.begin(), le.end());
    }
    return bytes;
}

struct FloatCase {
    const char *name;
    Bytes format;
    Bytes data;
    std::string formatLine;
    std::string calls;
    Bytes written;
};

// Samples are scaled by 2^31 and limited to 32 bits: 0.5 becomes 2^30 and -0.75 becomes
// -1610612736. 1.0 would be 2^31, one more than fits, so it stops at INT32_MAX, while -1.0 is
// exactly INT32_MIN. Sizes in the log are those after conversion: three doubles take 24 bytes in
// the file but 12 when written.
const FloatCase kFloatCases[] = {
    {"Float32", FormatBody(3, 2, 48000, 32), FloatBytes32({0.0f, 0.5f, -0.5f, 1.0f, -1.0f, 2.0f}),
     "vemo playwav format[bits:32, chn:2, rate:48000]\n",
     "Init Set(0,2) W(0,2,1,48000,24) Get(0) Set(0,3) Wait(0,0) Set(0,0) Uninit",
     S32Bytes({0, 1 << 30, -(1 << 30), INT32_MAX, INT32_MIN, INT32_MAX})},
    {"Float64", FormatBody(3, 1, 44100, 64), FloatBytes64({0.25, -0.25, -4.0}),
     "vemo playwav format[bits:64, chn:1, rate:44100]\n",
     "Init Set(0,2) W(0,1,1,44100,12) Get(0) Set(0,3) Wait(0,0) Set(0,0) Uninit",
     S32Bytes({1 << 29, -(1 << 29), INT32_MIN})},
    {"ExtensibleFloat32", ExtensibleBody(1, 96000, 32, 3), FloatBytes32({-0.75f}),
     "vemo playwav format[bits:32, chn:1, rate:96000]\n",
     "Init Set(0,2) W(0,1,1,96000,4) Get(0) Set(0,3) Wait(0,0) Set(0,0) Uninit", S32Bytes({-1610612736})},
    // A partial float at the end of the data is dropped.
    {"PartialFloatDropped", FormatBody(3, 1, 8000, 32), Join({FloatBytes32({0.5f}), Bytes{1, 2, 3}}),
     "vemo playwav format[bits:32, chn:1, rate:8000]\n",
     "Init Set(0,2) W(0,1,1,8000,4) Get(0) Set(0,3) Wait(0,0) Set(0,0) Uninit", S32Bytes({1 << 30})},
};

class FloatPlayback : public testing::TestWithParam<FloatCase> {
protected:
    void SetUp() override { ResetFake(); }
};

TEST_P(FloatPlayback, WrittenAs32BitIntegers)
{
    const FloatCase &c = GetParam();
    PlayOutcome outcome = PlayBytes(Wave({Chunk("fmt ", c.format), Chunk("data", c.data)}));
    EXPECT_EQ(outcome.result, 0);
    // The printed line keeps the bit depth of the file, 64 for doubles, although 32-bit samples
    // are written.
    EXPECT_EQ(outcome.out, c.formatLine);
    EXPECT_EQ(CallLog(), c.calls);
    // ASSERT ends the test here if no block was written, since the next line reads the first one.
    ASSERT_EQ(Fake().blocks.size(), 1u);
    EXPECT_EQ(Fake().blocks[0], c.written);
}

INSTANTIATE_TEST_SUITE_P(Data, FloatPlayback, testing::ValuesIn(kFloatCases),
                         CaseName());

// Checks that a block is measured by what is read from the file, so halving the sample size gives
// smaller writes rather than fuller blocks.
TEST_F(Playback, Float64ReadsWholeBlocksAndHalvesThem)
{
    // 600 doubles: blocks of 256 doubles (2048 bytes read) become 1024 bytes written.
    Bytes data;
    for (int i = 0; i < 600; ++i) {
        // The values cycle through -0.5, 0 and 0.5.
        Bytes one = FloatBytes64({(i % 3 - 1) * 0.5});
        data.insert(data.end(), one.begin(), one.end());
    }
    PlayOutcome outcome = PlayBytes(Wave({Chunk("fmt ", FormatBody(3, 1, 8000, 64)), Chunk("data", data)}));
    EXPECT_EQ(outcome.result, 0);
    ASSERT_EQ(Fake().blocks.size(), 3u);
    EXPECT_EQ(Fake().blocks[0].size(), 1024u);
    EXPECT_EQ(Fake().blocks[1].size(), 1024u);
    // 600 doubles less two blocks of 256 leave 88, at 4 bytes each after conversion.
    EXPECT_EQ(Fake().blocks[2].size(), 88u * 4);
    // The last sample is i = 599; 599 % 3 is 2, which gives 0.5 and so 2^30. It shows that the
    // conversion reaches the end of the short block.
    EXPECT_EQ(Bytes(Fake().blocks[2].end() - 4, Fake().blocks[2].end()), S32Bytes({1 << 30}));
}

} // namespace
