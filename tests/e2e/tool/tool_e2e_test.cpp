// KMXTool against the real KMXService on the host MI_AO stand-in's wav sink.
#include "tool_process.h"

#include "area_mapping.h"
#include "area_semaphore.h"
#include "audio_area.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

namespace {

const std::string kUsage = "Usage:\n\t./KMXTool playwav 0 filename\n\t./KMXTool info\n\t./KMXTool stop 0\n"
                           "\t./KMXTool pause 0\n\t./KMXTool resume 0\n\t./KMXTool setvol vol(0~100)\n\n";
const std::string kFail = "vemo playwav end(fail)\n";

std::string ZeroInfoLine(int channel)
{
    return "channel[" + std::to_string(channel) + "]: status 0, pid 0, nSamples 0 nReadTotal 0 nWriteTotal 0\n";
}

const std::string kZeroInfo = ZeroInfoLine(0) + ZeroInfoLine(1) + ZeroInfoLine(2) + ZeroInfoLine(3);

struct ToolRun {
    int status;
    std::string out;
    std::string err;
};

// Size of the "audio-manager" object, -1 when there is none.
long AreaObjectSize()
{
    int fd = shm_open(kAudioAreaName, O_RDONLY, 0);
    if (fd < 0)
        return -1;
    struct stat info{};
    fstat(fd, &info);
    close(fd);
    return static_cast<long>(info.st_size);
}

// A pseudo-random 16-bit signal that never starts with 0, so that its start
// can be found in the capture.
std::vector<int16_t> NoiseSamples(size_t count)
{
    std::vector<int16_t> samples(count);
    uint32_t state = 12345;
    for (size_t i = 0; i < count; ++i) {
        state = state * 1664525u + 1013904223u;
        samples[i] = static_cast<int16_t>(state >> 16);
    }
    samples[0] = 1000;
    return samples;
}

std::vector<int16_t> StereoSine(double hz, double amplitude, uint32_t rate, double seconds)
{
    auto frames = static_cast<size_t>(rate * seconds);
    std::vector<int16_t> samples;
    for (size_t i = 0; i < frames; ++i) {
        auto s = static_cast<int16_t>(std::lround(32767 * amplitude * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / rate)));
        samples.push_back(s);
        samples.push_back(s);
    }
    return samples;
}

class ToolE2e : public testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/kmx_tool_e2e_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        capture_ = dir_ + "/capture.wav";
        UnlinkAudioArea();
    }

    void TearDown() override
    {
        for (Child &child : children_)
            KillChild(&child);
        if (area_ != nullptr)
            UnmapAudioArea(area_);
        UnlinkAudioArea();
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    Child &Start(const std::vector<std::string> &argv, const std::vector<std::string> &env = {})
    {
        children_.push_back(StartChild(argv, env, dir_));
        return children_.back();
    }

    // Starts the service on the wav sink, `speed` times faster than real time.
    void StartService(int speed)
    {
        service_ = &Start({KMX_SERVICE_BINARY}, {"MI_AO_SINK=wav:" + capture_, "MI_AO_SPEED=" + std::to_string(speed)});
        ASSERT_TRUE(WaitForText(service_->outPath, "vemo KMXService started", 5000)) << ReadText(service_->errPath);
        MapTestArea();
    }

    // SIGTERM and wait: the capture is complete afterwards.
    int StopService()
    {
        kill(service_->pid, SIGTERM);
        return WaitChild(service_, 10000);
    }

    void MapTestArea()
    {
        AreaMapping mapping = MapAudioArea();
        area_ = mapping.area;
        ASSERT_NE(area_, nullptr);
    }

    ToolRun Tool(const std::vector<std::string> &args, int timeoutMs = 10000)
    {
        Child &child = ToolInBackground(args);
        int status = WaitChild(&child, timeoutMs);
        return {status, ReadText(child.outPath), ReadText(child.errPath)};
    }

    Child &ToolInBackground(const std::vector<std::string> &args, int stderrFd = -1)
    {
        std::vector<std::string> argv = {KMX_TOOL_BINARY};
        argv.insert(argv.end(), args.begin(), args.end());
        children_.push_back(StartChild(argv, {}, dir_, stderrFd));
        return children_.back();
    }

    std::string WriteFile(const std::string &name, uint32_t rate, uint16_t nChannels, const std::vector<int16_t> &samples)
    {
        std::string path = dir_ + "/" + name;
        WriteWav16(path, rate, nChannels, samples);
        return path;
    }

    ChannelRecord &Record(int channel) { return area_->channel[channel]; }
    uint32_t ReadTotal(int channel) { return std::atomic_ref<uint32_t>(Record(channel).nReadTotal).load(); }
    uint32_t WriteTotal(int channel) { return std::atomic_ref<uint32_t>(Record(channel).nWriteTotal).load(); }

    // Polls until the channel has played `samples`; false after `timeoutMs`.
    bool WaitUntilRead(int channel, uint32_t samples, int timeoutMs)
    {
        for (int waited = 0; waited <= timeoutMs; waited += 5) {
            if (ReadTotal(channel) >= samples)
                return true;
            SleepMs(5);
        }
        return false;
    }

    std::string dir_;
    std::string capture_;
    std::deque<Child> children_;
    Child *service_ = nullptr;
    AudioArea *area_ = nullptr;
};

struct StatusCase {
    std::vector<std::string> args;
    int status;
    std::string out;
    bool areaAfter;
};

TEST_F(ToolE2e, ExitStatusesAndOutputWithoutAService)
{
    const StatusCase cases[] = {
        {{}, 2, kUsage, false},
        {{"-h"}, 0, kUsage, false},
        {{"--help"}, 0, kUsage, false},
        {{"Info"}, 2, kUsage, true},
        {{"info", "1", "more"}, 0, kZeroInfo, true},
        {{"pause"}, 2, kUsage, true},
        {{"pause", "4"}, 2, kUsage, true},
        {{"resume", "-1"}, 2, kUsage, true},
        {{"stop", "12"}, 2, kUsage, true},
        {{"stop"}, 2, kUsage, true},
        {{"playwav", "0"}, 2, kUsage, true},
        {{"playwav", "4", "file.wav"}, 2, kUsage, true},
        {{"setvol"}, 2, kUsage, true},
    };
    for (const StatusCase &c : cases) {
        std::string shown;
        for (const std::string &arg : c.args)
            shown += " " + arg;
        UnlinkAudioArea();
        ToolRun run = Tool(c.args);
        EXPECT_EQ(run.status, c.status) << "KMXTool" << shown;
        EXPECT_EQ(run.out, c.out) << "KMXTool" << shown;
        EXPECT_EQ(AreaObjectSize(), c.areaAfter ? static_cast<long>(kAreaSize) : -1L) << "KMXTool" << shown;
        if (c.areaAfter) {
            // Nothing was written into the new object.
            MapTestArea();
            const auto *bytes = reinterpret_cast<const uint8_t *>(area_);
            EXPECT_EQ(std::count(bytes, bytes + kAreaSize, 0), static_cast<long>(kAreaSize)) << "KMXTool" << shown;
            UnmapAudioArea(area_);
            area_ = nullptr;
        }
    }
}

TEST_F(ToolE2e, PauseXPausesChannelZeroWithoutAService)
{
    ToolRun run = Tool({"pause", "x"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    MapTestArea();
    EXPECT_EQ(Record(0).status, Paused);
    EXPECT_EQ(Record(1).status, Idle);
}

TEST_F(ToolE2e, InfoBeforeAndDuringAPlayback)
{
    StartService(1);
    ToolRun before = Tool({"info"});
    EXPECT_EQ(before.status, 0);
    EXPECT_EQ(before.out, kZeroInfo);

    std::string file = WriteFile("noise.wav", 11025, 1, NoiseSamples(3 * 11025));
    Child &player = ToolInBackground({"playwav", "0", file});
    ASSERT_TRUE(WaitUntilRead(0, 2048, 5000));
    ToolRun during = Tool({"info"});
    EXPECT_EQ(during.status, 0);
    int channel = -1, status = -1, pid = -1, nSamples = -1, readTotal = -1, writeTotal = -1;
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
    EXPECT_NE(during.out.find(ZeroInfoLine(1) + ZeroInfoLine(2) + ZeroInfoLine(3)), std::string::npos) << during.out;
    EXPECT_EQ(Tool({"stop", "0"}).status, 0);
    EXPECT_EQ(WaitChild(&player, 5000), 0);
}

TEST_F(ToolE2e, InfoPrintsTotalsAsSignedNumbers)
{
    StartService(1);
    ChannelRecord &record = Record(3);
    ASSERT_EQ(WaitAreaSemaphoreFor(&record.lockSem, 1000), 0);
    std::atomic_ref<uint32_t>(record.nWriteTotal).store(0x80000000u);
    std::atomic_ref<uint32_t>(record.nReadTotal).store(0xFFFFFFFFu);
    PostAreaSemaphore(&record.lockSem);
    ToolRun run = Tool({"info"});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("channel[3]: status 0, pid 0, nSamples 0 nReadTotal -1 nWriteTotal -2147483648\n"),
              std::string::npos)
        << run.out;
}

TEST_F(ToolE2e, PauseHoldsTheStreamAndResumeContinuesIt)
{
    StartService(2);
    std::vector<int16_t> samples = NoiseSamples(2 * 11025 + 333);
    std::string file = WriteFile("noise.wav", 11025, 1, samples);
    Child &player = ToolInBackground({"playwav", "1", file});
    ASSERT_TRUE(WaitUntilRead(1, 4096, 5000));

    ToolRun pause = Tool({"pause", "1"});
    EXPECT_EQ(pause.status, 0);
    EXPECT_EQ(pause.out, "");
    SleepMs(200); // the mixer's last pass over the playing channel
    uint32_t held = ReadTotal(1);
    SleepMs(500);
    EXPECT_EQ(ReadTotal(1), held);
    EXPECT_EQ(Record(1).status, Paused);
    EXPECT_TRUE(IsRunning(player));

    ToolRun resume = Tool({"resume", "1"});
    EXPECT_EQ(resume.status, 0);
    EXPECT_EQ(WaitChild(&player, 10000), 0);
    EXPECT_EQ(ReadTotal(1), samples.size());
    EXPECT_EQ(WriteTotal(1), samples.size());
    EXPECT_EQ(Record(1).status, Idle);

    // Nothing was lost or repeated across the pause.
    ASSERT_EQ(StopService(), 0);
    std::vector<int16_t> captured = ReadWavSamples(capture_);
    auto start = std::find_if(captured.begin(), captured.end(), [](int16_t s) { return s != 0; });
    ASSERT_GE(captured.end() - start, static_cast<long>(samples.size()));
    EXPECT_TRUE(std::equal(samples.begin(), samples.end(), start));
}

TEST_F(ToolE2e, StopFromASecondToolEndsAPlaywavWithinOneBlock)
{
    StartService(1);
    std::string file = WriteFile("long.wav", 11025, 1, NoiseSamples(20 * 11025));
    Child &player = ToolInBackground({"playwav", "0", file});
    ASSERT_TRUE(WaitUntilRead(0, 4096, 5000));
    uint32_t writtenBeforeStop = WriteTotal(0);
    ToolRun stop = Tool({"stop", "0"}, 5000);
    EXPECT_EQ(stop.status, 0);
    EXPECT_EQ(stop.out, "");
    EXPECT_EQ(WaitChild(&player, 2000), 0);
    // At most the block in flight at the snapshot and one more (1024 samples each).
    EXPECT_LE(WriteTotal(0) - writtenBeforeStop, 2u * 1024u);
    EXPECT_EQ(Record(0).status, Idle);
    EXPECT_EQ(ReadText(player.outPath), "vemo playwav format[bits:16, chn:1, rate:11025]\n");
}

TEST_F(ToolE2e, Mono11025ComesOutBitForBit)
{
    StartService(2);
    std::vector<int16_t> samples = NoiseSamples(11025 + 1001); // ends inside a block
    std::string file = WriteFile("noise.wav", 11025, 1, samples);
    ToolRun run = Tool({"playwav", "0", file});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "vemo playwav format[bits:16, chn:1, rate:11025]\n");
    EXPECT_EQ(run.err, ""); // no progress line: stderr is not a terminal
    ASSERT_EQ(StopService(), 0);
    std::vector<int16_t> captured = ReadWavSamples(capture_);
    auto start = std::find_if(captured.begin(), captured.end(), [](int16_t s) { return s != 0; });
    ASSERT_GE(captured.end() - start, static_cast<long>(samples.size()));
    EXPECT_TRUE(std::equal(samples.begin(), samples.end(), start));
    EXPECT_TRUE(std::all_of(start + static_cast<long>(samples.size()), captured.end(), [](int16_t s) { return s == 0; }));
}

TEST_F(ToolE2e, ProgressLineOnATerminalStderr)
{
    StartService(1);
    std::string file = WriteFile("noise.wav", 11025, 1, NoiseSamples(11025));
    int master = -1, terminal = -1;
    ASSERT_EQ(openpty(&master, &terminal, nullptr, nullptr, nullptr), 0);
    Child &player = ToolInBackground({"playwav", "0", file}, terminal);
    close(terminal);
    std::string shown;
    char chunk[256];
    // Until the tool ends: the terminal side closes and read fails.
    for (ssize_t got; (got = read(master, chunk, sizeof chunk)) > 0;)
        shown.append(chunk, static_cast<size_t>(got));
    close(master);
    EXPECT_EQ(WaitChild(&player, 5000), 0);
    EXPECT_EQ(ReadText(player.outPath), "vemo playwav format[bits:16, chn:1, rate:11025]\n");
    EXPECT_EQ(shown.rfind("\rplaywav 0:00 / 0:01  Playing\033[K", 0), 0u) << shown;
    EXPECT_TRUE(shown.ends_with("\r\033[K")) << shown;
}

TEST_F(ToolE2e, Stereo44100ComesOutAtTheRightLengthPitchAndLevel)
{
    StartService(2);
    constexpr double kHz = 1000.0, kAmplitude = 0.5, kSeconds = 2.0;
    std::string file = WriteFile("sine.wav", 44100, 2, StereoSine(kHz, kAmplitude, 44100, kSeconds));
    ToolRun run = Tool({"playwav", "2", file});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "vemo playwav format[bits:16, chn:2, rate:44100]\n");
    ASSERT_EQ(StopService(), 0);

    std::vector<int16_t> captured = ReadWavSamples(capture_);
    auto loud = [](int16_t s) { return std::abs(s) > 1000; };
    auto first = std::find_if(captured.begin(), captured.end(), loud);
    auto last = std::find_if(captured.rbegin(), captured.rend(), loud).base();
    ASSERT_LT(first, last);
    double length = static_cast<double>(last - first) / 11025;
    EXPECT_NEAR(length, kSeconds, 0.005);

    // Pitch and level over the middle second, away from the filter's edges.
    auto middle = first + 5512;
    int crossings = 0;
    double power = 0;
    for (auto s = middle; s < middle + 11025; ++s) {
        power += static_cast<double>(*s) * *s;
        if ((s[0] < 0) != (s[1] < 0))
            ++crossings;
    }
    EXPECT_NEAR(crossings / 2.0, kHz, 2.0);
    double peak = std::sqrt(2 * power / 11025) / 32767;
    EXPECT_NEAR(20 * std::log10(peak / kAmplitude), 0.0, 0.1);
}

TEST_F(ToolE2e, PlaywavEndsWithAFailureWhenTheServiceDies)
{
    StartService(1);
    std::string file = WriteFile("long.wav", 11025, 1, NoiseSamples(20 * 11025));
    Child &player = ToolInBackground({"playwav", "0", file});
    ASSERT_TRUE(WaitUntilRead(0, 4096, 5000));
    KillChild(service_);
    // The write that waits for room gives up, and playwav ends as a failure.
    EXPECT_EQ(WaitChild(&player, 10000), 1);
    std::string out = ReadText(player.outPath);
    EXPECT_EQ(out.substr(0, out.find('\n') + 1), "vemo playwav format[bits:16, chn:1, rate:11025]\n");
    EXPECT_NE(out.find(kFail), std::string::npos) << out;
    EXPECT_EQ(Record(0).status, Idle);
}

TEST_F(ToolE2e, UnsupportedFormatFailsBeforeTheChannelIsTouched)
{
    StartService(1);
    std::string path = dir_ + "/alaw.wav";
    // 8-bit A-law (tag 6), 8000 Hz mono.
    std::vector<int16_t> body(200, 0x5555);
    WriteWav16(path, 8000, 1, body);
    {
        FILE *f = fopen(path.c_str(), "r+b");
        ASSERT_NE(f, nullptr);
        const unsigned char tag[2] = {6, 0}, bits[2] = {8, 0};
        fseek(f, 20, SEEK_SET);
        fwrite(tag, 1, 2, f);
        fseek(f, 34, SEEK_SET);
        fwrite(bits, 1, 2, f);
        fclose(f);
    }
    ToolRun run = Tool({"playwav", "0", path});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "vemo playwav format[bits:8, chn:1, rate:8000]\n" + kFail);
    EXPECT_EQ(Record(0).status, Idle);
    EXPECT_EQ(WriteTotal(0), 0u);
    EXPECT_EQ(Record(0).pid, 0);
}

TEST_F(ToolE2e, ExitStatusesWithAService)
{
    StartService(1);
    const StatusCase cases[] = {
        {{"stop", "0"}, 0, "", true},
        {{"resume", "2"}, 0, "", true},
        {{"pause", "2"}, 0, "", true},
        {{"stop", "2"}, 0, "", true}, // paused and empty: played out at once
        {{"setvol", "100"}, 0, "", true},
        {{"playwav", "0", "/nonexistent/file.wav"}, 1, kFail, true},
        {{"info"}, 0, kZeroInfo, true},
    };
    for (const StatusCase &c : cases) {
        std::string shown;
        for (const std::string &arg : c.args)
            shown += " " + arg;
        ToolRun run = Tool(c.args, 5000);
        EXPECT_EQ(run.status, c.status) << "KMXTool" << shown;
        EXPECT_EQ(run.out, c.out) << "KMXTool" << shown;
    }
}

} // namespace
