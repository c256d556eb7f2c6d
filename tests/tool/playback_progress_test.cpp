/*
 * Checks the progress line playwav draws on stderr: its text for given times and states, when it
 * is redrawn, and how it is erased. Drawing runs from StartProgress through UpdateProgress, which
 * takes the bytes played so far, to ClearProgress.
 */
#include "playback_progress.h"
#include "output_capture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Milliseconds are cut, not rounded: 3999 shows as 0:03. Minutes do not roll over into hours:
// 3,725,000 ms is 3725 s, shown as 62:05.
TEST(FormatProgressLine, TimesAndStatus)
{
    const struct {
        uint64_t elapsedMs, totalMs;
        bool known;
        int status;
        const char *line;
    } cases[] = {
        {0, 10'000, true, 2, "playwav 0:00 / 0:10  Playing"},
        {3'999, 10'000, true, 1, "playwav 0:03 / 0:10  Paused"},
        {61'000, 3'725'000, true, 3, "playwav 1:01 / 62:05  Stopping"},
        {5'000, 0, false, 0, "playwav 0:05  Idle"},
        {11'184'000, 0, false, 2, "playwav 186:24  Playing"},
        {0, 0, true, 9, "playwav 0:00 / 0:00  status 9"},
    };
    for (const auto &c : cases) {
        char line[96];
        FormatProgressLine(line, sizeof line, c.elapsedMs, c.totalMs, c.known, c.status);
        EXPECT_STREQ(line, c.line);
    }
}

TEST(PlaybackProgress, SilentWhenNotATerminal)
{
    kmx_test::CaptureStderr();
    PlaybackProgress progress = StartProgress(false, 22050, 220500);
    UpdateProgress(&progress, 2048, 2);
    ClearProgress(&progress);
    EXPECT_EQ(kmx_test::CapturedStderr(), "");
}

TEST(PlaybackProgress, DrawsThenClears)
{
    kmx_test::CaptureStderr();
    PlaybackProgress progress = StartProgress(true, 22050, 220500);
    // At 22050 bytes a second, 44100 bytes are 2 s, and the total of 220500 is 10 s.
    UpdateProgress(&progress, 44100, 2);
    UpdateProgress(&progress, 46148, 2); // within 200 ms of the last draw: not drawn
    // Only 4096 bytes, about 186 ms, after the last draw: the new status alone causes this one.
    UpdateProgress(&progress, 48196, 1); // another status: drawn at once
    ClearProgress(&progress);
    EXPECT_EQ(kmx_test::CapturedStderr(),
              "\rplaywav 0:02 / 0:10  Playing\033[K\rplaywav 0:02 / 0:10  Paused\033[K\r\033[K");
}

// A stream whose header gives no length (sox into a pipe): the elapsed time alone.
TEST(PlaybackProgress, UnknownLengthShowsTheElapsedTimeAlone)
{
    kmx_test::CaptureStderr();
    PlaybackProgress progress = StartProgress(true, 22050, kUnknownLength);
    UpdateProgress(&progress, 66150, 2);
    ClearProgress(&progress);
    EXPECT_EQ(kmx_test::CapturedStderr(), "\rplaywav 0:03  Playing\033[K\r\033[K");
}

} // namespace
