/*
 * Runs the real service and tool as child processes, and makes and judges the audio that passes
 * between them. A test starts the service, which maps the shared area, then launches tools on WAV
 * files generated here. Stopping the service comes before reading its capture, which is then
 * compared sample by sample or by level. Children are kept in one container that the launchers
 * share, and they hand out references into it.
 */
#include "tool_e2e_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <numbers>

namespace tool_e2e {

std::string ZeroInfoLine(int channel)
{
    return "channel[" + std::to_string(channel) + "]: status 0, pid 0, nSamples 0 nReadTotal 0 nWriteTotal 0\n";
}

// Opens without O_CREAT, so asking never creates the object; -1 means it could not be opened.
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

void SleepMs(int ms) { usleep(static_cast<useconds_t>(ms) * 1000); }

// The tag and bits go into the header alone; the samples are written as 16-bit data whatever they
// say. Tag 6 with 8 bits thus gives a file that claims A-law.
std::string Wav16Bytes(uint32_t rate, uint16_t nChannels, const std::vector<int16_t> &samples, uint16_t tag,
                       uint16_t bits)
{
    using namespace kmx_test;
    return AsString(Wave({Chunk("fmt ", FormatBody(tag, nChannels, rate, bits)), Chunk("data", Samples16(samples))}));
}

void WriteBytes(const std::string &path, const std::string &bytes) { std::ofstream(path, std::ios::binary) << bytes; }

void WriteWav16(const std::string &path, uint32_t rate, uint16_t nChannels, const std::vector<int16_t> &samples,
                uint16_t tag, uint16_t bits)
{
    WriteBytes(path, Wav16Bytes(rate, nChannels, samples, tag, bits));
}

// The seed is fixed, so each call with the same count gives the same samples. The count must be at
// least 1, since the first sample is overwritten.
std::vector<int16_t> NoiseSamples(size_t count)
{
    std::vector<int16_t> samples(count);
    uint32_t state = 12345;
    for (size_t i = 0; i < count; ++i) {
        // Unsigned overflow wraps, which makes this a generator modulo 2^32; its high 16 bits vary
        // better than its low ones.
        state = state * 1664525u + 1013904223u;
        samples[i] = static_cast<int16_t>(state >> 16);
    }
    // ComesOutExactly takes the first non-zero sample as the start, so a zero here would shift the
    // comparison by one.
    samples[0] = 1000;
    return samples;
}

std::vector<int16_t> Sine(double hz, double amplitude, uint32_t rate, double seconds, int nChannels)
{
    // Frames, not samples: 2 s at 44100 Hz with 2 channels gives 88200 frames and 176400
    // interleaved values, the same in both channels.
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

double RmsDb(const std::vector<int16_t> &samples, size_t from, size_t count)
{
    double power = 0;
    for (size_t i = from; i < from + count; ++i)
        power += static_cast<double>(samples[i]) * samples[i];
    // Decibels relative to an amplitude of 32767. Power takes 10 * log10, so a sine of amplitude
    // 0.5 gives about -9.03. The range must lie inside the samples; pure silence gives minus
    // infinity.
    return 10 * std::log10(power / static_cast<double>(count) / (32767.0 * 32767.0));
}

::testing::AssertionResult ComesOutExactly(const std::vector<int16_t> &captured, const std::vector<int16_t> &expected)
{
    auto start = std::find_if(captured.begin(), captured.end(), [](int16_t s) { return s != 0; });
    // This check must come first: std::mismatch below does not look for the end of the captured
    // samples.
    if (captured.end() - start < static_cast<long>(expected.size()))
        return ::testing::AssertionFailure() << "captured " << captured.end() - start << " samples from the first "
                                             << "sound, expected " << expected.size();
    auto mismatch = std::mismatch(expected.begin(), expected.end(), start);
    if (mismatch.first != expected.end())
        return ::testing::AssertionFailure() << "sample " << mismatch.first - expected.begin() << " is "
                                             << *mismatch.second << ", expected " << *mismatch.first;
    // After a full match, mismatch.second stands just past the last expected sample, so only
    // silence may follow.
    if (!std::all_of(mismatch.second, captured.end(), [](int16_t s) { return s == 0; }))
        return ::testing::AssertionFailure() << "sound after the end of the file";
    return ::testing::AssertionSuccess();
}

std::string Shown(const std::vector<std::string> &args)
{
    std::string shown = "KMXTool";
    for (const std::string &arg : args)
        shown += " " + arg;
    return shown;
}

std::string ReadUntilClosed(int fd)
{
    std::string shown;
    char chunk[256];
    // On a terminal's master side, read fails once the last descriptor of the other side is
    // closed, so the caller must close its own copy first. The descriptor passed in is closed
    // here.
    for (ssize_t got; (got = read(fd, chunk, sizeof chunk)) > 0;)
        shown.append(chunk, static_cast<size_t>(got));
    close(fd);
    return shown;
}

void ToolE2e::StartService(int speed)
{
    e2e::ServiceOptions options;
    options.sink = "wav:" + CapturePath();
    options.played = PlayedPath();
    options.speed = speed;
    service_.reset(); // a test that starts it again has stopped the one before
    service_.emplace();
    ASSERT_TRUE(e2e::StartService(*service_, options));
    ASSERT_TRUE(e2e::WaitReady(*service_)) << e2e::ReadStderr(*service_);
    // Overwrites the pointer without unmapping the old area; a test that starts a second service
    // unmaps the first one itself.
    area = e2e::WaitForInitialisedArea(kTimeoutMs);
    ASSERT_NE(area, nullptr);
}

int ToolE2e::StopService() { return e2e::StopService(*service_, SIGTERM).status; }

e2e::ChildProcess &ToolE2e::ToolInBackground(const std::vector<std::string> &args)
{
    // The reference lasts until children_ drops the entry, as clear() does.
    e2e::ChildProcess &child = children_.emplace_back();
    EXPECT_TRUE(e2e::StartTool(child, args));
    return child;
}

e2e::ChildProcess &ToolE2e::ToolWithStderr(const std::vector<std::string> &args, int stderrFd,
                                           const std::string &outPath)
{
    e2e::ChildProcess &child = children_.emplace_back();
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    EXPECT_GE(out, 0) << outPath;
    EXPECT_TRUE(e2e::StartTool(child, args, {}, {e2e::kInherited, out, stderrFd}));
    if (out >= 0)
        close(out);
    return child;
}

e2e::ChildProcess &ToolE2e::ShellInBackground(const std::string &command)
{
    e2e::ChildProcess &child = children_.emplace_back();
    // KMX_TOOL lets the command name the tool. A command that begins with exec replaces the shell,
    // so a signal sent to this child reaches the program itself.
    EXPECT_TRUE(e2e::Spawn(child, "/bin/sh", {"-c", command}, {std::string("KMX_TOOL=") + KMX_TOOL_PATH}));
    return child;
}

std::string ToolE2e::WriteFile(const std::string &name, uint32_t rate, uint16_t nChannels,
                               const std::vector<int16_t> &samples)
{
    std::string path = dir + "/" + name;
    WriteWav16(path, rate, nChannels, samples);
    return path;
}

} // namespace tool_e2e
