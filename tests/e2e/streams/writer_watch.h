// Whether a test's own writers kept ahead of the device, and what a stream's
// holes are to be put down to: a continuity test watches every channel's
// nWriteTotal while its job runs, so that a hole where its writer fell behind
// is said to be the writer's, and how long the service waited for a CPU, so
// that a device that ran dry while the service could not run (a loaded
// machine) is said to be the load's. Only the others count against the mixer.
#pragma once

#include "audio_area.h"
#include "pilot_tone.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

namespace e2e {

// A writer counts as ahead while what it has written would last this long
// beyond now had its stream played from its first append: the mixer waits
// for a stream only while the device holds over 10 ms, and its own wake-up
// may take the rest.
inline constexpr double kWriterAheadSeconds = 0.020;

// An underrun counts as the load's when the service's threads waited at
// least this long for a CPU between 30 ms before the device ran dry and the
// send that found it dry. A quiet machine makes them wait microseconds.
inline constexpr double kServiceStarvedSeconds = 0.002;

struct WritePoll {
    std::chrono::steady_clock::time_point at;
    std::array<uint32_t, 4> written; // each channel's nWriteTotal
    int64_t serviceWaitNs;           // the service's threads' time runnable but not running, summed; -1 unknown
};

// Polls every channel's nWriteTotal each millisecond from Start to Stop, and
// the run-queue wait of process `service` (from /proc/PID/task/*/schedstat).
class WriterWatch {
public:
    void Start(AudioArea &area, pid_t service = -1);
    void Stop();
    ~WriterWatch() { Stop(); }
    const std::vector<WritePoll> &Polls() const { return polls_; }

private:
    std::atomic<bool> polling_{false};
    std::thread thread_;
    std::vector<WritePoll> polls_;
};

// Stream positions, in area samples, where a writer was not ahead.
struct Behind {
    uint32_t from, to;
    double leadSeconds; // the least lead seen there (negative: it was late)
};

// Where channel `channel`'s writer was not ahead, up to `total` samples less
// the resampler's last, which come with the stop. Conservative: the first
// append is taken at the last poll that saw none, and what was written by one
// poll must cover the time to the next; a poll that came late counts as behind.
std::vector<Behind> FindBehind(const std::vector<WritePoll> &polls, int channel, uint32_t total);

// An underrun of the emulated device, from the MI_AO_UNDERRUNS log.
struct Underrun {
    uint64_t frame;          // where its silence starts in the played capture
    uint64_t frames;         // how long it lasts
    double serviceWaitSeconds; // how long the service waited for a CPU before it; -1 unknown
};

// The log's underruns, each with the service's wait taken from `polls`.
// A missing log reads as no underruns.
std::vector<Underrun> ReadUnderruns(const std::string &path, const std::vector<WritePoll> &polls, uint32_t rate);

struct StreamVerdict {
    std::string mixerFaults;  // holes and slips where the writer was ahead
    std::string writerFaults; // those where it was not
    std::string loadFaults;   // those where the device ran dry while the service waited for a CPU
    std::string behindAt;     // where the writer was not ahead, for messages
};

// Puts each hole and slip of a stream's `track` (windows of `window` samples
// at `rate`) down to the load, the writer or the mixer.
StreamVerdict JudgeStream(const PilotTrack &track, const std::vector<Behind> &behind,
                          const std::vector<Underrun> &underruns, size_t window, uint32_t rate);

} // namespace e2e
