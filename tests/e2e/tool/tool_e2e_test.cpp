// KMXTool against the real KMXService on the host MI_AO stand-in.
#include "area_client.h"
#include "area_test.h"
#include "child_process.h"
#include "wav_reader.h"

#include "area_semaphore.h"
#include "channel_protocol.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

// SpawnWithStderr hands this on unchanged, so a tool it starts sees the same environment as the
// test process.
extern char **environ;

namespace {

constexpr int kTimeoutMs = 10000;
// Compared with the whole of stdout, tabs and closing blank line included, so a change to the
// tool's help text has to be made here too.
const std::string kUsage = "Usage:\n\t./KMXTool playwav 0 filename\n\t./KMXTool info\n\t./KMXTool stop 0\n"
                           "\t./KMXTool pause 0\n\t./KMXTool resume 0\n\t./KMXTool setvol vol(0~100)\n\n";
const std::string kFail = "vemo playwav end(fail)\n";
const std::string kMono11025Line = "vemo playwav format[bits:16, chn:1, rate:11025]\n";

// What info prints for a channel that has never been used. There is no comma after the sample
// count or the read total; the text has to match the tool's output character for character.
std::string ZeroInfoLine(int channel)
{
    return "channel[" + std::to_string(channel) + "]: status 0, pid 0, nSamples 0 nReadTotal 0 nWriteTotal 0\n";
}

const std::string kZeroInfo = ZeroInfoLine(0) + ZeroInfoLine(1) + ZeroInfoLine(2) + ZeroInfoLine(3);

// What Finish collects from a tool that has ended: the value that WaitExit gave, then all of
// stdout and stderr.
struct ToolRun {
    int status;
    std::string out;
    std::string err;
};

// Size of the "audio-manager" object, -1 when there is none.
long AreaObjectSize()
{
    // Without O_CREAT the look itself cannot bring the object into being, which matters because
    // tests use the result to show that the tool did not create it.
    int fd = shm_open(kAudioAreaName, O_RDONLY, 0);
    if (fd < 0)
        return -1;
    struct stat info{};
    fstat(fd, &info);
    close(fd);
    return static_cast<long>(info.st_size);
}

void SleepMs(int ms) { usleep(static_cast<useconds_t>(ms) * 1000); }

// Appends the lowest `bytes` bytes of `value`, low byte first, as WAV headers want them: 11025 is
// 0x2B11, so with two bytes it goes out as 11 2B.
void PutLe(std::string *out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out->push_back(static_cast<char>(value >> (8 * i)));
}

// A 16-bit PCM WAV file of interleaved samples, with format tag `tag`.
void WriteWav16(const std::string &path, uint32_t rate, uint16_t nChannels, const std::vector<int16_t> &samples,
                uint16_t tag = 1, uint16_t bits = 16)
{
    std::string file = "RIFF";
    // Two bytes per sample, whatever `bits` says: the 200 values of the A-law test make 400 bytes
    // of data. Samples are counted over all channels, not per frame.
    auto dataBytes = static_cast<uint32_t>(samples.size() * 2);
    // 36 is what lies between this field and the samples: 4 for WAVE, 8 + 16 for the fmt chunk and
    // 8 for the data chunk's header. 4000 samples give 8000 data bytes and 8036 here.
    PutLe(&file, 36 + dataBytes, 4);
    file += "WAVEfmt ";
    PutLe(&file, 16, 4);
    PutLe(&file, tag, 2);
    PutLe(&file, nChannels, 2);
    PutLe(&file, rate, 4);
    // Bytes per second, then bytes per frame: 16-bit stereo at 44100 gives 176400 and 4.
    PutLe(&file, rate * nChannels * bits / 8, 4);
    PutLe(&file, nChannels * bits / 8u, 2);
    PutLe(&file, bits, 2);
    file += "data";
    PutLe(&file, dataBytes, 4);
    for (int16_t s : samples)
        PutLe(&file, static_cast<uint16_t>(s), 2);
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // a tool started afterwards opens it.
    std::ofstream(path, std::ios::binary) << file;
}

// A pseudo-random 16-bit signal that starts with a sample other than 0, so
// that its start can be found in a capture.
std::vector<int16_t> NoiseSamples(size_t count)
{
    std::vector<int16_t> samples(count);
    // A fixed seed gives the same signal on each run, so a failure can be repeated.
    uint32_t state = 12345;
    for (size_t i = 0; i < count; ++i) {
        // A linear congruential step that relies on unsigned wrap-around. The sample is taken from
        // the upper half because the low bits of such a generator repeat after short periods.
        state = state * 1664525u + 1013904223u;
        samples[i] = static_cast<int16_t>(state >> 16);
    }
    // Needs a `count` of at least 1. ComesOutExactly aligns on the first sample other than 0, so a
    // 0 here would shift the whole comparison.
    samples[0] = 1000;
    return samples;
}

// `amplitude` is a fraction of full scale and must not exceed 1: 0.5 peaks at 16384. Each channel
// gets the same value, so averaging the channels into one keeps the level. Two seconds of stereo
// at 44100 are 88200 frames, or 176400 samples.
std::vector<int16_t> Sine(double hz, double amplitude, uint32_t rate, double seconds, int nChannels)
{
    auto frames = static_cast<size_t>(rate * seconds);
    std::vector<int16_t> samples;
    for (size_t i = 0; i < frames; ++i) {
        double phase = 2 * std::numbers::pi * hz * static_cast<double>(i) / rate;
        auto s = static_cast<int16_t>(std::lround(32767 * amplitude * std::sin(phase)));
        for (int c = 0; c < nChannels; ++c)
            samples.push_back(s);
    }
    return samples;
}

// RMS level in dBFS of samples [from, from + count).
double RmsDb(const std::vector<int16_t> &samples, size_t from, size_t count)
{
    // Summed in double: the square of a half-scale peak is 2^28, so a 32-bit sum would overflow
    // after about eight of them.
    double power = 0;
    for (size_t i = from; i < from + count; ++i)
        power += static_cast<double>(samples[i]) * samples[i];
    // The factor is 10, not 20, because the ratio is one of squares. A sine of amplitude 0.5 has a
    // mean square of 0.125 of full scale, which is -9.03 dB. `count` must not be 0, and silence
    // gives minus infinity.
    return 10 * std::log10(power / static_cast<double>(count) / (32767.0 * 32767.0));
}

// Where `expected` starts in `captured`: at its first sample other than 0.
// True when it is there whole, followed by nothing but zeros.
::testing::AssertionResult ComesOutExactly(const std::vector<int16_t> &captured, const std::vector<int16_t> &expected)
{
    auto start = std::find_if(captured.begin(), captured.end(), [](int16_t s) { return s != 0; });
    // Has to come before std::mismatch, which reads as many samples from `start` as `expected`
    // holds and checks no end. A silent capture leaves `start` at the end and fails here with 0
    // samples.
    if (captured.end() - start < static_cast<long>(expected.size()))
        return ::testing::AssertionFailure() << "captured " << captured.end() - start << " samples from the first "
                                             << "sound, expected " << expected.size();
    auto mismatch = std::mismatch(expected.begin(), expected.end(), start);
    if (mismatch.first != expected.end())
        return ::testing::AssertionFailure() << "sample " << mismatch.first - expected.begin() << " is "
                                             << *mismatch.second << ", expected " << *mismatch.first;
    // After a full match `mismatch.second` stands just past the copy of `expected`, so this looks
    // at the tail alone.
    if (!std::all_of(mismatch.second, captured.end(), [](int16_t s) { return s == 0; }))
        return ::testing::AssertionFailure() << "sound after the end of the file";
    return ::testing::AssertionSuccess();
}

// The service and the tools that these helpers start live in children_, so that TearDown can end
// them together. The channel accessors at the bottom read the shared area directly and need
// `area`, which StartService maps.
class ToolE2e : public e2e::AreaTest {
protected:
    ToolE2e() : AreaTest("kmx-tool-e2e") {}

    // The processes go before the base class's teardown, so that none of them still uses the
    // directory or the area while it runs. service_ points into children_ and must not be used
    // after the clear.
    void TearDown() override
    {
        children_.clear(); // kills what still runs
        AreaTest::TearDown();
    }

    std::string CapturePath() const { return dir + "/handed.wav"; }
    // The capture on which setvol shows: the volume test measures this one, the tests of content,
    // length and pitch the other.
    std::string PlayedPath() const { return dir + "/played.wav"; }

    // Starts the service on the wav sink, `speed` times faster than real time,
    // and maps the area once it is initialised.
    void StartService(int speed)
    {
        // Put into children_ before anything can fail, so that TearDown ends the service even when
        // an assertion below gives up.
        service_ = &children_.emplace_back();
        ASSERT_TRUE(e2e::Spawn(*service_, KMX_SERVICE_PATH, {},
                               {"MI_AO_SINK=wav:" + CapturePath(), "MI_AO_PLAYED=" + PlayedPath(),
                                "MI_AO_SPEED=" + std::to_string(speed)}));
        // Skips other output until the start line. No line means that the service ended or stayed
        // silent too long; its stderr then goes into the failure message. The limit applies to
        // each line anew, not to the loop as a whole.
        for (;;) {
            std::optional<std::string> line = e2e::ReadLine(*service_, kTimeoutMs);
            ASSERT_TRUE(line.has_value()) << e2e::ReadStderr(*service_);
            if (*line == "vemo KMX service started...")
                break;
        }
        area = e2e::WaitForInitialisedArea(kTimeoutMs);
        ASSERT_NE(area, nullptr);
    }

    // SIGTERM; the captures are complete once it has ended.
    int StopService()
    {
        // The output is read to its end before the wait for the exit, so the service cannot stall
        // on output that nobody takes. Tests check for status 0 before they open a capture.
        e2e::SendSignal(*service_, SIGTERM);
        e2e::ReadLinesUntilEof(*service_, kTimeoutMs);
        return e2e::WaitExit(*service_, kTimeoutMs);
    }

    // The reference stays good until TearDown, however many tools are started after it. A failed
    // start is recorded as a test failure, yet the child is returned all the same.
    e2e::ChildProcess &ToolInBackground(const std::vector<std::string> &args)
    {
        e2e::ChildProcess &child = children_.emplace_back();
        EXPECT_TRUE(e2e::Spawn(child, KMX_TOOL_PATH, args, {}));
        return child;
    }

    // Reads stdout to its end, then waits for the exit, and takes stderr last, when the tool can
    // add nothing more. Both waits get the full `timeoutMs`, so together they can last longer than
    // that.
    ToolRun Finish(e2e::ChildProcess &child, int timeoutMs = kTimeoutMs)
    {
        std::string out;
        // Each line gets its newline back, so that the result compares with whole texts such as
        // kUsage.
        for (const std::string &line : e2e::ReadLinesUntilEof(child, timeoutMs))
            out += line + "\n";
        int status = e2e::WaitExit(child, timeoutMs);
        return {status, out, e2e::ReadStderr(child)};
    }

    ToolRun Tool(const std::vector<std::string> &args, int timeoutMs = kTimeoutMs)
    {
        return Finish(ToolInBackground(args), timeoutMs);
    }

    std::string WriteFile(const std::string &name, uint32_t rate, uint16_t nChannels,
                          const std::vector<int16_t> &samples)
    {
        std::string path = dir + "/" + name;
        WriteWav16(path, rate, nChannels, samples);
        return path;
    }

    // A reference into shared memory: the values change while the service and the tools run. The
    // index is not checked; the channels are 0 to 3.
    ChannelRecord &Record(int channel) { return area->channel[channel]; }
    uint8_t Status(int channel) { return LoadStatus(Record(channel)); }
    // Read atomically because other processes store to the same word while the test polls it.
    uint32_t ReadTotal(int channel) { return std::atomic_ref<uint32_t>(Record(channel).nReadTotal).load(); }
    uint32_t WriteTotal(int channel) { return std::atomic_ref<uint32_t>(Record(channel).nWriteTotal).load(); }

    // Compares with >= because the total grows by whole blocks and may step over the exact number
    // between two polls.
    bool WaitUntilRead(int channel, uint32_t samples)
    {
        return e2e::WaitUntil([&] { return ReadTotal(channel) >= samples; }, kTimeoutMs);
    }

    // A deque, since adding at the end leaves references to the other elements valid. With a
    // vector, starting another tool could move the service and the players that tests still hold.
    std::deque<e2e::ChildProcess> children_;
    // Not an owner: it points at the service's element of children_ and is null until StartService
    // has run.
    e2e::ChildProcess *service_ = nullptr;
};

// One command line with the exit status and the complete stdout that it must give.
struct StatusCase {
    std::vector<std::string> args;
    int status;
    std::string out;
};

std::string Shown(const std::vector<std::string> &args)
{
    std::string shown = "KMXTool";
    for (const std::string &arg : args)
        shown += " " + arg;
    return shown;
}

// Every word but the help ones opens the area; without a service there is
// none, and the tool never creates it.
const std::string kNoArea = "vemo shm_open failed!\n";

// 0 is for help, 2 for a wrong command line, 1 for a correct one that fails. The usage text goes
// with 2 even though the missing area is reported first. Words are case-sensitive, surplus
// arguments of info are ignored, and channels outside 0 to 3 are refused.
TEST_F(ToolE2e, ExitStatusesAndOutputWithoutAService)
{
    const StatusCase cases[] = {
        {{}, 2, kUsage},
        {{"-h"}, 0, kUsage},
        {{"--help"}, 0, kUsage},
        {{"Info"}, 2, kNoArea + kUsage},
        {{"info", "1", "more"}, 1, kNoArea},
        {{"pause"}, 2, kNoArea + kUsage},
        {{"pause", "4"}, 2, kNoArea + kUsage},
        {{"resume", "-1"}, 2, kNoArea + kUsage},
        {{"stop", "12"}, 2, kNoArea + kUsage},
        {{"stop"}, 2, kNoArea + kUsage},
        {{"playwav", "0"}, 2, kNoArea + kUsage},
        {{"playwav", "4", "file.wav"}, 2, kNoArea + kUsage},
        {{"setvol"}, 2, kNoArea + kUsage},
        {{"pause", "1"}, 1, kNoArea},
        {{"resume", "1"}, 1, kNoArea},
        {{"stop", "0"}, 1, kNoArea},
        {{"setvol", "50"}, 1, kNoArea},
    };
    for (const StatusCase &c : cases) {
        // Before each case, so that neither a leftover object nor one created by the case before
        // can affect the result.
        e2e::RemoveArea();
        ToolRun run = Tool(c.args);
        EXPECT_EQ(run.status, c.status) << Shown(c.args);
        EXPECT_EQ(run.out, c.out) << Shown(c.args);
        // The help cases never try to open the area, so only the others must give the reason on
        // stderr.
        if (c.out.starts_with(kNoArea)) {
            EXPECT_NE(run.err.find("no KMXService runs"), std::string::npos) << Shown(c.args) << ": " << run.err;
        }
        EXPECT_EQ(AreaObjectSize(), -1L) << Shown(c.args) << " created the area";
    }
}

// A channel that is not a number counts as 0 instead of being refused like 4 or -1. Channel 1 is
// checked to show that the pause reached no other channel.
TEST_F(ToolE2e, PauseXPausesChannelZero)
{
    StartService(1);
    ToolRun run = Tool({"pause", "x"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    area = e2e::MapArea();
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(Status(0), Paused);
    EXPECT_EQ(Status(1), Idle);
}

TEST_F(ToolE2e, PlaywavWithoutAServiceFails)
{
    std::string file = WriteFile("noise.wav", 11025, 1, NoiseSamples(4000));
    ToolRun run = Tool({"playwav", "0", file});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.out.ends_with(kFail)) << run.out;
    EXPECT_NE(run.err.find("no KMXService runs"), std::string::npos) << run.err;
    EXPECT_EQ(AreaObjectSize(), -1L) << "playwav created the area";
}

TEST_F(ToolE2e, InfoBeforeAndDuringAPlayback)
{
    StartService(1);
    ToolRun before = Tool({"info"});
    EXPECT_EQ(before.status, 0);
    EXPECT_EQ(before.out, kZeroInfo);

    // Five seconds at real speed leave time for info to run while the player is still busy.
    std::string file = WriteFile("noise.wav", 11025, 1, NoiseSamples(5 * 11025));
    e2e::ChildProcess &player = ToolInBackground({"playwav", "0", file});
    // Ensures that the playback is under way, and gives the lower bound for the read total checked
    // below.
    ASSERT_TRUE(WaitUntilRead(0, 2048));
    ToolRun during = Tool({"info"});
    EXPECT_EQ(during.status, 0);
    int channel = -1, status = -1, pid = -1, nSamples = -1, readTotal = -1, writeTotal = -1;
    // Parses only the first line, channel 0, whose totals cannot be known beforehand. The result 6
    // means that each number was found.
    ASSERT_EQ(sscanf(during.out.c_str(), "channel[%d]: status %d, pid %d, nSamples %d nReadTotal %d nWriteTotal %d\n",
                     &channel, &status, &pid, &nSamples, &readTotal, &writeTotal),
              6)
        << during.out;
    EXPECT_EQ(channel, 0);
    EXPECT_EQ(status, Playing);
    EXPECT_EQ(pid, player.pid);
    EXPECT_GE(nSamples, 0);
    EXPECT_LE(nSamples, kChannelCapacity);
    EXPECT_GE(readTotal, 2048);
    EXPECT_GE(writeTotal, readTotal);
    // The leading newline ties channel 1's line to the start of a line; the three idle channels
    // must follow one another unchanged.
    EXPECT_NE(during.out.find("\n" + ZeroInfoLine(1) + ZeroInfoLine(2) + ZeroInfoLine(3)), std::string::npos)
        << during.out;
    EXPECT_EQ(Tool({"stop", "0"}).status, 0);
    EXPECT_EQ(Finish(player).status, 0);
}

TEST_F(ToolE2e, InfoPrintsTotalsAsSignedNumbers)
{
    StartService(1);
    ChannelRecord &record = Record(3);
    // Under the lock, so that the mixer's pass does not write over the totals.
    ASSERT_EQ(WaitAreaSemaphoreFor(&record.lockSem, 1000), 0);
    // As signed 32-bit numbers 0x80000000 is -2147483648 and 0xFFFFFFFF is -1, which is how info
    // must print them.
    std::atomic_ref<uint32_t>(record.nWriteTotal).store(0x80000000u);
    std::atomic_ref<uint32_t>(record.nReadTotal).store(0xFFFFFFFFu);
    PostAreaSemaphore(&record.lockSem);
    ToolRun run = Tool({"info"});
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.out.ends_with("channel[3]: status 0, pid 0, nSamples 0 nReadTotal -1 nWriteTotal -2147483648\n"))
        << run.out;
}

TEST_F(ToolE2e, PauseHoldsTheStreamAndResumeContinuesIt)
{
    StartService(2);
    // 22383 samples, that is 21 blocks of 1024 and a rest of 879, so the last block is a partial
    // one.
    std::vector<int16_t> samples = NoiseSamples(2 * 11025 + 333);
    std::string file = WriteFile("noise.wav", 11025, 1, samples);
    e2e::ChildProcess &player = ToolInBackground({"playwav", "1", file});
    ASSERT_TRUE(WaitUntilRead(1, 4096));

    ToolRun pause = Tool({"pause", "1"});
    EXPECT_EQ(pause.status, 0);
    EXPECT_EQ(pause.out, "");
    // Held once the channel holds 1024 samples or more: the mixer takes none.
    ASSERT_TRUE(e2e::WaitUntil([&] { return LoadSampleCount(Record(1)) >= kFrameSamples; }, kTimeoutMs));
    SleepMs(100); // a pass that had begun before
    uint32_t held = ReadTotal(1);
    // At double speed a stream that was not held would move on by about 11025 samples in this
    // time.
    SleepMs(500);
    EXPECT_EQ(ReadTotal(1), held);
    EXPECT_EQ(Status(1), Paused);
    // A timeout of 0 only asks: the player must still be waiting, not have ended because of the
    // pause.
    EXPECT_EQ(e2e::WaitExit(player, 0), e2e::kStillRunning);

    ToolRun resume = Tool({"resume", "1"});
    EXPECT_EQ(resume.status, 0);
    EXPECT_EQ(resume.out, "");
    ToolRun played = Finish(player);
    EXPECT_EQ(played.status, 0);
    EXPECT_EQ(played.out, kMono11025Line);
    // The totals stay in the record after the channel is Idle again, so they can be compared with
    // the file's length.
    EXPECT_EQ(ReadTotal(1), samples.size());
    EXPECT_EQ(WriteTotal(1), samples.size());
    EXPECT_EQ(Status(1), Idle);

    // Nothing was lost or repeated across the pause.
    ASSERT_EQ(StopService(), 0);
    e2e::WavCapture capture = e2e::ReadWav(CapturePath());
    ASSERT_TRUE(capture.ok) << capture.error;
    EXPECT_TRUE(ComesOutExactly(capture.samples, samples));
}

TEST_F(ToolE2e, StopFromASecondToolEndsAPlaywavWithinOneBlock)
{
    StartService(1);
    // Twenty seconds at real speed: the 5-second limits below run out long before the file does,
    // so a player that missed the stop fails the test.
    std::string file = WriteFile("long.wav", 11025, 1, NoiseSamples(20 * 11025));
    e2e::ChildProcess &player = ToolInBackground({"playwav", "0", file});
    ASSERT_TRUE(WaitUntilRead(0, 4096));
    // The count starts when the stop is stored, not when the stopping tool is
    // started: a tool's start-up under an emulator lasts longer than a block.
    e2e::ChildProcess &stopper = ToolInBackground({"stop", "0"});
    ASSERT_TRUE(e2e::WaitUntil([&] { return Status(0) == Stopping; }, kTimeoutMs));
    // Taken once Stopping is seen, so that what was written while the stopping tool started up
    // does not count.
    uint32_t writtenAtStop = WriteTotal(0);
    ToolRun stop = Finish(stopper, 5000);
    EXPECT_EQ(stop.status, 0);
    EXPECT_EQ(stop.out, "");
    ToolRun played = Finish(player, 5000);
    EXPECT_EQ(played.status, 0);
    EXPECT_EQ(played.out, kMono11025Line);
    // At most the block in flight when the stop was stored and one more, 1024 samples each.
    EXPECT_LE(WriteTotal(0) - writtenAtStop, 2u * 1024u);
    EXPECT_EQ(Status(0), Idle);
}

// The file already has the output's rate and channel count, so nothing needs converting and each
// sample must come out unchanged.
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

// 44100 stereo has to become 11025 mono, so the samples cannot be compared one by one. Length,
// pitch and level are measured instead, each with a tolerance.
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
    // Well below the sine's peak of about 16384 but above 0, so that faint ripple at the filter's
    // edges does not lengthen the measured sound.
    auto loud = [](int16_t s) { return std::abs(s) > 1000; };
    auto first = std::find_if(out.begin(), out.end(), loud);
    // base() of the reverse iterator stands one past the last loud sample, so `last - first` is a
    // length: about 22050 here, with 55 samples of tolerance.
    auto last = std::find_if(out.rbegin(), out.rend(), loud).base();
    ASSERT_LT(first, last);
    EXPECT_NEAR(static_cast<double>(last - first) / 11025, kSeconds, 0.005);

    // Pitch and level over the middle second, away from the filter's edges.
    size_t middle = static_cast<size_t>(first - out.begin()) + 5512;
    // One more than the second measured, because the loop also reads `out[i + 1]`.
    ASSERT_LE(middle + 11026, out.size());
    int crossings = 0;
    for (size_t i = middle; i < middle + 11025; ++i)
        if ((out[i] < 0) != (out[i + 1] < 0))
            ++crossings;
    // A sine changes sign twice per cycle, so 1000 Hz gives about 2000 crossings in one second.
    EXPECT_NEAR(crossings / 2.0, kHz, 2.0);
    // A sine's RMS is its amplitude less 3.01 dB.
    EXPECT_NEAR(RmsDb(out, middle, 11025), 20 * std::log10(kAmplitude) - 3.0103, 0.1);
}

TEST_F(ToolE2e, SetvolChangesThePlayedLevelByTheExpectedDecibels)
{
    StartService(4);
    // The samples in one playback; must agree with the one second at 11025 that Sine makes below.
    constexpr size_t kLength = 11025;
    std::string file = WriteFile("sine.wav", 11025, 1, Sine(500, 0.5, 11025, 1.0, 1));
    // Full volume, then 50: -30 dB on the scale from -60 dB at 0 to 0 dB at 100.
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
             {"setvol", "100"}, {"playwav", "0", file}, {"setvol", "50"}, {"playwav", "0", file}}) {
        ToolRun run = Tool(args);
        EXPECT_EQ(run.status, 0) << Shown(args) << ": " << run.out << run.err;
    }
    ASSERT_EQ(StopService(), 0);

    e2e::WavCapture played = e2e::ReadWav(PlayedPath());
    ASSERT_TRUE(played.ok) << played.error;
    const std::vector<int16_t> &out = played.samples;
    // Each playback is one burst of kLength samples; a gap of silence may lie between.
    auto sound = [](int16_t s) { return s != 0; };
    size_t first = static_cast<size_t>(std::find_if(out.begin(), out.end(), sound) - out.begin());
    size_t end = out.size() - static_cast<size_t>(std::find_if(out.rbegin(), out.rend(), sound) - out.rbegin());
    // A sine starts with a sample of 0, which does not count as sound, hence the 2 samples of
    // allowance.
    ASSERT_GE(end - first, 2 * kLength - 2);
    double full = RmsDb(out, first + kLength / 4, kLength / 2);
    // Counted back from the end, since the gap between the bursts has no known length. Only the
    // middle half of each burst is measured, so a shift by a few samples does not matter.
    double lowered = RmsDb(out, end - kLength + kLength / 4, kLength / 2);
    EXPECT_NEAR(full, 20 * std::log10(0.5) - 3.0103, 0.1);
    EXPECT_NEAR(lowered - full, -30.0, 0.1);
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
    // The test's own mapping outlasts the service, so the record can still be read.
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
    // With no samples counted and no pid stored, the tool must have refused the format before it
    // claimed the channel.
    EXPECT_EQ(WriteTotal(0), 0u);
    EXPECT_EQ(Record(0).pid, 0);
}

TEST_F(ToolE2e, ExitStatusesWithAService)
{
    StartService(1);
    // The cases share one service and run in this order: the stop of channel 2 undoes its pause,
    // and info comes last to show that no status, pid or total was left behind.
    const StatusCase cases[] = {
        {{"stop", "0"}, 0, ""},
        {{"resume", "2"}, 0, ""},
        {{"pause", "2"}, 0, ""},
        {{"stop", "2"}, 0, ""}, // paused and empty: played out at once
        {{"setvol", "100"}, 0, ""},
        {{"playwav", "0", "/nonexistent/file.wav"}, 1, kFail},
        {{"info"}, 0, kZeroInfo},
    };
    for (const StatusCase &c : cases) {
        ToolRun run = Tool(c.args, 5000);
        EXPECT_EQ(run.status, c.status) << Shown(c.args);
        EXPECT_EQ(run.out, c.out) << Shown(c.args);
    }
}

// Starts KMXTool with stderr on `stderrFd` and stdout into `outPath`.
pid_t SpawnWithStderr(const std::vector<std::string> &args, int stderrFd, const std::string &outPath)
{
    // posix_spawn takes pointers to writable strings, so the arguments are copied. `argv` points
    // into these copies, which must not change until the spawn is done.
    std::vector<std::string> strings = {KMX_TOOL_PATH};
    strings.insert(strings.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &s : strings)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, stderrFd, 2);
    pid_t pid = -1;
    // posix_spawn returns an error number and may leave `pid` undefined on failure, so it is set
    // to -1 for the caller's check.
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

TEST_F(ToolE2e, ProgressLineOnATerminalStderr)
{
    StartService(1);
    std::string file = WriteFile("noise.wav", 11025, 1, NoiseSamples(11025));
    int master = -1, terminal = -1;
    ASSERT_EQ(openpty(&master, &terminal, nullptr, nullptr, nullptr), 0);
    std::string outPath = dir + "/progress.out";
    // This process is not in children_, so the test has to reap it itself with waitpid.
    pid_t pid = SpawnWithStderr({"playwav", "0", file}, terminal, outPath);
    // While the test held this end open too, the read loop would not end when the tool does.
    close(terminal);
    ASSERT_GT(pid, 0);
    std::string shown;
    char chunk[256];
    // Until the tool has ended: then the terminal has no writer and read fails.
    for (ssize_t got; (got = read(master, chunk, sizeof chunk)) > 0;)
        shown.append(chunk, static_cast<size_t>(got));
    close(master);
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::ifstream out(outPath);
    std::string firstLine;
    std::getline(out, firstLine);
    EXPECT_EQ(firstLine + "\n", kMono11025Line);
    // \r returns to the start of the line and \033[K clears what is left of it, so each update
    // replaces the one before. 11025 samples last one second, hence 0:01.
    EXPECT_TRUE(shown.starts_with("\rplaywav 0:00 / 0:01  Playing\033[K")) << shown;
    // The last output wipes the progress line, so that nothing of it stays on the terminal.
    EXPECT_TRUE(shown.ends_with("\r\033[K")) << shown;
}

} // namespace
