// The service's CPU time, idle for 10 s and while four writers stream 10 s
// of audio at normal speed, as a share of the wall-clock time measured in the
// same run. Run it inside a private /dev/shm (scripts/lib.sh in_private_shm):
// it starts KMXService on the fixed name "audio-manager".
#include "area_client.h"
#include "child_process.h"

#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kSeconds = 10;
constexpr size_t kBlock = 512;

// Nanoseconds on a CPU of every thread of `pid`, from /proc/PID/task/*/schedstat.
int64_t CpuNs(pid_t pid)
{
    // Threads that have already exited are not counted, and one that ends between the listing and
    // the read adds nothing. If the task directory cannot be opened the sum is 0.
    int64_t total = 0;
    std::error_code error;
    for (const auto &task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream stat(task.path() / "schedstat");
        int64_t onCpu = 0;
        if (stat >> onCpu)
            total += onCpu;
    }
    return total;
}

// The steady clock keeps adjustments of the system time out of the measured spans.
int64_t WallNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Each channel gets its own tone, 220 Hz for channel 0 up to 880 Hz for channel 3. At a peak of
// 6000 even four full-level tones sum to 24000, below the 16-bit limit.
void Stream(AudioArea *area, int channel, bool *ok)
{
    const size_t total = static_cast<size_t>(kSeconds) * 11025;
    std::vector<int16_t> tone(total);
    for (size_t i = 0; i < total; ++i)
        tone[i] = static_cast<int16_t>(
            std::lround(6000.0 * std::sin(2.0 * M_PI * 220.0 * (channel + 1) * static_cast<double>(i) / 11025.0)));
    *ok = true;
    // 110250 samples make 215 blocks of 512 and a last one of 170. The first failed write ends the
    // stream and leaves `*ok` false, which main turns into exit status 1.
    for (size_t at = 0; at < total && *ok; at += kBlock)
        *ok = e2e::WriteSamples(*area, channel, tone.data() + at, std::min(kBlock, total - at), 5000);
}

// For example, 50 ms of CPU over 10 s of wall time prints as 0.5 %.
void Report(const char *phase, int64_t cpuNs, int64_t wallNs)
{
    std::printf("%-28s cpu %8.2f ms over %6.2f s wall: %.4f %% of one core\n", phase, static_cast<double>(cpuNs) / 1e6,
                static_cast<double>(wallNs) / 1e9,
                100.0 * static_cast<double>(cpuNs) / static_cast<double>(wallNs));
}

} // namespace

int main()
{
    e2e::RemoveArea();
    e2e::ChildProcess service;
    if (!e2e::Spawn(service, KMX_SERVICE_PATH, {}, {"MI_AO_SINK=null", "MI_AO_SPEED", "MI_AO_PLAYED"})) {
        std::fprintf(stderr, "cannot start %s\n", KMX_SERVICE_PATH);
        return 1;
    }
    AudioArea *area = e2e::WaitForInitialisedArea(5000);
    if (area == nullptr) {
        std::fprintf(stderr, "the service did not initialise the area\n");
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // start-up done

    int64_t cpu0 = CpuNs(service.pid), wall0 = WallNs();
    std::this_thread::sleep_for(std::chrono::seconds(kSeconds));
    Report("idle", CpuNs(service.pid) - cpu0, WallNs() - wall0);

    // Fresh baselines keep the idle phase and its report out of this one. The writers build their
    // tones in this process, so that work adds wall time but no service CPU time.
    cpu0 = CpuNs(service.pid);
    wall0 = WallNs();
    // One element per writer needs no lock, and the joins below come before the results are read.
    bool ok[4] = {};
    std::vector<std::thread> writers;
    for (int channel = 0; channel < kChannelCount; ++channel)
        writers.emplace_back(Stream, area, channel, &ok[channel]);
    for (std::thread &writer : writers)
        writer.join();
    // Channels 0 and 3 must read empty, or the wait give up, before the phase ends, so playing out
    // their last samples is counted too.
    e2e::WaitUntil([&] { return area->channel[0].nSamples == 0 && area->channel[3].nSamples == 0; }, 5000);
    Report("four writers, 10 s of audio", CpuNs(service.pid) - cpu0, WallNs() - wall0);

    e2e::SendSignal(service, SIGINT);
    e2e::ReadLinesUntilEof(service, 5000);
    // wait4 reaps the child and returns its resource usage in one call. `reaped` then records that
    // the process has been waited for. The /proc readings above had to come before this.
    rusage usage{};
    int status = 0;
    wait4(service.pid, &status, 0, &usage);
    service.reaped = true;
    auto ms = [](const timeval &t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
    std::printf("whole process (rusage): user %.1f ms, system %.1f ms\n", ms(usage.ru_utime), ms(usage.ru_stime));
    e2e::UnmapArea(area);
    e2e::RemoveArea();
    return ok[0] && ok[1] && ok[2] && ok[3] ? 0 : 1;
}
