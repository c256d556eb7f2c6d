// KMXTool playwav against the real KMXService: what comes out, from a file
// and from a pipe, and what a failure says.
#include "tool_e2e_fixture.h"

#include <pty.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <optional>

namespace {

using namespace tool_e2e;
using namespace kmx_test;

TEST_F(ToolE2e, PlaywavWithoutAServiceFails)
{
    std::string file = WriteFile("noise.wav", 11025, 1, NoiseSamples(4000));
    ToolRun run = Tool({"playwav", "0", file});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.out.ends_with(kFail)) << run.out;
    EXPECT_NE(run.err.find("no KMXService runs"), std::string::npos) << run.err;
    EXPECT_EQ(AreaObjectSize(), -1L) << "playwav created the area";
    // 3 s of KMX_Init retries and the calls after them: libKMX says it once.
    size_t libraryLines = 0;
    for (size_t at = run.err.find("libKMX: "); at != std::string::npos; at = run.err.find("libKMX: ", at + 1))
        ++libraryLines;
    EXPECT_EQ(libraryLines, 1u) << run.err;
}

TEST_F(ToolE2e, Mono11025ComesOutBitForBit)
{
    StartService(4);
    std::vector<int16_t> samples = NoiseSamples(2 * 11025 + 1001); // ends inside a block
    ToolRun run = Tool({"playwav", "0", WriteFile("noise.wav", 11025, 1, samples)});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, kMono11025Line);
    EXPECT_EQ(run.err, ""); // no progress line: stderr is not a terminal
    ASSERT_EQ(StopService(), 0);
    e2e::WavCapture capture = e2e::ReadWav(CapturePath());
    ASSERT_TRUE(capture.ok) << capture.error;
    EXPECT_EQ(capture.sampleRate, 11025u);
    EXPECT_EQ(capture.channels, 1u);
    EXPECT_TRUE(ComesOutExactly(capture.samples, samples));
}

TEST_F(ToolE2e, Stereo44100ComesOutAtTheRightLengthPitchAndLevel)
{
    StartService(4);
    constexpr double kHz = 1000.0, kAmplitude = 0.5, kSeconds = 2.0;
    ToolRun run = Tool({"playwav", "2", WriteFile("sine.wav", 44100, 2, Sine(kHz, kAmplitude, 44100, kSeconds, 2))});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "vemo playwav format[bits:16, chn:2, rate:44100]\n");
    ASSERT_EQ(StopService(), 0);

    e2e::WavCapture capture = e2e::ReadWav(CapturePath());
    ASSERT_TRUE(capture.ok) << capture.error;
    const std::vector<int16_t> &out = capture.samples;
    auto loud = [](int16_t s) { return std::abs(s) > 1000; };
    auto first = std::find_if(out.begin(), out.end(), loud);
    auto last = std::find_if(out.rbegin(), out.rend(), loud).base();
    ASSERT_LT(first, last);
    EXPECT_NEAR(static_cast<double>(last - first) / 11025, kSeconds, 0.005);

    // Pitch and level over the middle second, away from the filter's edges.
    size_t middle = static_cast<size_t>(first - out.begin()) + 5512;
    ASSERT_LE(middle + 11026, out.size());
    int crossings = 0;
    for (size_t i = middle; i < middle + 11025; ++i)
        if ((out[i] < 0) != (out[i + 1] < 0))
            ++crossings;
    EXPECT_NEAR(crossings / 2.0, kHz, 2.0);
    // A sine's RMS is its amplitude less 3.01 dB.
    EXPECT_NEAR(RmsDb(out, middle, 11025), 20 * std::log10(kAmplitude) - 3.0103, 0.1);
}

TEST_F(ToolE2e, PlaywavEndsWithAFailureWhenTheServiceDies)
{
    StartService(1);
    std::string file = WriteFile("long.wav", 11025, 1, NoiseSamples(20 * 11025));
    e2e::ChildProcess &player = ToolInBackground({"playwav", "0", file});
    ASSERT_TRUE(WaitUntilRead(0, 4096));
    e2e::Kill(*service_);
    // The write that waits for room gives up; playwav stores Idle back and fails.
    ToolRun played = Finish(player, kTimeoutMs);
    EXPECT_EQ(played.status, 1);
    EXPECT_TRUE(played.out.starts_with(kMono11025Line)) << played.out;
    EXPECT_TRUE(played.out.ends_with(kFail)) << played.out;
    EXPECT_EQ(Status(0), Idle);
}

TEST_F(ToolE2e, UnsupportedFormatFailsBeforeTheChannelIsTouched)
{
    StartService(1);
    std::string path = dir + "/alaw.wav";
    WriteWav16(path, 8000, 1, std::vector<int16_t>(200, 0x5555), 6, 8); // A-law
    ToolRun run = Tool({"playwav", "0", path});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "vemo playwav format[bits:8, chn:1, rate:8000]\n" + kFail);
    EXPECT_EQ(Status(0), Idle);
    EXPECT_EQ(WriteTotal(0), 0u);
    EXPECT_EQ(Record(0).pid, 0);
}

TEST_F(ToolE2e, ProgressLineOnATerminalStderr)
{
    StartService(1);
    std::string file = WriteFile("noise.wav", 11025, 1, NoiseSamples(11025));
    int master = -1, terminal = -1;
    ASSERT_EQ(openpty(&master, &terminal, nullptr, nullptr, nullptr), 0);
    std::string outPath = dir + "/progress.out";
    e2e::ChildProcess &tool = ToolWithStderr({"playwav", "0", file}, terminal, outPath);
    close(terminal);
    ASSERT_GT(tool.pid, 0);
    // Until the tool has ended: then the terminal has no writer and read fails.
    const std::string shown = ReadUntilClosed(master);
    EXPECT_EQ(e2e::WaitExit(tool, kTimeoutMs), 0);
    std::ifstream out(outPath);
    std::string firstLine;
    std::getline(out, firstLine);
    EXPECT_EQ(firstLine + "\n", kMono11025Line);
    EXPECT_TRUE(shown.starts_with("\rplaywav 0:00 / 0:01  Playing\033[K")) << shown;
    EXPECT_TRUE(shown.ends_with("\r\033[K")) << shown;
}

// From a FIFO whose header gives sox's placeholder size, the progress line
// shows the elapsed time alone.
TEST_F(ToolE2e, ProgressLineOfAStreamWithoutALength)
{
    StartService(4);
    const std::string fifo = dir + "/stream.wav";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A streaming writer's placeholder sizes in the RIFF and data headers.
    const kmx_test::Bytes bytes =
        Join({Text("RIFF"), Le32(0x7FFFF024u), Text("WAVE"), Chunk("fmt ", FormatBody(1, 1, 11025, 16)),
              Chunk("data", Samples16(NoiseSamples(11025)), 0x7FFFF000u)});
    int master = -1, terminal = -1;
    ASSERT_EQ(openpty(&master, &terminal, nullptr, nullptr, nullptr), 0);
    e2e::ChildProcess &tool = ToolWithStderr({"playwav", "0", fifo}, terminal, dir + "/progress.out");
    close(terminal);
    ASSERT_GT(tool.pid, 0);
    // A non-blocking open fails until the tool has the FIFO open for reading.
    int writer = -1;
    for (int waitedMs = 0; writer < 0 && waitedMs < kTimeoutMs; waitedMs += 10) {
        writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer < 0)
            SleepMs(10);
    }
    ASSERT_GE(writer, 0) << "playwav did not open the FIFO";
    fcntl(writer, F_SETFL, 0); // blocking writes: the tool reads at playback's pace
    EXPECT_EQ(write(writer, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(writer);
    const std::string shown = ReadUntilClosed(master);
    EXPECT_EQ(e2e::WaitExit(tool, kTimeoutMs), 0);
    EXPECT_TRUE(shown.starts_with("\rplaywav 0:00  Playing\033[K")) << shown;
    EXPECT_EQ(shown.find(" / "), std::string::npos) << shown;
}

// 40 bytes: the extensible form with the PCM sub-format, as ffmpeg and sox
// write it for more than two channels or 16 bits (channel mask: front centre).
kmx_test::Bytes PcmExtensibleBody(uint16_t nChannels, uint32_t rate, uint16_t bits)
{
    return ExtensibleBody(nChannels, rate, bits, 1, 0x4);
}

kmx_test::Bytes ListText(const std::string &text) { return kmx_test::Bytes(text.begin(), text.end()); }

struct PipedCase {
    const char *name;
    kmx_test::Bytes (*file)(const kmx_test::Bytes &data);
};

// Each file holds the same 16-bit mono samples at 11025 Hz.
const PipedCase kPipedCases[] = {
    {"PlainFormatChunk", [](const kmx_test::Bytes &data) {
         return Wave({Chunk("fmt ", FormatBody(1, 1, 11025, 16)), Chunk("data", data)});
     }},
    {"ExtensibleFormatChunk", [](const kmx_test::Bytes &data) {
         return Wave({Chunk("fmt ", PcmExtensibleBody(1, 11025, 16)), Chunk("data", data)});
     }},
    {"FactAndListChunks", [](const kmx_test::Bytes &data) {
         return Wave({Chunk("fmt ", FormatBody(1, 1, 11025, 16, Le16(0))),
                      Chunk("fact", Le32(static_cast<uint32_t>(data.size() / 2))),
                      Chunk("LIST", ListText(std::string("INFOISFT") + "\x0e\0\0\0" + "Lavf59.27.100\0")),
                      Chunk("data", data)});
     }},
    {"JunkFirstAndAnOddChunk", [](const kmx_test::Bytes &data) {
         return Wave({Chunk("JUNK", kmx_test::Bytes(28, 0)), Chunk("fmt ", FormatBody(1, 1, 11025, 16)),
                      Chunk("bext", Text("odd"), {}, true), Chunk("data", data)});
     }},
    // Without a "fmt " chunk the first chunk is the format chunk, whatever its identifier.
    {"FirstChunkFMTUpperCase", [](const kmx_test::Bytes &data) {
         return Wave({Chunk("FMT ", FormatBody(1, 1, 11025, 16)), Chunk("data", data)});
     }},
    // A tag not known to code its samples plays by its width.
    {"FormatTagZero", [](const kmx_test::Bytes &data) {
         return Wave({Chunk("fmt ", FormatBody(0, 1, 11025, 16)), Chunk("data", data)});
     }},
    {"StreamingWritersDataSize", [](const kmx_test::Bytes &data) {
         return Wave({Chunk("fmt ", FormatBody(1, 1, 11025, 16)),
                      Chunk("LIST", ListText(std::string("INFOISFT") + "\x04\0\0\0" + "kmx\0")),
                      Chunk("data", data, 0xFFFFFFFFu)});
     }},
};

// `cat file | KMXTool playwav 0 -` plays every layout bit for bit, as the
// same file from disk does: chunks are skipped by reading.
TEST_F(ToolE2e, PipedFilesComeOutBitForBit)
{
    const std::vector<int16_t> samples = NoiseSamples(11025 + 777);
    const kmx_test::Bytes data = Samples16(samples);
    for (const PipedCase &c : kPipedCases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + "/" + c.name + ".wav";
        WriteBytes(path, c.file(data));
        std::remove(CapturePath().c_str());
        StartService(4);
        ToolRun run = Finish(ShellInBackground("cat '" + path + "' | \"$KMX_TOOL\" playwav 0 -"));
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, kMono11025Line);
        ASSERT_EQ(StopService(), 0);
        e2e::UnmapArea(area);
        area = nullptr;
        e2e::WavCapture capture = e2e::ReadWav(CapturePath());
        ASSERT_TRUE(capture.ok) << capture.error;
        EXPECT_TRUE(ComesOutExactly(capture.samples, samples));
        children_.clear();
    }
}

// Every failure says why on stderr, beside the failure line on stdout.
TEST_F(ToolE2e, FailuresSayWhy)
{
    StartService(1);
    const std::string junk = dir + "/junk.wav";
    WriteBytes(junk, std::string(300, 'x'));
    const std::string aiff = dir + "/sound.aiff";
    WriteBytes(aiff, "FORM\x00\x00\x00\x20" "AIFFCOMM" + std::string(26, '\0'));
    const std::string alaw = dir + "/alaw.wav";
    WriteWav16(alaw, 8000, 1, std::vector<int16_t>(200, 0x5555), 6, 8);
    const std::string noData = dir + "/nodata.wav";
    WriteBytes(noData, Wave({Chunk("fmt ", FormatBody(1, 1, 11025, 16)), Chunk("LIST", Text("INFO"))}));
    const std::string slow = dir + "/4000.wav";
    WriteWav16(slow, 4000, 1, NoiseSamples(400));
    const std::string noChannels = dir + "/0ch.wav";
    WriteWav16(noChannels, 11025, 0, NoiseSamples(400));
    const struct {
        std::string path;
        std::string out;
        std::string err;
    } cases[] = {
        // libKMX's refusal is named, after libKMX's own line.
        {slow, "vemo playwav format[bits:16, chn:1, rate:4000]\n" + kFail,
         "libKMX: KMX_WritePCM: sample rate 4000 Hz is not 8000 to 192000 Hz\nplaywav: " + slow +
             ": libKMX refused the samples: a rate of 4000 Hz (it converts 8000 to 192000 Hz)\n"},
        {noChannels, "vemo playwav format[bits:16, chn:0, rate:11025]\n" + kFail,
         "libKMX: KMX_WritePCM: channel count 0 is not 1 to 8\nplaywav: " + noChannels +
             ": libKMX refused the samples: 0 channels (it converts 1 to 8)\n"},
        {dir + "/missing.wav", kFail, "playwav: " + dir + "/missing.wav: No such file or directory\n"},
        {dir, kFail, "playwav: " + dir + ": Is a directory\n"},
        {junk, kFail, "playwav: " + junk + ": not a RIFF/WAVE file\n"},
        {aiff, kFail, "playwav: " + aiff + ": not a RIFF/WAVE file\n"},
        {alaw, "vemo playwav format[bits:8, chn:1, rate:8000]\n" + kFail,
         "playwav: " + alaw + ": unsupported format: A-law (tag 6)\n"},
        {noData, kMono11025Line + kFail, "playwav: " + noData + ": no data chunk before the end of the file\n"},
    };
    for (const auto &c : cases) {
        ToolRun run = Tool({"playwav", "0", c.path});
        EXPECT_EQ(run.status, 1) << c.path;
        EXPECT_EQ(run.out, c.out) << c.path;
        EXPECT_EQ(run.err, c.err) << c.path;
    }
    EXPECT_EQ(Status(0), Idle);
    EXPECT_EQ(WriteTotal(0), 0u);
}

} // namespace
