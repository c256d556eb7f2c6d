// KMXTool top's view of the area: what each row shows from two looks at a
// record that another process may have filled with anything, and that the
// view reads the area without changing a byte.
#include "top.h"

#include "output_capture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <regex>
#include <string>

namespace {

ChannelSnapshot Snapshot(uint8_t status, int32_t pid, uint16_t nSamples, uint32_t written, uint32_t read)
{
    return {status, pid, nSamples, written, read, 0};
}

TopSample Sample(int64_t atNs, const ChannelSnapshot &lead, const ChannelSnapshot &other)
{
    TopSample sample{};
    sample.atNs = atNs;
    sample.initialised = true;
    sample.sampleRate = 11025;
    sample.nChannels = 1;
    sample.channel[0] = lead;
    for (int i = 1; i < kChannelCount; ++i)
        sample.channel[i] = other;
    return sample;
}

struct RowCase {
    const char *name;
    ChannelSnapshot lead[2];  // channel 0, before and after
    ChannelSnapshot other[2]; // channels 1 to 3, before and after
    int channel;
    const char *line; // FormatTopLine at 1.5 s
};

constexpr int64_t kQuarterNs = 250'000'000;

const RowCase kRows[] = {
    {"PlayingLeadDucks",
     {Snapshot(Playing, 42, 0, 0, 0), Snapshot(Playing, 42, 1536, 4096, 2560)},
     {Snapshot(Idle, 0, 0, 0, 0), Snapshot(Idle, 0, 0, 0, 0)},
     0, "1.500 channel 0 Playing fill 1536/2048 pid 42 in 16384/s out 10240/s ducking 2,3"},
    {"ChannelTwoUnderAPlayingLead",
     {Snapshot(Playing, 42, 0, 0, 0), Snapshot(Playing, 42, 100, 0, 0)},
     {Snapshot(Playing, 43, 0, 0, 0), Snapshot(Playing, 43, 2048, 2048, 0)},
     2, "1.500 channel 2 Playing fill 2048/2048 pid 43 in 8192/s out 0/s ducked"},
    {"ChannelOneIsNeverDucked",
     {Snapshot(Playing, 42, 0, 0, 0), Snapshot(Playing, 42, 100, 0, 0)},
     {Snapshot(Playing, 43, 0, 0, 0), Snapshot(Playing, 43, 10, 0, 0)},
     1, "1.500 channel 1 Playing fill 10/2048 pid 43 in 0/s out 0/s"},
    {"PausedLeadDoesNotDuck",
     {Snapshot(Paused, 42, 0, 0, 0), Snapshot(Paused, 42, 2048, 0, 0)},
     {Snapshot(Playing, 43, 0, 0, 0), Snapshot(Playing, 43, 10, 0, 0)},
     3, "1.500 channel 3 Playing fill 10/2048 pid 43 in 0/s out 0/s"},
    {"NothingToLowerIsNotShownDucked",
     {Snapshot(Playing, 42, 0, 0, 0), Snapshot(Playing, 42, 100, 0, 0)},
     {Snapshot(Idle, 0, 0, 0, 0), Snapshot(Idle, 0, 0, 0, 0)},
     3, "1.500 channel 3 Idle fill 0/2048 pid 0 in 0/s out 0/s"},
    // Hostile values: shown clamped, never trusted as a count.
    {"StatusNoPartyStores",
     {Snapshot(Idle, 0, 0, 0, 0), Snapshot(200, -7, 0, 0, 0)},
     {Snapshot(Idle, 0, 0, 0, 0), Snapshot(Idle, 0, 0, 0, 0)},
     0, "1.500 channel 0 status 200 fill 0/2048 pid -7 in 0/s out 0/s"},
    {"CountAboveTheCapacity",
     {Snapshot(Idle, 0, 0, 0, 0), Snapshot(Idle, 0, 65535, 0, 0)},
     {Snapshot(Idle, 0, 0, 0, 0), Snapshot(Idle, 0, 0, 0, 0)},
     0, "1.500 channel 0 Idle fill 2048+/2048 pid 0 in 0/s out 0/s ducking 2,3"},
    {"TotalsWrapModulo2To32",
     {Snapshot(Playing, 1, 0, 0xFFFFFC00u, 0xFFFFFF00u), Snapshot(Playing, 1, 0, 0x00000400u, 0x00000100u)},
     {Snapshot(Idle, 0, 0, 0, 0), Snapshot(Idle, 0, 0, 0, 0)},
     0, "1.500 channel 0 Playing fill 0/2048 pid 1 in 8192/s out 2048/s"},
    // A service that initialised the area anew: the totals went back.
    {"TotalsThatWentBackHaveNoRate",
     {Snapshot(Playing, 1, 0, 500000, 400000), Snapshot(Idle, 0, 0, 0, 0)},
     {Snapshot(Idle, 0, 0, 0, 0), Snapshot(Idle, 0, 0, 0, 0)},
     0, "1.500 channel 0 Idle fill 0/2048 pid 0 in -/s out -/s"},
};

TEST(TopRow, ShowsEachRecordClamped)
{
    for (const RowCase &c : kRows) {
        const TopSample before = Sample(0, c.lead[0], c.other[0]);
        const TopSample after = Sample(kQuarterNs, c.lead[1], c.other[1]);
        char line[160];
        FormatTopLine(MakeTopRow(&before, after, c.channel), 1.5, line, sizeof line);
        EXPECT_STREQ(line, c.line) << c.name;
    }
}

TEST(TopRow, FirstLookHasNoRatesAndTheScreenRowHasItsBar)
{
    const TopSample only = Sample(0, Snapshot(Playing, 4242, 1024, 9, 9), Snapshot(Idle, 0, 0, 0, 0));
    char line[160];
    FormatTopScreenRow(MakeTopRow(nullptr, only, 0), line, sizeof line);
    EXPECT_STREQ(line, " 0  Playing   [############            ] 1024    4242       -       -  ducks 2,3");
}

// Two refreshes over an area in ordinary memory, stdout not a terminal: four
// plain lines each, and not one byte of the area changed.
TEST(RunTop, PlainLinesAndTheAreaUnchanged)
{
    auto area = std::make_unique<AudioArea>();
    std::memset(area.get(), 0x5A, sizeof *area); // any bytes: nothing is initialised
    const auto before = std::make_unique<AudioArea>(*area);
    kmx_test::CaptureStdout();
    EXPECT_TRUE(RunTop(area.get(), 2));
    const std::string out = kmx_test::CapturedStdout();
    EXPECT_EQ(std::memcmp(area.get(), before.get(), sizeof *area), 0);
    const std::regex line(R"(\d+\.\d{3} (audio-manager is not initialised|channel [0-3] status 90 fill 2048\+/2048 pid 1515870810 in 0/s out 0/s( ducking 2,3| ducked)?)\n)");
    std::string rest = out;
    int lines = 0;
    for (std::smatch match; std::regex_search(rest, match, line) && match.position(0) == 0; rest = match.suffix())
        ++lines;
    EXPECT_EQ(lines, 10) << out;
    EXPECT_EQ(rest, "") << out;
}

} // namespace
