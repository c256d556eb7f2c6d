// The RIFF walk of playwav as one table: each file, built here byte by byte,
// with the libKMX calls it leads to, the bytes it writes and what it prints.
#include "fake_kmx.h"
#include "wav_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string kFail = "vemo playwav end(fail)\n";

std::string FormatLine(int bits, int nChannels, int rate)
{
    return "vemo playwav format[bits:" + std::to_string(bits) + ", chn:" + std::to_string(nChannels) +
           ", rate:" + std::to_string(rate) + "]\n";
}

// The calls of a playback on channel 0 that writes blocks of these sizes.
std::string Played(int nChannels, int code, int rate, std::initializer_list<int> blocks)
{
    // The log is one string with a space between calls, so comparing it checks the order of the
    // calls as well as their arguments. The first call on the channel stores status 2, before a
    // block is written.
    std::string log = "Init Set(0,2)";
    // A block adds its write, with channel count, sample code, rate and size in bytes, and then
    // one Get(0): {2048, 904} gives two such pairs. An empty list leaves only Init, the status
    // calls and Uninit, as DataSizeZero expects.
    for (int size : blocks)
        log += " W(0," + std::to_string(nChannels) + "," + std::to_string(code) + "," + std::to_string(rate) +
               "," + std::to_string(size) + ") Get(0)";
    // The tail matches the steps of PlayOutChannel: store Stopping (3), wait for Idle (0), store
    // Idle. Uninit comes last.
    return log + " Set(0,3) Wait(0,0) Set(0,0) Uninit";
}

// A refused file sets no status and writes no block, so the channel stays as it was; the library
// is still initialised and released.
const std::string kFailedCalls = "Init Uninit";

// The 16-byte format body, with no extension size after the bits. Rows that need 14, 18 or 40
// bytes build their chunk from FormatBody or ExtensibleBody themselves.
Bytes Fmt(uint16_t tag, uint16_t nChannels, uint32_t rate, uint16_t bits)
{
    return Chunk("fmt ", FormatBody(tag, nChannels, rate, bits));
}

const Bytes kMono16 = Fmt(1, 1, 11025, 16);
// More than two full blocks of 2048 bytes: 5000 = 2048 + 2048 + 904, so the last write is a short
// one.
const Bytes kPcm5000 = Ramp(5000);
const Bytes kPcm100 = Ramp(100, 7);

struct RiffCase {
    const char *name;
    Bytes file;
    std::string out;
    std::string calls;
    Bytes written; // the written blocks, joined
};

using kmx_test::PrintTo;

// count must not exceed bytes.size(), or the end iterator would lie past the end of the vector.
Bytes FirstBytes(const Bytes &bytes, size_t count) { return Bytes(bytes.begin(), bytes.begin() + static_cast<long>(count)); }

// Rows with kFail alone stop before a format is read whole. Rows with a format line and then kFail
// got past the format and failed on the encoding or for want of a data chunk. The sample code in
// Played follows the width: 16 bits give 0, 32 give 1, 24 give 2 and 8 give 3.
std::vector<RiffCase> Cases()
{
    // Ends just before the bits, which sit at offsets 14 and 15 of a format body. In
    // Format14FollowedByData the next two bytes are the d and a of the data identifier, 0x64 and
    // 0x61, read low byte first as 0x6164 = 24932 bits, a width that is refused.
    const Bytes fourteenByteBody = FirstBytes(FormatBody(1, 1, 8000, 16), 14);
    // FirstChunkOfJunkIsTheFormatWithoutFmt shows the layout in numbers: Ramp counts up from 0, so
    // bytes 2 and 3 give 0x0302 = 770 channels, bytes 4 to 7 give 0x07060504 = 117835012 for the
    // rate, and bytes 14 and 15 give 0x0F0E = 3854 bits. In ChunkSizePastTheEnd the size
    // 0xFFFFFFF8 would be -8 as a signed 32-bit number, just the length of a chunk header, and a
    // walk that took it so would come back to the same header for ever.
    return {
        {"TenByteFile", Join({Text("RIFF"), Le32(2), Text("WA")}), kFail, kFailedCalls, {}},
        {"Rifx", Join({Text("RIFX"), Le32(100), Text("WAVE"), kMono16, Chunk("data", kPcm100)}), kFail, kFailedCalls, {}},
        {"Avi", Join({Text("RIFF"), Le32(100), Text("AVI "), kMono16, Chunk("data", kPcm100)}), kFail, kFailedCalls, {}},
        {"FormatChunkCutShort", Join({Wave({}), Text("fmt "), Le32(16), Ramp(10)}), kFail, kFailedCalls, {}},
        {"Format16Mono11025", Wave({kMono16, Chunk("data", kPcm5000)}), FormatLine(16, 1, 11025) ,
         Played(1, 0, 11025, {2048, 2048, 904}), kPcm5000},
        {"Format18SkipsCbSize", Wave({Chunk("fmt ", FormatBody(1, 2, 22050, 16, Le16(0))), Chunk("data", kPcm100)}),
         FormatLine(16, 2, 22050), Played(2, 0, 22050, {100}), kPcm100},
        {"Format40Extensible24Bit", Wave({Chunk("fmt ", ExtensibleBody(6, 48000, 24, 1)), Chunk("data", Ramp(3000))}),
         FormatLine(24, 6, 48000), Played(6, 2, 48000, {2048, 952}), Ramp(3000)},
        // Bits come from the two bytes after the chunk; the walk starts 2 bytes back.
        {"Format14BitsFromNextBytes",
         Wave({Chunk("fmt ", fourteenByteBody), Join({{0x10, 0x00, 'x', 'x'}, Le32(0)}), Chunk("data", kPcm100)}),
         FormatLine(16, 1, 8000), Played(1, 0, 8000, {100}), kPcm100},
        {"Format14FollowedByData", Wave({Chunk("fmt ", fourteenByteBody), Chunk("data", kPcm100)}),
         FormatLine(0x6164, 1, 8000) + kFail, kFailedCalls, {}},
        {"ListChunkSkipped", Wave({kMono16, Chunk("LIST", Ramp(26)), Chunk("data", kPcm100)}),
         FormatLine(16, 1, 11025), Played(1, 0, 11025, {100}), kPcm100},
        {"OddChunkUnpadded", Wave({kMono16, Chunk("bext", Ramp(3)), Chunk("data", kPcm100)}),
         FormatLine(16, 1, 11025), Played(1, 0, 11025, {100}), kPcm100},
        {"OddChunkPadded", Wave({kMono16, Chunk("bext", Ramp(3), {}, true), Chunk("data", kPcm100)}),
         FormatLine(16, 1, 11025), Played(1, 0, 11025, {100}), kPcm100},
        {"OddFormatChunkPadded", Wave({Chunk("fmt ", FormatBody(1, 1, 11025, 16, {0}), {}, true), Chunk("data", kPcm100)}),
         FormatLine(16, 1, 11025), Played(1, 0, 11025, {100}), kPcm100},
        {"ChunkSizePastTheEnd", Wave({kMono16, Chunk("LIST", Ramp(4), 0xFFFFFFF8u), Chunk("data", kPcm100)}),
         FormatLine(16, 1, 11025) + kFail, kFailedCalls, {}},
        {"NoDataChunk", Wave({kMono16, Chunk("LIST", Ramp(26))}), FormatLine(16, 1, 11025) + kFail, kFailedCalls, {}},
        {"DataSizeZero", Wave({kMono16, Chunk("data", {})}), FormatLine(16, 1, 11025), Played(1, 0, 11025, {}), {}},
        {"DataSizeAllOnesReadsToTheEnd", Wave({kMono16, Chunk("data", Ramp(3000), 0xFFFFFFFFu)}),
         FormatLine(16, 1, 11025), Played(1, 0, 11025, {2048, 952}), Ramp(3000)},
        {"DataSizeTopBitReadsToTheEnd", Wave({kMono16, Chunk("data", kPcm100, 0x80000000u)}),
         FormatLine(16, 1, 11025), Played(1, 0, 11025, {100}), kPcm100},
        {"DataShorterThanItsSize", Wave({kMono16, Chunk("data", Ramp(1000), 5000)}), FormatLine(16, 1, 11025),
         Played(1, 0, 11025, {1000}), Ramp(1000)},
        {"OnlyTheFirstDataChunk", Wave({kMono16, Chunk("data", kPcm100), Chunk("data", Ramp(50))}),
         FormatLine(16, 1, 11025), Played(1, 0, 11025, {100}), kPcm100},
        {"RiffSizeDoesNotBound", Join({Text("RIFF"), Le32(4), Text("WAVE"), kMono16, Chunk("data", kPcm100)}),
         FormatLine(16, 1, 11025), Played(1, 0, 11025, {100}), kPcm100},
        {"JunkBeforeFormat", Wave({Chunk("JUNK", Ramp(28)), Fmt(1, 2, 44100, 16), Chunk("data", kPcm100)}),
         FormatLine(16, 2, 44100), Played(2, 0, 44100, {100}), kPcm100},
        {"OddJunkPaddedBeforeFormat",
         Wave({Chunk("JUNK", Ramp(27), {}, true), Fmt(1, 2, 44100, 16), Chunk("data", kPcm100)}),
         FormatLine(16, 2, 44100), Played(2, 0, 44100, {100}), kPcm100},
        {"ShortJunkBeforeFormat", Wave({Chunk("JUNK", Ramp(4)), Fmt(1, 1, 16000, 8), Chunk("data", kPcm100)}),
         FormatLine(8, 1, 16000), Played(1, 3, 16000, {100}), kPcm100},
        // Without a "fmt " chunk the first chunk is the format, whatever its identifier.
        {"FirstChunkIsTheFormatWithoutFmt", Wave({Chunk("FMT ", FormatBody(1, 1, 11025, 16)), Chunk("data", kPcm100)}),
         FormatLine(16, 1, 11025), Played(1, 0, 11025, {100}), kPcm100},
        {"FirstChunkOfJunkIsTheFormatWithoutFmt", Wave({Chunk("JUNK", Ramp(20)), Chunk("data", kPcm100)}),
         FormatLine(3854, 770, 117835012) + kFail, kFailedCalls, {}},
        {"NoFirstChunk", Wave({Chunk("JUNK", Ramp(4))}), kFail, kFailedCalls, {}},
        // Tags not known to code their samples play by their width.
        {"TagZero16BitPlays", Wave({Fmt(0, 1, 11025, 16), Chunk("data", kPcm100)}), FormatLine(16, 1, 11025),
         Played(1, 0, 11025, {100}), kPcm100},
        {"UnknownTag24BitPlays", Wave({Fmt(0x1234, 2, 48000, 24), Chunk("data", kPcm100)}), FormatLine(24, 2, 48000),
         Played(2, 2, 48000, {100}), kPcm100},
        {"Gsm", Wave({Fmt(0x31, 1, 8000, 0), Chunk("data", kPcm100)}), FormatLine(0, 1, 8000) + kFail, kFailedCalls, {}},
        {"Pcm8Bit", Wave({Fmt(1, 1, 8000, 8), Chunk("data", kPcm100)}), FormatLine(8, 1, 8000),
         Played(1, 3, 8000, {100}), kPcm100},
        {"Pcm32Bit", Wave({Fmt(1, 2, 48000, 32), Chunk("data", kPcm100)}), FormatLine(32, 2, 48000),
         Played(2, 1, 48000, {100}), kPcm100},
        {"Pcm24BitIn16ByteFormat", Wave({Fmt(1, 6, 96000, 24), Chunk("data", kPcm100)}), FormatLine(24, 6, 96000),
         Played(6, 2, 96000, {100}), kPcm100},
        {"ALaw", Wave({Fmt(6, 1, 8000, 8), Chunk("data", kPcm100)}), FormatLine(8, 1, 8000) + kFail, kFailedCalls, {}},
        {"Adpcm", Wave({Fmt(2, 1, 8000, 4), Chunk("data", kPcm100)}), FormatLine(4, 1, 8000) + kFail, kFailedCalls, {}},
        {"Pcm12Bit", Wave({Fmt(1, 1, 8000, 12), Chunk("data", kPcm100)}), FormatLine(12, 1, 8000) + kFail,
         kFailedCalls, {}},
        {"Float16Bit", Wave({Fmt(3, 1, 8000, 16), Chunk("data", kPcm100)}), FormatLine(16, 1, 8000) + kFail,
         kFailedCalls, {}},
        {"ExtensibleMuLaw", Wave({Chunk("fmt ", ExtensibleBody(2, 8000, 8, 7)), Chunk("data", kPcm100)}),
         FormatLine(8, 2, 8000) + kFail, kFailedCalls, {}},
        {"ExtensibleTooShortForItsGuid", Wave({Chunk("fmt ", FormatBody(0xFFFE, 2, 8000, 16, Le16(0))), Chunk("data", kPcm100)}),
         FormatLine(16, 2, 8000), Played(2, 0, 8000, {100}), kPcm100},
    };
}

class RiffWalk : public testing::TestWithParam<RiffCase> {
protected:
    // The fake's call log and blocks outlive a test, so without this a row would also see the
    // calls of the row before it.
    void SetUp() override { ResetFake(); }
};

TEST_P(RiffWalk, CallsOutputAndBytes)
{
    const RiffCase &c = GetParam();
    PlayOutcome outcome = PlayBytes(c.file);
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_EQ(CallLog(), c.calls);
    Bytes written;
    // Joined, the blocks show only that no byte is lost, added or moved; how they were cut is
    // checked through the sizes in the call log.
    for (const Bytes &block : Fake().blocks)
        written.insert(written.end(), block.begin(), block.end());
    EXPECT_EQ(written, c.written);
    // Derived from the expected output, not from the actual one, so a run that fails unexpectedly
    // cannot excuse its own result. A row therefore needs no field for the result.
    bool failed = c.out.find(kFail) != std::string::npos;
    EXPECT_EQ(outcome.result, failed ? -1 : 0);
}

// A pipe cannot seek: chunks are skipped by reading and the odd-size
// look-ahead is handed back, so every file plays as it does from disk.
TEST_P(RiffWalk, ThroughAPipeAsFromDisk)
{
    const RiffCase &c = GetParam();
    PlayOutcome fromDisk = PlayBytes(c.file);
    // Copied before the loop, whose ResetFake clears what the disk run left in the fake. The disk
    // run is the yardstick here, not the table.
    const std::string diskCalls = CallLog();
    const std::vector<Bytes> diskBlocks = Fake().blocks;
    for (PipeNaming naming : {PipeNaming::DevFd, PipeNaming::Stdin}) {
        ResetFake();
        PlayOutcome piped = PlayThroughPipe(c.file, naming);
        EXPECT_EQ(piped.result, fromDisk.result);
        // err is not compared, since its text can carry the path, as the missing-file test shows,
        // and the path differs between the runs.
        EXPECT_EQ(piped.out, fromDisk.out);
        EXPECT_EQ(CallLog(), diskCalls);
        EXPECT_EQ(Fake().blocks, diskBlocks);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, RiffWalk, testing::ValuesIn(Cases()), CaseName());

// What a failing playwav says on stderr, beside its line on stdout.
struct ReasonCase {
    const char *name;
    Bytes file;
    // The tail of the message, without the colon and space before it and the closing newline,
    // which the test adds before it searches.
    std::string reason;
};

// Tags are written in hexadecimal in the files and in decimal in the messages: 0x55 is 85 and
// 0x1234 is 4660. For an extensible chunk the number is that of the sub-format, 7 for mu-law, and
// there is none when the sub-format is missing.
std::vector<ReasonCase> ReasonCases()
{
    return {
        {"TenBytes", Join({Text("RIFF"), Le32(2), Text("WA")}), "not a RIFF/WAVE file"},
        {"Aiff", Join({Text("FORM"), Le32(100), Text("AIFF"), Chunk("COMM", Ramp(18))}), "not a RIFF/WAVE file"},
        {"Empty", {}, "not a RIFF/WAVE file"},
        {"Junk", Ramp(400), "not a RIFF/WAVE file"},
        {"NoFormat", Wave({Chunk("JUNK", Ramp(4))}), "no format chunk before the end of the file"},
        {"NoData", Wave({kMono16, Chunk("LIST", Ramp(26))}), "no data chunk before the end of the file"},
        {"ALaw", Wave({Fmt(6, 1, 8000, 8), Chunk("data", kPcm100)}), "unsupported format: A-law (tag 6)"},
        {"MuLaw", Wave({Fmt(7, 1, 8000, 8), Chunk("data", kPcm100)}), "unsupported format: mu-law (tag 7)"},
        {"Adpcm", Wave({Fmt(2, 1, 8000, 4), Chunk("data", kPcm100)}), "unsupported format: MS ADPCM (tag 2)"},
        {"Mp3", Wave({Fmt(0x55, 2, 44100, 0), Chunk("data", kPcm100)}), "unsupported format: MP3 (tag 85)"},
        {"UnknownTag12Bit", Wave({Fmt(0x1234, 2, 44100, 12), Chunk("data", kPcm100)}),
         "unsupported format: 12-bit samples (tag 4660)"},
        {"Gsm", Wave({Fmt(0x31, 1, 8000, 0), Chunk("data", kPcm100)}), "unsupported format: GSM 6.10 (tag 49)"},
        {"ImaAdpcm", Wave({Fmt(0x11, 1, 8000, 4), Chunk("data", kPcm100)}), "unsupported format: IMA ADPCM (tag 17)"},
        {"Pcm12Bit", Wave({Fmt(1, 1, 8000, 12), Chunk("data", kPcm100)}), "unsupported format: 12-bit PCM (tag 1)"},
        {"Float16Bit", Wave({Fmt(3, 1, 8000, 16), Chunk("data", kPcm100)}),
         "unsupported format: 16-bit IEEE float (tag 3)"},
        {"ExtensibleMuLaw", Wave({Chunk("fmt ", ExtensibleBody(2, 8000, 8, 7)), Chunk("data", kPcm100)}),
         "unsupported format: mu-law (tag 7, extensible)"},
        {"ExtensibleWithoutGuid12Bit",
         Wave({Chunk("fmt ", FormatBody(0xFFFE, 2, 8000, 12, Le16(0))), Chunk("data", kPcm100)}),
         "unsupported format: 12-bit samples (extensible, of an unknown or missing sub-format)"},
    };
}

class FailureReason : public testing::TestWithParam<ReasonCase> {
protected:
    void SetUp() override { ResetFake(); }
};

TEST_P(FailureReason, OnStderrBesideTheFailureLine)
{
    const ReasonCase &c = GetParam();
    for (bool piped : {false, true}) {
        PlayOutcome outcome = piped ? PlayThroughPipe(c.file) : PlayBytes(c.file);
        EXPECT_EQ(outcome.result, -1);
        EXPECT_NE(outcome.out.find(kFail), std::string::npos) << outcome.out;
        // Searched for, not compared whole, because what precedes the reason can hold a path that
        // changes from run to run.
        EXPECT_NE(outcome.err.find(": " + c.reason + "\n"), std::string::npos) << outcome.err;
        // The first newline must also be the last character. For an empty text both sides are
        // npos, so it is the check above that demands a message.
        EXPECT_EQ(outcome.err.find('\n'), outcome.err.size() - 1) << "one line: " << outcome.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Files, FailureReason, testing::ValuesIn(ReasonCases()), CaseName());

TEST(RiffWalkMissingFile, InitAndUninitStillCalledAndTheReasonSaid)
{
    ResetFake();
    const std::string path = testing::TempDir() + "kmx_tool_no_such_file.wav";
    PlayOutcome outcome = PlayPath(path);
    EXPECT_EQ(outcome.result, -1);
    EXPECT_EQ(outcome.out, kFail);
    EXPECT_EQ(outcome.err, "playwav: " + path + ": No such file or directory\n");
    EXPECT_EQ(CallLog(), kFailedCalls);
}

TEST(RiffWalkDirectory, SaysWhyItCannotBeRead)
{
    ResetFake();
    // Linux lets a directory be opened for reading and fails the read with EISDIR, so the error
    // arises later than for the missing file.
    PlayOutcome outcome = PlayPath(testing::TempDir());
    EXPECT_EQ(outcome.result, -1);
    EXPECT_EQ(outcome.out, kFail);
    EXPECT_NE(outcome.err.find(": Is a directory\n"), std::string::npos) << outcome.err;
}

} // namespace
