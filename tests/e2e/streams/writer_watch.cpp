#include "writer_watch.h"

#include "channel_protocol.h"

#include <cmath>
#include <sstream>

namespace e2e {

void WriterWatch::Start(AudioArea &area)
{
    polling_ = true;
    thread_ = std::thread([this, &area] {
        while (polling_.load()) {
            WritePoll poll{std::chrono::steady_clock::now(), {}};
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
    if (first == 0 || first >= polls.size())
        return behind;
    const auto start = polls[first - 1].at;
    for (size_t i = first + 1; i < polls.size(); ++i) {
        const uint32_t had = polls[i - 1].written[c];
        if (had + 128 >= total)
            break;
        const double elapsed = std::chrono::duration<double>(polls[i].at - start).count();
        const double lead = static_cast<double>(had) / 11025 - elapsed;
        if (lead >= kWriterAheadSeconds)
            continue;
        if (!behind.empty() && behind.back().to >= had) {
            behind.back().to = polls[i].written[c];
            behind.back().leadSeconds = std::min(behind.back().leadSeconds, lead);
        } else {
            behind.push_back({had, polls[i].written[c], lead});
        }
    }
    return behind;
}

StreamVerdict JudgeStream(const PilotTrack &track, const std::vector<Behind> &behind, size_t window, uint32_t rate)
{
    std::ostringstream mixer, writer, at;
    size_t holeSamples = 0;
    for (const PilotGap &gap : track.gaps) {
        // The stream's own position when the gap came: its samples before it.
        const size_t position = (gap.window - track.firstWindow) * window - holeSamples;
        holeSamples += gap.windows * window;
        bool excused = false;
        for (const Behind &b : behind)
            excused = excused || (position + 2 * window >= b.from && position <= b.to + 2 * window);
        std::ostringstream &out = excused ? writer : mixer;
        if (gap.windows > 0)
            out << "hole of " << 1000.0 * static_cast<double>(gap.windows * window) / rate << " ms";
        else
            out << "slip";
        out << " at " << static_cast<double>(position) / rate << " s of the stream; ";
    }
    for (const Behind &b : behind)
        at << static_cast<double>(b.from) / rate << " s (lead " << std::lround(b.leadSeconds * 1000) << " ms); ";
    return {mixer.str(), writer.str(), at.str()};
}

} // namespace e2e
