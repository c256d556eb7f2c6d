// The progress line of playwav: elapsed and total time and the channel's
// status on one line of stderr, redrawn a few times a second while stderr is
// a terminal, and cleared at the end. Nothing at all otherwise.
#pragma once

#include <cstddef>
#include <cstdint>

struct PlaybackProgress {
    bool enabled;
    bool drawn;
    uint64_t bytesPerSecond; // of the file's data; 0 when the format gives none
    uint64_t totalBytes;     // data bytes that will be read: the size field, bounded by the file; or kUnknownLength
    int64_t lastDrawNs;      // MonotonicNowNs of the last draw
    int lastStatus;          // the status the line shows
};

// The total of a stream whose header gives no length.
inline constexpr uint64_t kUnknownLength = UINT64_MAX;

// Enabled only when `terminal` is true (the caller passes isatty of stderr).
// `totalBytes` is kUnknownLength when the header gives no length.
PlaybackProgress StartProgress(bool terminal, uint64_t bytesPerSecond, uint64_t totalBytes);

// Redraws the line when the last draw is at least 200 ms old or showed
// another status (a pause shows at once: the writes that follow it wait).
void UpdateProgress(PlaybackProgress *progress, uint64_t bytesSent, int status);

// Removes the line, so that what follows starts on a clean line.
void ClearProgress(PlaybackProgress *progress);

// The text of the line, without the carriage return: "playwav 0:03 / 0:10  Playing";
// without a known total the elapsed time alone: "playwav 0:03  Playing".
void FormatProgressLine(char *text, size_t capacity, uint64_t elapsedMs, uint64_t totalMs,
                        bool totalKnown, int status);
