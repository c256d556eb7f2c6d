/*
 * Runs real service and tool processes against one shared area and judges them by the WAV files
 * they leave. Seeded noise goes out through a tool run, the service writes what it mixed into
 * capture files named after it, and the captures are compared sample by sample with the noise. The
 * process handles and the mapped `area` are shared by the methods of a test: a service must have
 * started before the channel totals are read, and it is stopped before its capture is judged.
 */
#include "process_rig.h"

#include "area_semaphore.h"
#include "audio_area.h"
#include "channel_protocol.h"
#include "riff_bytes.h"

#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace fault {

// The same seed gives the same samples on each run, so a failure can be repeated.
std::vector<int16_t> Noise(size_t count, uint32_t seed, int32_t amplitude)
{
    std::vector<int16_t> samples(count);
    uint32_t state = seed * 2654435761u + 0x9E3779B9u;
    for (int16_t &sample : samples) {
        // Unsigned arithmetic wraps at 32 bits, which the generator relies on.
        state = state * 1664525u + 1013904223u;
        // The low bits of such a generator repeat after short periods, hence the shift. With
        // amplitude 12000 the remainder is 0 to 24000, which becomes -12000 to 12000.
        int32_t value = static_cast<int32_t>((state >> 8) % static_cast<uint32_t>(2 * amplitude + 1)) - amplitude;
        sample = static_cast<int16_t>(value == 0 ? 1 : value);
    }
    return samples;
}

void WriteMonoWav(const std::string &path, const std::vector<int16_t> &samples)
{
    kmx_test::WriteBytes(path, kmx_test::PcmWave16(11025, 1, samples));
}

long Find(const std::vector<int16_t> &haystack, const std::vector<int16_t> &needle, size_t window, size_t from)
{
    // Without this check a needle shorter than the window would be read past its end.
    if (needle.size() < window || haystack.size() < window)
        return -1;
    // For 100 samples and a window of 32 the last start tried is 68. A `from` beyond that yields
    // -1.
    for (size_t at = from; at + window <= haystack.size(); ++at)
        if (std::equal(needle.begin(), needle.begin() + static_cast<long>(window), haystack.begin() + static_cast<long>(at)))
            return static_cast<long>(at);
    return -1;
}

// Taken from the steady clock, so only differences between two calls mean anything, and setting
// the system time does not disturb them.
int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The pipe tells the parent when the lock is held: the child writes one byte after taking it. The
// call blocks for as long as another process keeps the lock. The caller has to kill and reap the
// child.
pid_t StartLockHolder(AudioArea &area, int channel, int32_t recordedPid, int holdMs)
{
    int ready[2];
    if (pipe(ready) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here: the test process has threads.
        ChannelRecord &record = area.channel[channel];
        while (WaitAreaSemaphore(&record.lockSem) != 0) {
        }
        StorePid(record, recordedPid == kOwnPid ? static_cast<int32_t>(getpid()) : recordedPid);
        const char byte = 1;
        (void)write(ready[1], &byte, 1);
        if (holdMs != kForGood) {
            // 1500 ms becomes 1 s and 500000000 ns. An interrupted sleep leaves the remainder in
            // `hold`, so the loop finishes the full time.
            timespec hold{holdMs / 1000, static_cast<long>(holdMs % 1000) * 1000000L};
            while (nanosleep(&hold, &hold) != 0) {
            }
            PostAreaSemaphore(&record.lockSem);
        }
        // The child must never return into the test code it was forked from.
        for (;;)
            pause();
    }
    // With the parent's write end closed, a child that dies early gives end of file here instead
    // of a read that never ends.
    close(ready[1]);
    char byte = 0;
    const bool held = pid > 0 && read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    return held ? pid : -1;
}

::testing::AssertionResult PlaysOnTopOf(const std::vector<int16_t> &captured, const std::vector<int16_t> &base,
                                        size_t window, const std::vector<int16_t> &other, const std::string &baseName,
                                        const std::string &otherName)
{
    const long start = Find(captured, base, window);
    if (start < 0)
        return ::testing::AssertionFailure() << baseName << " is not in the capture";
    if (captured.size() < static_cast<size_t>(start) + base.size())
        return ::testing::AssertionFailure() << baseName << " is cut short";
    // Subtracting `base` leaves only what was added to it. A gap in `base` shifts the later
    // samples, so the remainder no longer matches.
    std::vector<int16_t> rest(base.size());
    for (size_t i = 0; i < base.size(); ++i)
        rest[i] = static_cast<int16_t>(captured[static_cast<size_t>(start) + i] - base[i]);
    // The first non-zero remainder marks the start of `other`, which therefore must not begin with
    // a 0; Noise makes sure of that.
    const auto firstOther = std::find_if(rest.begin(), rest.end(), [](int16_t s) { return s != 0; });
    if (firstOther == rest.end())
        return ::testing::AssertionFailure() << otherName << " is not on top of " << baseName;
    const auto at = static_cast<size_t>(firstOther - rest.begin());
    if (at + other.size() > rest.size())
        return ::testing::AssertionFailure() << baseName << " ended before " << otherName;
    if (!std::equal(other.begin(), other.end(), rest.begin() + static_cast<long>(at)))
        return ::testing::AssertionFailure() << otherName << " is not whole, or " << baseName << " has a gap";
    if (!std::all_of(rest.begin() + static_cast<long>(at + other.size()), rest.end(), [](int16_t s) { return s == 0; }))
        return ::testing::AssertionFailure() << baseName << " has a gap or something else played with it";
    return ::testing::AssertionSuccess();
}

void ProcessRig::TearDown()
{
    children.clear(); // kills and reaps whatever still runs
    services.clear();
    AreaTest::TearDown();
}

e2e::ServiceOptions ProcessRig::WavSink(int speed, const std::string &name) const
{
    e2e::ServiceOptions options;
    options.sink = "wav:" + Path(name + "-handed.wav");
    options.played = Path(name + "-played.wav");
    options.speed = speed;
    return options;
}

// The deque keeps earlier references valid when another service is added, so a test may hold
// several.
e2e::ServiceUnderTest &ProcessRig::StartServiceWith(const e2e::ServiceOptions &options)
{
    e2e::ServiceUnderTest &service = services.emplace_back();
    EXPECT_TRUE(e2e::StartService(service, options));
    return service;
}

e2e::ServiceUnderTest &ProcessRig::StartService(int speed, const std::string &name)
{
    e2e::ServiceUnderTest &service = StartServiceWith(WavSink(speed, name));
    if (!e2e::WaitReady(service))
        ADD_FAILURE() << "KMXService did not start its mixer: " << e2e::ReadStderr(service);
    // A later service in the same test keeps using the mapping made for the first.
    if (area == nullptr)
        area = e2e::WaitForInitialisedArea(kTimeoutMs);
    EXPECT_NE(area, nullptr);
    return service;
}

std::vector<std::string> ProcessRig::StopService(e2e::ServiceUnderTest &service, int *status)
{
    e2e::StopResult stopped = e2e::StopService(service);
    *status = stopped.status;
    return stopped.lines;
}

e2e::ChildProcess &ProcessRig::Tool(const std::vector<std::string> &args)
{
    e2e::ChildProcess &tool = children.emplace_back();
    EXPECT_TRUE(e2e::StartTool(tool, args));
    return tool;
}

std::string ProcessRig::WavFile(const std::string &name, const std::vector<int16_t> &samples)
{
    WriteMonoWav(Path(name), samples);
    return Path(name);
}

// Needs a service started under the default capture name on which nothing else has played, since
// the whole capture must equal the song.
void ProcessRig::PlayASongAndStop(e2e::ServiceUnderTest &service, int channel, uint32_t seed)
{
    const std::vector<int16_t> song = Noise(11025, seed, 8000);
    const ToolRun played = RunTool({"playwav", std::to_string(channel), WavFile("song.wav", song)});
    EXPECT_EQ(played.status, 0) << played.out << played.err;
    EXPECT_EQ(e2e::StopService(service).status, 0);
    const e2e::WavCapture capture = Handed();
    ASSERT_TRUE(capture.ok) << capture.error;
    EXPECT_EQ(capture.samples, song);
}

e2e::WavCapture ProcessRig::Handed(const std::string &service) const { return e2e::ReadWav(Path(service + "-handed.wav")); }
e2e::WavCapture ProcessRig::Played(const std::string &service) const { return e2e::ReadWav(Path(service + "-played.wav")); }

uint32_t ProcessRig::ReadTotal(int channel) { return std::atomic_ref<uint32_t>(Record(channel).nReadTotal).load(); }
uint32_t ProcessRig::WriteTotal(int channel) { return std::atomic_ref<uint32_t>(Record(channel).nWriteTotal).load(); }

} // namespace fault
