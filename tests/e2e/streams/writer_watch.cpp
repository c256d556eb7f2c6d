/*
 * A background thread samples the channels' write counters and the service's run-queue wait into a
 * list of polls while a stream plays. Once it has stopped, the list is read twice: FindBehind
 * turns one channel's counters into the stretches where its writer lacked lead, and ReadUnderruns
 * gives each logged underrun the CPU wait measured around it. JudgeStream then matches a track's
 * gaps against both results and writes each gap into one of three texts. The polls carry no lock,
 * so they are to be read only after Stop.
 */
#include "writer_watch.h"

#include "channel_protocol.h"

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

#include <dirent.h>

namespace e2e {

namespace {

// The second field of each /proc/PID/task/TID/schedstat: ns spent waiting on
// a run queue.
int64_t RunQueueWaitNs(pid_t pid)
{
    if (pid <= 0)
        return -1;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR *dir = opendir(tasks.c_str());
    if (dir == nullptr)
        return -1;
    int64_t total = 0;
    while (const dirent *entry = readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        // A thread may end between the listing and this open; the read then fails and it adds
        // nothing.
        std::ifstream stat(tasks + "/" + entry->d_name + "/schedstat");
        long long running = 0, waiting = 0;
        if (stat >> running >> waiting)
            total += waiting;
    }
    closedir(dir);
    return total;
}

int64_t SteadyNs(std::chrono::steady_clock::time_point at)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
}

} // namespace

void WriterWatch::Start(AudioArea &area, pid_t service)
{
    // Set before the thread exists, or its loop could see false and end at once. The thread holds
    // `area` by reference, so the mapping must outlast Stop.
    polling_ = true;
    thread_ = std::thread([this, &area, service] {
        while (polling_.load()) {
            WritePoll poll{std::chrono::steady_clock::now(), {}, RunQueueWaitNs(service)};
            for (int ch = 0; ch < kChannelCount; ++ch)
                poll.written[static_cast<size_t>(ch)] = LoadWriteTotal(area.channel[ch]);
            polls_.push_back(poll);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
}

void WriterWatch::Stop()
{
    polling_ = false;
    // The check lets Stop run twice, as it does when a test calls it and the destructor follows.
    if (thread_.joinable())
        thread_.join();
}

std::vector<Behind> FindBehind(const std::vector<WritePoll> &polls, int channel, uint32_t total)
{
    const auto c = static_cast<size_t>(channel);
    std::vector<Behind> behind;
    size_t first = 0;
    while (first < polls.size() && polls[first].written[c] == 0)
        ++first;
    // With samples already there at the first poll, or none ever seen, the stream's start has no
    // time to measure from, so nothing is reported.
    if (first == 0 || first >= polls.size())
        return behind;
    const auto start = polls[first - 1].at;
    for (size_t i = first + 1; i < polls.size(); ++i) {
        const uint32_t had = polls[i - 1].written[c];
        if (had + 128 >= total)
            break;
        const double elapsed = std::chrono::duration<double>(polls[i].at - start).count();
        // With 2205 samples written the stream lasts 0.2 s; at 0.19 s after the start the lead is
        // 0.01 s, under the 0.020 s asked for, so the stretch counts as behind.
        const double lead = static_cast<double>(had) / 11025 - elapsed;
        if (lead >= kWriterAheadSeconds)
            continue;
        // Successive late polls share a boundary, one's `to` being the next one's `had`, so they
        // grow into one stretch that keeps its smallest lead.
        if (!behind.empty() && behind.back().to >= had) {
            behind.back().to = polls[i].written[c];
            behind.back().leadSeconds = std::min(behind.back().leadSeconds, lead);
        } else {
            behind.push_back({had, polls[i].written[c], lead});
        }
    }
    return behind;
}

std::vector<Underrun> ReadUnderruns(const std::string &path, const std::vector<WritePoll> &polls, uint32_t rate)
{
    std::vector<Underrun> underruns;
    std::ifstream log(path);
    long long atNs = 0, frame = 0, frames = 0;
    while (log >> atNs >> frame >> frames) {
        // The service had to send before the device ran dry; what it waited
        // for a CPU from a little before that up to the late send counts.
        const int64_t dryNs = atNs - static_cast<int64_t>(1e9 * static_cast<double>(frames) / rate);
        const int64_t fromNs = dryNs - 30000000;
        int64_t first = -1, last = -1;
        for (const WritePoll &poll : polls) {
            const int64_t t = SteadyNs(poll.at);
            if (poll.serviceWaitNs < 0 || t < fromNs)
                continue;
            if (first < 0)
                first = poll.serviceWaitNs;
            // The wait is a running sum, so the difference between the span's first and last poll
            // is what accrued in it. The first poll past the send is still included.
            last = poll.serviceWaitNs;
            if (t > atNs)
                break;
        }
        const double wait = first < 0 ? -1.0 : static_cast<double>(last - first) / 1e9;
        underruns.push_back({static_cast<uint64_t>(frame), static_cast<uint64_t>(frames), wait});
    }
    return underruns;
}

StreamVerdict JudgeStream(const PilotTrack &track, const std::vector<Behind> &behind,
                          const std::vector<Underrun> &underruns, size_t window, uint32_t rate)
{
    std::ostringstream mixer, writer, load, at;
    size_t holeSamples = 0;
    for (const PilotGap &gap : track.gaps) {
        // The stream's own position when the gap came: its samples before it.
        const size_t position = (gap.window - track.firstWindow) * window - holeSamples;
        holeSamples += gap.windows * window;
        // A device that ran dry shows as a hole or a slip in every stream
        // playing there; a slip is seen in the window after the jump.
        const Underrun *dry = nullptr;
        for (const Underrun &u : underruns) {
            const size_t from = static_cast<size_t>(u.frame) / window, to = static_cast<size_t>(u.frame + u.frames) / window;
            if (from <= gap.window + gap.windows + 1 && to + 2 >= gap.window)
                dry = &u;
        }
        bool writerLate = false;
        for (const Behind &b : behind)
            writerLate = writerLate || (position + 2 * window >= b.from && position <= b.to + 2 * window);
        // An unknown wait is -1 and never reaches the threshold. A starved service outranks a late
        // writer when both fit.
        const bool starved = dry != nullptr && dry->serviceWaitSeconds >= kServiceStarvedSeconds;
        std::ostringstream &out = starved ? load : writerLate ? writer : mixer;
        if (gap.windows > 0)
            out << "hole of " << 1000.0 * static_cast<double>(gap.windows * window) / rate << " ms";
        else
            out << "slip";
        out << " at " << static_cast<double>(position) / rate << " s of the stream";
        if (dry != nullptr)
            out << " (the device ran dry for " << 1000.0 * static_cast<double>(dry->frames) / rate
                << " ms while the service waited " << 1000.0 * dry->serviceWaitSeconds << " ms for a CPU)";
        out << "; ";
    }
    for (const Behind &b : behind)
        at << static_cast<double>(b.from) / rate << " s (lead " << std::lround(b.leadSeconds * 1000) << " ms); ";
    return {mixer.str(), writer.str(), load.str(), at.str()};
}

} // namespace e2e
