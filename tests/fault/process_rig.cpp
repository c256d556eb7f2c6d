#include "process_rig.h"

#include "audio_area.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace fault {

std::vector<int16_t> Noise(size_t count, uint32_t seed, int32_t amplitude)
{
    std::vector<int16_t> samples(count);
    uint32_t state = seed * 2654435761u + 0x9E3779B9u;
    for (int16_t &sample : samples) {
        state = state * 1664525u + 1013904223u;
        int32_t value = static_cast<int32_t>((state >> 8) % static_cast<uint32_t>(2 * amplitude + 1)) - amplitude;
        sample = static_cast<int16_t>(value == 0 ? 1 : value);
    }
    return samples;
}

namespace {

void PutLe(std::string &out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>(value >> (8 * i)));
}

} // namespace

void WriteMonoWav(const std::string &path, const std::vector<int16_t> &samples)
{
    const auto dataBytes = static_cast<uint32_t>(samples.size() * 2);
    std::string file = "RIFF";
    PutLe(file, 36 + dataBytes, 4);
    file += "WAVEfmt ";
    PutLe(file, 16, 4);
    PutLe(file, 1, 2);         // PCM
    PutLe(file, 1, 2);         // mono
    PutLe(file, 11025, 4);     // rate
    PutLe(file, 11025 * 2, 4); // bytes per second
    PutLe(file, 2, 2);         // block alignment
    PutLe(file, 16, 2);        // bits
    file += "data";
    PutLe(file, dataBytes, 4);
    for (int16_t sample : samples)
        PutLe(file, static_cast<uint16_t>(sample), 2);
    std::ofstream(path, std::ios::binary) << file;
}

long Find(const std::vector<int16_t> &haystack, const std::vector<int16_t> &needle, size_t window, size_t from)
{
    if (needle.size() < window || haystack.size() < window)
        return -1;
    for (size_t at = from; at + window <= haystack.size(); ++at)
        if (std::equal(needle.begin(), needle.begin() + static_cast<long>(window), haystack.begin() + static_cast<long>(at)))
            return static_cast<long>(at);
    return -1;
}

int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void ProcessRig::TearDown()
{
    children.clear(); // kills and reaps whatever still runs
    AreaTest::TearDown();
}

e2e::ChildProcess &ProcessRig::StartService(int speed, const std::string &name)
{
    e2e::ChildProcess &service = children.emplace_back();
    startedMs.push_back(NowMs());
    EXPECT_TRUE(e2e::Spawn(service, KMX_SERVICE_PATH, {},
                           {"MI_AO_SINK=wav:" + Path(name + "-handed.wav"), "MI_AO_PLAYED=" + Path(name + "-played.wav"),
                            "MI_AO_SPEED=" + std::to_string(speed)}));
    for (;;) {
        std::optional<std::string> line = e2e::ReadLine(service, kTimeoutMs);
        if (!line.has_value()) {
            ADD_FAILURE() << "KMXService did not start its mixer: " << e2e::ReadStderr(service);
            break;
        }
        if (*line == "vemo KMX service started...")
            break;
    }
    if (area == nullptr)
        area = e2e::WaitForInitialisedArea(kTimeoutMs);
    EXPECT_NE(area, nullptr);
    return service;
}

std::vector<std::string> ProcessRig::StopService(e2e::ChildProcess &service, int *status)
{
    e2e::SendSignal(service, SIGTERM);
    std::vector<std::string> lines = e2e::ReadLinesUntilEof(service, kTimeoutMs);
    *status = e2e::WaitExit(service, kTimeoutMs);
    return lines;
}

e2e::ChildProcess &ProcessRig::Tool(const std::vector<std::string> &args)
{
    e2e::ChildProcess &tool = children.emplace_back();
    startedMs.push_back(NowMs());
    EXPECT_TRUE(e2e::Spawn(tool, KMX_TOOL_PATH, args, {}));
    return tool;
}

ToolRun ProcessRig::Finish(e2e::ChildProcess &tool, int timeoutMs)
{
    int64_t started = NowMs();
    for (size_t i = 0; i < children.size(); ++i)
        if (&children[i] == &tool)
            started = startedMs[i];
    ToolRun run{};
    for (const std::string &line : e2e::ReadLinesUntilEof(tool, timeoutMs))
        run.out += line + "\n";
    run.status = e2e::WaitExit(tool, timeoutMs);
    run.elapsedMs = NowMs() - started;
    run.err = e2e::ReadStderr(tool);
    return run;
}

ToolRun ProcessRig::RunTool(const std::vector<std::string> &args, int timeoutMs)
{
    return Finish(Tool(args), timeoutMs);
}

std::string ProcessRig::WavFile(const std::string &name, const std::vector<int16_t> &samples)
{
    WriteMonoWav(Path(name), samples);
    return Path(name);
}

e2e::WavCapture ProcessRig::Handed(const std::string &service) const { return e2e::ReadWav(Path(service + "-handed.wav")); }
e2e::WavCapture ProcessRig::Played(const std::string &service) const { return e2e::ReadWav(Path(service + "-played.wav")); }

uint32_t ProcessRig::ReadTotal(int channel) { return std::atomic_ref<uint32_t>(Record(channel).nReadTotal).load(); }
uint32_t ProcessRig::WriteTotal(int channel) { return std::atomic_ref<uint32_t>(Record(channel).nWriteTotal).load(); }

} // namespace fault
