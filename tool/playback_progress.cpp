/*
 * Draws a single status line on stderr and rewrites it in place while a file plays. StartProgress
 * fills the state that the caller keeps and passes to the later calls. UpdateProgress decides
 * whether a redraw is due and turns byte counts into times, and ClearProgress erases the line.
 */
#include "playback_progress.h"

#include "channel_protocol.h"
#include "kmx.h"

#include <cinttypes>
#include <cstdio>

namespace {

constexpr int64_t kRedrawIntervalNs = 200'000'000;

const char *StatusName(int status)
{
    switch (status) {
    case KMX_STATUS_IDLE: return "Idle";
    case KMX_STATUS_PAUSED: return "Paused";
    case KMX_STATUS_PLAYING: return "Playing";
    case KMX_STATUS_STOPPING: return "Stopping";
    // Null makes the caller print the number instead, as in "status 7".
    default: return nullptr;
    }
}

void AppendTime(char *text, size_t capacity, uint64_t ms)
{
    // Part seconds are dropped and minutes run on past 59: 3725000 ms gives 62:05.
    uint64_t seconds = ms / 1000;
    snprintf(text, capacity, "%" PRIu64 ":%02u", seconds / 60, static_cast<unsigned>(seconds % 60));
}

} // namespace

void FormatProgressLine(char *text, size_t capacity, uint64_t elapsedMs, uint64_t totalMs,
                        bool totalKnown, int status)
{
    // Room for two 31-character times and the separator, 65 characters and the terminator.
    char times[72];
    char elapsed[32];
    AppendTime(elapsed, sizeof elapsed, elapsedMs);
    if (totalKnown) {
        char total[32];
        AppendTime(total, sizeof total, totalMs);
        snprintf(times, sizeof times, "%s / %s", elapsed, total);
    } else {
        snprintf(times, sizeof times, "%s", elapsed);
    }
    const char *name = StatusName(status);
    if (name != nullptr)
        snprintf(text, capacity, "playwav %s  %s", times, name);
    else
        snprintf(text, capacity, "playwav %s  status %d", times, status);
}

PlaybackProgress StartProgress(bool terminal, uint64_t bytesPerSecond, uint64_t totalBytes)
{
    PlaybackProgress progress{};
    progress.enabled = terminal;
    progress.bytesPerSecond = bytesPerSecond;
    progress.totalBytes = totalBytes;
    return progress;
}

void UpdateProgress(PlaybackProgress *progress, uint64_t bytesSent, int status)
{
    if (!progress->enabled)
        return;
    const int64_t nowNs = MonotonicNowNs();
    // With nothing drawn yet, or after a clear, the line is drawn without waiting for the
    // interval.
    if (progress->drawn && status == progress->lastStatus && nowNs - progress->lastDrawNs < kRedrawIntervalNs)
        return;
    const uint64_t rate = progress->bytesPerSecond;
    const bool known = rate != 0 && progress->totalBytes != kUnknownLength;
    // Multiplying before dividing keeps the milliseconds: 264600 bytes at 176400 per second give
    // 1500. A rate of 0 would divide by zero, so the time then stays at 0.
    const uint64_t elapsedMs = rate != 0 ? bytesSent * 1000 / rate : 0;
    const uint64_t totalMs = known ? progress->totalBytes * 1000 / rate : 0;
    char line[96];
    FormatProgressLine(line, sizeof line, elapsedMs, totalMs, known, status);
    // \r back to the line's start, ESC[K erases what a longer line left.
    fprintf(stderr, "\r%s\033[K", line);
    // The line has no newline, so it is flushed explicitly in case stderr is buffered.
    fflush(stderr);
    progress->drawn = true;
    progress->lastDrawNs = nowNs;
    progress->lastStatus = status;
}

void ClearProgress(PlaybackProgress *progress)
{
    // Without a line on screen no escape codes are sent, so a second clear does nothing.
    if (!progress->enabled || !progress->drawn)
        return;
    fputs("\r\033[K", stderr);
    fflush(stderr);
    progress->drawn = false;
}
